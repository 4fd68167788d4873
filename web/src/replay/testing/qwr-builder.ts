// Builds small synthetic ".qwr" packages in tests. Every byte is made here;
// the packages stand for nothing real.

import { QWR_MAGIC, replaySha256, type QwrEncoding, type QwrKind } from "../qwr-package";

export interface BuilderEntry {
  path: string;
  data: Uint8Array<ArrayBuffer> | string | unknown;
  encoding?: QwrEncoding;
  // Bytes stored instead of the encoded data (to build broken entries).
  storedOverride?: Uint8Array<ArrayBuffer>;
  sizeOverride?: number;
  sha256Override?: string;
}

export interface BuilderResource {
  id: string;
  format: string;
  source?: string;
  paths: string[];
}

export interface BuilderOptions {
  version?: 1 | 2;
  scenario?: string;
  label?: string;
  entries: BuilderEntry[];
  contents?: Partial<Record<QwrKind, BuilderResource[]>>;
  // Applied to the manifest object before it is written.
  editManifest?: (manifest: Record<string, unknown>) => void;
  // Bytes added to (positive) or cut from (negative) the end of the file.
  tailAdjust?: number;
}

const encoder = new TextEncoder();

export function entryBytes(data: BuilderEntry["data"]): Uint8Array<ArrayBuffer> {
  if (data instanceof Uint8Array) return data as Uint8Array<ArrayBuffer>;
  if (typeof data === "string") return encoder.encode(data);
  return encoder.encode(JSON.stringify(data));
}

export async function gzipBytes(bytes: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function buildQwr(options: BuilderOptions): Promise<Uint8Array<ArrayBuffer>> {
  const stored: Uint8Array<ArrayBuffer>[] = [];
  const entries: Record<string, unknown>[] = [];
  let offset = 0;
  for (const entry of options.entries) {
    const bytes = entryBytes(entry.data);
    const encoding = entry.encoding ?? "raw";
    const body = entry.storedOverride ?? (encoding === "gzip" ? await gzipBytes(bytes) : bytes);
    entries.push({
      path: entry.path,
      offset,
      size: entry.sizeOverride ?? bytes.byteLength,
      storedSize: body.byteLength,
      encoding,
      sha256: entry.sha256Override ?? (await replaySha256(bytes)),
    });
    stored.push(body);
    offset += body.byteLength;
  }
  const version = options.version ?? 2;
  const manifest: Record<string, unknown> = {
    format: "quorvel-replay",
    version,
    scenario: options.scenario ?? "test-scene",
    label: options.label ?? "Synthetic test package",
    entries,
  };
  if (version === 2) {
    const contents: Record<string, unknown> = {};
    for (const kind of ["eew", "stations", "timeline", "earthquakes"] as const) {
      contents[kind] = (options.contents?.[kind] ?? []).map((resource) => ({
        id: resource.id,
        format: resource.format,
        source: resource.source ?? "synthetic",
        paths: resource.paths,
      }));
    }
    manifest.contents = contents;
  }
  options.editManifest?.(manifest);
  const manifestBytes = encoder.encode(JSON.stringify(manifest));
  const header = new Uint8Array(12);
  header.set(encoder.encode(QWR_MAGIC), 0);
  new DataView(header.buffer).setUint32(8, manifestBytes.byteLength, true);
  const parts = [header, manifestBytes, ...stored];
  const total = parts.reduce((sum, part) => sum + part.byteLength, 0);
  const out = new Uint8Array(total + Math.max(0, options.tailAdjust ?? 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return options.tailAdjust && options.tailAdjust < 0 ? out.slice(0, out.byteLength + options.tailAdjust) : out;
}

export function qwrFile(bytes: Uint8Array<ArrayBuffer>, name = "test-scene.qwr"): File {
  return new File([bytes], name, { type: "application/octet-stream" });
}

// A minimal valid version 2 package: one warning resource and its timeline.
export function minimalV2(overrides: Partial<BuilderOptions> = {}): BuilderOptions {
  return {
    entries: [
      { path: "eew/warnings.json", data: [], encoding: "gzip" },
      { path: "timeline.json", data: { version: 1, startAt: 1000, endAt: 2000, events: [] } },
    ],
    contents: {
      eew: [{ id: "warnings", format: "quorvel-warning/1", paths: ["eew/warnings.json"] }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
    ...overrides,
  };
}
