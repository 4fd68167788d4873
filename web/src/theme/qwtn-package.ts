// Reading a ".qwtn" theme package chosen by the user. The file comes from a
// stranger: it is read whole in memory (at most 5 MiB), every record is
// checked against the layout before it is trusted, inflation stops at the
// declared size, and nothing is kept but the checked manifest and theme.
//
// Contract: `readQwtnPackage(file, appVersion)` resolves to {manifest, theme}
// or rejects with a QwtnError whose message is the text a person sees; the
// first violation found wins.

import {
  ALLOWED_FLAGS,
  crc32,
  DATA_DESCRIPTOR_FLAG,
  hasSignature,
  METHOD_DEFLATE,
  METHOD_STORED,
  readField,
  UNIX_SYMLINK,
  UNIX_TYPE_MASK,
  ZIP,
} from "./zip-layout";
import { checkQwtnPackage, QwtnError, QWTN_TEXT, type QwtnPackage } from "./qwtn-schema";

const QWTN_LIMITS = {
  minFileBytes: 22,
  maxFileBytes: 5 * 1024 * 1024,
  maxJsonBytes: 64 * 1024,
  maxPreviewBytes: 4 * 1024 * 1024,
  maxTotalBytes: 5 * 1024 * 1024,
} as const;

const ENTRY_LIMITS: Record<string, number> = {
  "manifest.json": QWTN_LIMITS.maxJsonBytes,
  "theme.json": QWTN_LIMITS.maxJsonBytes,
  "preview.png": QWTN_LIMITS.maxPreviewBytes,
  "preview.webp": QWTN_LIMITS.maxPreviewBytes,
};

const fail = (message: string): never => {
  throw new QwtnError(message);
};

interface EndRecord {
  entries: number;
  directoryOffset: number;
  directoryEnd: number;
}

// Steps 2 and 3: the end record, which must end exactly at the end of the file.
function findEndRecord(view: DataView): EndRecord {
  const { signature, size, maxSearch, fields } = ZIP.endOfCentralDirectory;
  const last = view.byteLength - size;
  const first = Math.max(0, view.byteLength - maxSearch);
  let at = -1;
  for (let position = last; position >= first; position -= 1) {
    if (!hasSignature(view, position, signature)) continue;
    if (position + size + readField(view, position, fields.commentLength) === view.byteLength) {
      at = position;
      break;
    }
  }
  if (at < 0) fail(QWTN_TEXT.notZip);
  const read = (field: readonly [number, 2 | 4]) => readField(view, at, field);
  const entries = read(fields.entriesTotal);
  const directoryOffset = read(fields.centralDirectoryOffset);
  const directorySize = read(fields.centralDirectorySize);
  const sound =
    read(fields.disk) === 0 &&
    read(fields.centralDirectoryDisk) === 0 &&
    read(fields.entriesOnDisk) === entries &&
    entries >= 2 &&
    entries <= 3 &&
    directoryOffset + directorySize === at;
  if (!sound) fail(QWTN_TEXT.format);
  return { entries, directoryOffset, directoryEnd: at };
}

interface CentralEntry {
  name: string;
  flags: number;
  method: number;
  crc32: number;
  compressedSize: number;
  uncompressedSize: number;
  localHeaderOffset: number;
  diskStart: number;
  symlink: boolean;
  nameBytes: Uint8Array;
  // Where the next central entry begins.
  next: number;
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
const latin1 = new TextDecoder("latin1");

function decodeName(bytes: Uint8Array): string {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return latin1.decode(bytes);
  }
}

function readCentralEntry(view: DataView, bytes: Uint8Array, at: number, end: number): CentralEntry {
  const { signature, size, fields } = ZIP.centralEntry;
  if (at + size > end || !hasSignature(view, at, signature)) fail(QWTN_TEXT.format);
  const read = (field: readonly [number, 2 | 4]) => readField(view, at, field);
  const nameLength = read(fields.nameLength);
  const next = at + size + nameLength + read(fields.extraLength) + read(fields.commentLength);
  if (next > end) fail(QWTN_TEXT.format);
  const nameBytes = bytes.subarray(at + size, at + size + nameLength);
  return {
    name: decodeName(nameBytes),
    flags: read(fields.flags),
    method: read(fields.method),
    crc32: read(fields.crc32),
    compressedSize: read(fields.compressedSize),
    uncompressedSize: read(fields.uncompressedSize),
    localHeaderOffset: read(fields.localHeaderOffset),
    diskStart: read(fields.diskStart),
    symlink: ((read(fields.externalAttributes) >>> 16) & UNIX_TYPE_MASK) === UNIX_SYMLINK,
    nameBytes,
    next,
  };
}

// Step 4: the entry's name, kind and size.
function checkCentralEntry(entry: CentralEntry, seen: Set<string>, total: number): number {
  const preview = entry.name === "preview.png" || entry.name === "preview.webp";
  const hasPreview = seen.has("preview.png") || seen.has("preview.webp");
  if (!(entry.name in ENTRY_LIMITS) || seen.has(entry.name) || (preview && hasPreview)) fail(QWTN_TEXT.entries);
  seen.add(entry.name);
  const unsupported =
    (entry.flags & ~ALLOWED_FLAGS) !== 0 ||
    (entry.method !== METHOD_STORED && entry.method !== METHOD_DEFLATE) ||
    entry.diskStart !== 0 ||
    entry.symlink;
  if (unsupported) fail(QWTN_TEXT.unsupportedEntry);
  const running = total + entry.uncompressedSize;
  if (entry.uncompressedSize > (ENTRY_LIMITS[entry.name] ?? 0) || running > QWTN_LIMITS.maxTotalBytes) fail(QWTN_TEXT.unpackedSize);
  return running;
}

// Step 5: the local header agrees with the central entry; answers the data's range.
function locateData(view: DataView, bytes: Uint8Array, entry: CentralEntry, directoryOffset: number): [number, number] {
  const { signature, size, fields } = ZIP.localHeader;
  const at = entry.localHeaderOffset;
  if (at + size > directoryOffset || !hasSignature(view, at, signature)) fail(QWTN_TEXT.format);
  const read = (field: readonly [number, 2 | 4]) => readField(view, at, field);
  const nameLength = read(fields.nameLength);
  const dataStart = at + size + nameLength + read(fields.extraLength);
  const dataEnd = dataStart + entry.compressedSize;
  const name = bytes.subarray(at + size, at + size + nameLength);
  const sameName = name.length === entry.nameBytes.length && name.every((byte, i) => byte === entry.nameBytes[i]);
  const agrees =
    read(fields.flags) === entry.flags &&
    read(fields.method) === entry.method &&
    sameName &&
    dataEnd <= directoryOffset &&
    ((entry.flags & DATA_DESCRIPTOR_FLAG) !== 0 ||
      (read(fields.crc32) === entry.crc32 &&
        read(fields.compressedSize) === entry.compressedSize &&
        read(fields.uncompressedSize) === entry.uncompressedSize));
  if (!agrees) fail(QWTN_TEXT.format);
  return [at, dataEnd];
}

async function inflateRaw(data: Uint8Array, declared: number): Promise<Uint8Array> {
  const source = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(data);
      controller.close();
    },
  });
  const stream = source.pipeThrough(new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>);
  const reader = stream.getReader();
  const out = new Uint8Array(declared);
  let length = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (length + value.length > declared) {
        await reader.cancel().catch(() => {});
        fail(QWTN_TEXT.inflatedPastSize);
      }
      out.set(value, length);
      length += value.length;
    }
  } catch (reason) {
    if (reason instanceof QwtnError) throw reason;
    fail(QWTN_TEXT.checksum);
  }
  return out.subarray(0, length);
}

// Step 6: the entry's bytes, never more than declared, with its CRC checked.
async function unpack(bytes: Uint8Array, entry: CentralEntry, dataStart: number): Promise<Uint8Array> {
  const data = bytes.subarray(dataStart, dataStart + entry.compressedSize);
  let content: Uint8Array;
  if (entry.method === METHOD_STORED) {
    if (data.length > entry.uncompressedSize) fail(QWTN_TEXT.inflatedPastSize);
    content = data;
  } else {
    content = await inflateRaw(data, entry.uncompressedSize);
  }
  if (content.length !== entry.uncompressedSize || crc32(content) !== entry.crc32) fail(QWTN_TEXT.checksum);
  return content;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ascii = (bytes: Uint8Array, from: number, to: number) => String.fromCharCode(...bytes.subarray(from, to));

// Step 7.
function checkPreview(name: string, content: Uint8Array): void {
  const sound =
    name === "preview.png"
      ? PNG_SIGNATURE.every((byte, i) => content[i] === byte)
      : content.length >= 12 && ascii(content, 0, 4) === "RIFF" && ascii(content, 8, 12) === "WEBP";
  if (!sound) fail(QWTN_TEXT.preview);
}

function parseJson(content: Uint8Array): unknown {
  try {
    return JSON.parse(strictUtf8.decode(content));
  } catch {
    return fail(QWTN_TEXT.format);
  }
}

function dataStartOf(view: DataView, localHeader: number): number {
  const { size, fields } = ZIP.localHeader;
  return localHeader + size + readField(view, localHeader, fields.nameLength) + readField(view, localHeader, fields.extraLength);
}

export async function readQwtnBytes(bytes: Uint8Array, appVersion: string): Promise<QwtnPackage> {
  if (bytes.length < QWTN_LIMITS.minFileBytes || bytes.length > QWTN_LIMITS.maxFileBytes) fail(QWTN_TEXT.fileSize);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = findEndRecord(view);
  const seen = new Set<string>();
  const ranges: [number, number][] = [];
  const json: Record<string, Uint8Array> = {};
  let total = 0;
  let at = end.directoryOffset;
  for (let i = 0; i < end.entries; i += 1) {
    const entry = readCentralEntry(view, bytes, at, end.directoryEnd);
    total = checkCentralEntry(entry, seen, total);
    const range = locateData(view, bytes, entry, end.directoryOffset);
    if (ranges.some(([from, to]) => range[0] < to && from < range[1])) fail(QWTN_TEXT.format);
    ranges.push(range);
    const content = await unpack(bytes, entry, dataStartOf(view, entry.localHeaderOffset));
    if (entry.name.startsWith("preview.")) checkPreview(entry.name, content);
    else json[entry.name] = content;
    at = entry.next;
  }
  // Step 8.
  const manifestBytes = json["manifest.json"];
  const themeBytes = json["theme.json"];
  if (at !== end.directoryEnd || !manifestBytes || !themeBytes) return fail(QWTN_TEXT.format);
  const manifest = parseJson(manifestBytes);
  const theme = parseJson(themeBytes);
  // Steps 9 and 10.
  return checkQwtnPackage({ manifest, theme }, appVersion);
}

// A file the user chose: its size is checked before a byte is read.
export async function readQwtnPackage(file: Blob, appVersion: string): Promise<QwtnPackage> {
  if (file.size < QWTN_LIMITS.minFileBytes || file.size > QWTN_LIMITS.maxFileBytes) fail(QWTN_TEXT.fileSize);
  return readQwtnBytes(new Uint8Array(await file.arrayBuffer()), appVersion);
}
