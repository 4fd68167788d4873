// Joins the Base64 fragments of an IXAC41 telegram ("RRA" … "RRX" after the
// first) into one BUFR file and decodes it. Each user (the DMDATA store, the
// history tool) has an assembler of its own; `now` is Unix ms.

import { TextError, type TextRef } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";
import type { DmdataDelivery } from "./dmdata-types";
import { decodeIntensityGrid, GridDecodeError, type IntensityGrid } from "./intensity-grid";

const ASSEMBLY_TEXTS = {
  unidentified: "dmdata.error.fragmentUnidentified",
  unknownDesignation: "dmdata.error.fragmentDesignation",
  conflict: "dmdata.error.fragmentConflict",
  tooLarge: "dmdata.error.fragmentTooLarge",
  header: "dmdata.error.fragmentHeader",
  totalLength: "dmdata.error.fragmentLength",
  failed: "dmdata.error.gridFailed",
} as const satisfies Record<string, TextKey>;

const MAX_GROUPS = 4;
const GROUP_LIFETIME_MS = 600_000;
const MAX_GROUP_BYTES = 16 * 1024 * 1024;

interface GridIngestResult {
  grid: IntensityGrid | null;
  pending: boolean;
  error: TextRef | null;
}

interface GridAssembler {
  ingest(telegram: DmdataDelivery, now: number): GridIngestResult;
  clear(): void;
}

interface FragmentGroup {
  firstSeenAt: number;
  parts: Map<number, Uint8Array>;
  bytes: number;
}

class AssemblyError extends TextError {}

// 0 without a designation, 1–24 for "RRA" … "RRX".
function partIndexOf(designation: unknown): number {
  if (designation === undefined || designation === null || designation === "") return 0;
  const match = typeof designation === "string" ? /^RR([A-X])$/.exec(designation) : null;
  if (!match) throw new AssemblyError(ASSEMBLY_TEXTS.unknownDesignation);
  return match[1]!.charCodeAt(0) - 64;
}

export function base64Bytes(text: string): Uint8Array {
  const binary = atob(text.replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function createGridAssembler(): GridAssembler {
  const groups = new Map<string, FragmentGroup>();

  function joined(group: FragmentGroup): Uint8Array | null {
    const first = group.parts.get(0);
    if (!first) return null;
    if (first.length < 8 || String.fromCharCode(...first.subarray(0, 4)) !== "BUFR") {
      throw new AssemblyError(ASSEMBLY_TEXTS.header);
    }
    const total = (first[4]! << 16) | (first[5]! << 8) | first[6]!;
    const run: Uint8Array[] = [];
    let length = 0;
    for (let index = 0; group.parts.has(index); index++) {
      const part = group.parts.get(index)!;
      run.push(part);
      length += part.length;
    }
    if (length < total) return null;
    if (length > total) throw new AssemblyError(ASSEMBLY_TEXTS.totalLength);
    const file = new Uint8Array(total);
    let at = 0;
    for (const part of run) {
      file.set(part, at);
      at += part.length;
    }
    return file;
  }

  function ingest(telegram: DmdataDelivery, now: number): GridIngestResult {
    for (const [key, group] of groups) if (now - group.firstSeenAt > GROUP_LIFETIME_MS) groups.delete(key);
    let key: string | null = null;
    try {
      const head = telegram.head;
      if (!head?.time || !head.author) throw new AssemblyError(ASSEMBLY_TEXTS.unidentified);
      const index = partIndexOf(head.designation);
      key = [head.type, head.author, head.time].join(":");
      const bytes = base64Bytes(String(telegram.body ?? ""));
      let group = groups.get(key);
      if (!group) {
        group = { firstSeenAt: now, parts: new Map(), bytes: 0 };
        groups.set(key, group);
        while (groups.size > MAX_GROUPS) groups.delete(groups.keys().next().value!);
      }
      const known = group.parts.get(index);
      if (known) {
        if (!sameBytes(known, bytes)) throw new AssemblyError(ASSEMBLY_TEXTS.conflict);
      } else {
        group.bytes += bytes.length;
        if (group.bytes > MAX_GROUP_BYTES) throw new AssemblyError(ASSEMBLY_TEXTS.tooLarge);
        group.parts.set(index, bytes);
      }
      const file = joined(group);
      if (!file) return { grid: null, pending: true, error: null };
      groups.delete(key);
      return { grid: decodeIntensityGrid(file), pending: false, error: null };
    } catch (reason) {
      if (key !== null) groups.delete(key);
      const known = reason instanceof AssemblyError || reason instanceof GridDecodeError;
      return { grid: null, pending: false, error: known ? { key: reason.key } : { key: ASSEMBLY_TEXTS.failed } };
    }
  }

  return { ingest, clear: () => groups.clear() };
}
