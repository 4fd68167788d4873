// Runs inside Chromium: reading a theme package of about 5 MiB whose preview
// inflates to 4 MiB (the largest allowed), against inflating that one entry
// with DecompressionStream alone (the floor of any reader).
import { readQwtnBytes } from "@/theme/qwtn-package";
import { COLOR_ROLES } from "@/theme/qwtn-schema";
import { crc32 } from "@/theme/zip-layout";
import { publishBenchResult } from "./bench-result";

export interface QwtnBenchResult {
  fileBytes: number;
  previewBytes: number;
  readMs: number;
  inflateMs: number;
  ratio: number;
}

const ROUNDS = 9;
const PREVIEW_BYTES = 4 * 1024 * 1024;

async function through(bytes: Uint8Array, transform: CompressionStream | DecompressionStream): Promise<Uint8Array> {
  const stream = new Blob([bytes as Uint8Array<ArrayBuffer>]).stream().pipeThrough(transform as unknown as ReadableWritablePair<Uint8Array, Uint8Array>);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// A PNG signature, then bytes that do not compress (as a photo's would not).
// The floor: the entry through DecompressionStream, its chunks only counted.
async function inflateOnly(packed: Uint8Array): Promise<number> {
  const source = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(packed);
      controller.close();
    },
  });
  const reader = source.pipeThrough(new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>).getReader();
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return length;
    length += value.length;
  }
}

function previewBytes(): Uint8Array {
  const bytes = new Uint8Array(PREVIEW_BYTES);
  let state = 0x2545f491;
  for (let i = 0; i < bytes.length; i += 1) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[i] = state & 0xff;
  }
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return bytes;
}

interface Entry {
  name: string;
  data: Uint8Array;
  packed: Uint8Array;
  crc: number;
}

function zip(entries: Entry[]): Uint8Array {
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const entry of entries) {
    const name = new TextEncoder().encode(entry.name);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(8, 8, true);
    local.setUint32(14, entry.crc, true);
    local.setUint32(18, entry.packed.length, true);
    local.setUint32(22, entry.data.length, true);
    local.setUint16(26, name.length, true);
    parts.push(new Uint8Array(local.buffer), name, entry.packed);
    const record = new DataView(new ArrayBuffer(46));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, 20, true);
    record.setUint16(6, 20, true);
    record.setUint16(10, 8, true);
    record.setUint32(16, entry.crc, true);
    record.setUint32(20, entry.packed.length, true);
    record.setUint32(24, entry.data.length, true);
    record.setUint16(28, name.length, true);
    record.setUint32(42, offset, true);
    central.push(new Uint8Array(record.buffer), name);
    offset += 30 + name.length + entry.packed.length;
  }
  const centralSize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const all = [...parts, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of all) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

async function entry(name: string, data: Uint8Array): Promise<Entry> {
  return { name, data, packed: await through(data, new CompressionStream("deflate-raw")), crc: crc32(data) };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function run(): Promise<QwtnBenchResult> {
  const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
  const manifest = { schemaVersion: 1, id: "bench.large", name: "Bench", author: "Bench", version: "1.0.0", minAppVersion: "1.0.0" };
  const theme = { appearance: "dark", colors: Object.fromEntries(COLOR_ROLES.map(([role]) => [role, "#123456"])) };
  const preview = await entry("preview.png", previewBytes());
  const file = zip([await entry("manifest.json", json(manifest)), await entry("theme.json", json(theme)), preview]);
  const reads: number[] = [];
  const inflates: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    let start = performance.now();
    await readQwtnBytes(file, "1.0.12");
    reads.push(performance.now() - start);
    start = performance.now();
    await inflateOnly(preview.packed);
    inflates.push(performance.now() - start);
  }
  const readMs = median(reads);
  const inflateMs = median(inflates);
  return { fileBytes: file.length, previewBytes: PREVIEW_BYTES, readMs, inflateMs, ratio: readMs / inflateMs };
}

publishBenchResult(run());
