// The ".qwr" replay package: container, manifest and verified entry reads.
//
// Layout (offsets from the file start):
//   0   8  "QWRPKG1\n"
//   8   4  manifest length M, unsigned 32-bit little-endian
//   12  M  manifest, UTF-8 JSON
//   12+M   body: the stored bytes of every entry, in manifest order
//
// Contract:
// - `openQwrPackage` reads only the header and the manifest; it checks every
//   limit of the layout and the manifest and fails with "replay.invalidPackage".
//   The opened package keeps the blob and the manifest, nothing else.
// - `bytes` streams one entry (through `DecompressionStream` for "gzip") into a
//   buffer of exactly its declared size, then checks its SHA-256. Any other
//   length, a broken stream or a wrong digest fails with
//   ".qwr 资料校验失败：<path>". An abort signal is honoured between chunks.
// - `timeline` returns null for version 1 packages and the checked timeline
//   for version 2.

import { TextError, type TextRefParameters } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";
import { delay } from "@/platform/timers";

export const QWR_MAGIC = "QWRPKG1\n";
export const QWR_HEADER_BYTES = 12;
export const QWR_MAX_FILE_BYTES = 1_073_741_824;
export const QWR_MAX_MANIFEST_BYTES = 4_194_304;
export const QWR_MAX_ENTRY_BYTES = 67_108_864;
export const QWR_MAX_ENTRIES = 8_192;
export const QWR_MAX_RESOURCES = 8_192;
export const QWR_MAX_TIMELINE_EVENTS = 1_000_000;

export const QWR_KINDS = ["eew", "stations", "timeline", "earthquakes"] as const;
export type QwrKind = (typeof QWR_KINDS)[number];
export type QwrItemKind = Exclude<QwrKind, "timeline">;

export const QWR_SCENARIOS = ["wenchuan-2008", "kumamoto-20260728", "ogasawara-20150530"] as const;
export const QWR_SCENARIO_PATTERN = /^[a-z0-9][a-z0-9_-]{0,95}$/;
export const QWR_TIMELINE_FORMAT = "qwr-timeline/1";

const ENTRY_PATH_PATTERN = /^[a-zA-Z0-9_-]+(?:\/[a-zA-Z0-9_.-]+)*\.[a-zA-Z0-9]+$/;
const FORMAT_PATTERN = /^[a-zA-Z0-9][a-zA-Z0-9._/-]{0,95}$/;
const SHA256_PATTERN = /^[0-9a-f]{64}$/;
const MAX_PATH_CHARACTERS = 240;
const MAX_LABEL_CHARACTERS = 120;
const MAX_SOURCE_CHARACTERS = 500;
const MAX_TIME_MS = 8_640_000_000_000_000;


export type QwrEncoding = "raw" | "gzip";

export interface QwrEntry {
  readonly path: string;
  readonly offset: number;
  readonly size: number;
  readonly storedSize: number;
  readonly encoding: QwrEncoding;
  readonly sha256: string;
}

export interface QwrResource {
  readonly id: string;
  readonly format: string;
  readonly source: string;
  readonly paths: readonly string[];
}

export type QwrContents = Readonly<Record<QwrKind, readonly QwrResource[]>>;

export interface QwrManifest {
  readonly format: "quorvel-replay";
  readonly version: 1 | 2;
  readonly scenario: string;
  readonly label: string;
  readonly entries: readonly QwrEntry[];
  readonly contents?: QwrContents;
}

export interface QwrTimelineEvent {
  readonly kind: QwrItemKind;
  readonly at: number;
  readonly resource: string;
  readonly path: string;
  readonly record?: number;
}

export interface QwrTimeline {
  readonly version: 1;
  readonly startAt: number;
  readonly endAt: number;
  readonly events: readonly QwrTimelineEvent[];
}

// A replay failure whose text is shown as written.
export class QwrError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "QwrError";
  }
}

// A replay failure the text tables word.
export class QwrTextError extends TextError {
  constructor(key: TextKey, params?: TextRefParameters) {
    super(key, params);
    this.name = "QwrError";
  }
}

export const isQwrError = (reason: unknown): reason is QwrError | QwrTextError => reason instanceof QwrError || reason instanceof QwrTextError;

const qwrMissingEntry = (path: string) => new QwrTextError("replay.missingEntry", { path });
export const qwrEntryCheckFailure = (path: string) => new QwrTextError("replay.entryCheckFailed", { path });

function invalid(): never {
  throw new QwrTextError("replay.invalidPackage");
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Lets the page draw and handle input between steps of a long read.
// Lets the page paint and handle input, then goes on. A zero timeout is
// clamped to 4 ms once nested, which in a decode that yields every ten items
// adds minutes; the scheduler's yield or a message round trip is not clamped.
export function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof scheduler?.yield === "function") return scheduler.yield();
  if (typeof MessageChannel !== "function") return delay(0);
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function isSizeField(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= QWR_MAX_ENTRY_BYTES;
}

function characterCount(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

function isNonBlankText(value: unknown, maxCharacters: number): value is string {
  return typeof value === "string" && value.trim() !== "" && characterCount(value) <= maxCharacters;
}

export function isQwrScenarioId(value: unknown): value is string {
  return typeof value === "string" && QWR_SCENARIO_PATTERN.test(value);
}

export function isValidTimeMs(value: unknown): value is number {
  return Number.isSafeInteger(value) && Math.abs(value as number) <= MAX_TIME_MS;
}

function isEntryPath(value: unknown): value is string {
  if (typeof value !== "string" || value.length > MAX_PATH_CHARACTERS || !ENTRY_PATH_PATTERN.test(value)) return false;
  return value.split("/").every((segment) => segment !== "." && segment !== "..");
}

function checkEntries(raw: unknown): { entries: QwrEntry[]; storedTotal: number } {
  if (!Array.isArray(raw) || raw.length < 1 || raw.length > QWR_MAX_ENTRIES) invalid();
  const seen = new Set<string>();
  const entries: QwrEntry[] = [];
  let storedTotal = 0;
  let decodedTotal = 0;
  for (const item of raw) {
    if (!isRecord(item)) invalid();
    const { path, offset, size, storedSize, encoding, sha256 } = item;
    if (!isEntryPath(path) || seen.has(path)) invalid();
    if (!Number.isSafeInteger(offset) || offset !== storedTotal) invalid();
    if (!isSizeField(size) || !isSizeField(storedSize)) invalid();
    if (encoding !== "raw" && encoding !== "gzip") invalid();
    if (encoding === "raw" && size !== storedSize) invalid();
    if (typeof sha256 !== "string" || !SHA256_PATTERN.test(sha256)) invalid();
    seen.add(path);
    storedTotal += storedSize;
    decodedTotal += size;
    if (decodedTotal > QWR_MAX_FILE_BYTES) invalid();
    entries.push({ path, offset: offset as number, size, storedSize, encoding, sha256 });
  }
  return { entries, storedTotal };
}

function checkResource(raw: unknown, entryPaths: ReadonlySet<string>, ids: Set<string>, used: Set<string>): QwrResource {
  if (!isRecord(raw)) invalid();
  const { id, format, source, paths } = raw;
  if (!isQwrScenarioId(id) || ids.has(id)) invalid();
  if (typeof format !== "string" || !FORMAT_PATTERN.test(format)) invalid();
  if (!isNonBlankText(source, MAX_SOURCE_CHARACTERS)) invalid();
  if (!Array.isArray(paths) || paths.length < 1 || paths.length > QWR_MAX_ENTRIES) invalid();
  const own = new Set<string>();
  for (const path of paths) {
    if (typeof path !== "string" || own.has(path) || !entryPaths.has(path)) invalid();
    own.add(path);
    used.add(path);
  }
  ids.add(id);
  return { id, format, source, paths: [...own] };
}

function checkContents(raw: unknown, entries: readonly QwrEntry[]): QwrContents {
  if (!isRecord(raw)) invalid();
  const keys = Object.keys(raw);
  if (keys.length !== QWR_KINDS.length || !QWR_KINDS.every((kind) => keys.includes(kind))) invalid();
  const entryPaths = new Set(entries.map((entry) => entry.path));
  const ids = new Set<string>();
  const used = new Set<string>();
  const contents = {} as Record<QwrKind, QwrResource[]>;
  for (const kind of QWR_KINDS) {
    const list = raw[kind];
    if (!Array.isArray(list) || list.length > QWR_MAX_RESOURCES) invalid();
    contents[kind] = list.map((resource) => checkResource(resource, entryPaths, ids, used));
  }
  if (used.size !== entryPaths.size) invalid();
  const timeline = contents.timeline;
  const only = timeline[0];
  if (timeline.length !== 1 || !only || only.format !== QWR_TIMELINE_FORMAT || only.paths.length !== 1) invalid();
  return contents;
}

// Checks a parsed manifest against the file size; fails with "replay.invalidPackage".
export function checkQwrManifest(raw: unknown, manifestBytes: number, fileBytes: number): QwrManifest {
  if (!isRecord(raw)) invalid();
  if (raw.format !== "quorvel-replay") invalid();
  const version = raw.version;
  if (version !== 1 && version !== 2) invalid();
  const scenario = raw.scenario;
  if (!isQwrScenarioId(scenario)) invalid();
  if (version === 1 && !(QWR_SCENARIOS as readonly string[]).includes(scenario)) invalid();
  if (!isNonBlankText(raw.label, MAX_LABEL_CHARACTERS)) invalid();
  const { entries, storedTotal } = checkEntries(raw.entries);
  if (fileBytes !== QWR_HEADER_BYTES + manifestBytes + storedTotal) invalid();
  const manifest: QwrManifest = { format: "quorvel-replay", version, scenario, label: raw.label, entries };
  if (version === 2) return { ...manifest, contents: checkContents(raw.contents, entries) };
  return manifest;
}

async function readSlice(blob: Blob, start: number, end: number): Promise<Uint8Array<ArrayBuffer>> {
  try {
    return new Uint8Array(await blob.slice(start, end).arrayBuffer());
  } catch {
    invalid();
  }
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw abortReason(signal);
}

export function hexOf(bytes: ArrayBuffer | Uint8Array): string {
  const view = new Uint8Array(bytes);
  let text = "";
  for (const byte of view) text += byte.toString(16).padStart(2, "0");
  return text;
}

// Lowercase hexadecimal SHA-256 of `bytes`.
export async function replaySha256(bytes: BufferSource): Promise<string> {
  return hexOf(await crypto.subtle.digest("SHA-256", bytes));
}

// Stored bytes handed to the inflater per write: deflate expands at most
// about 1,000-fold, so one slice inflates to at most some 64 MiB.
const INFLATE_SLICE_BYTES = 64 * 1024;

// Hands each chunk of `stream` to `take`, with the bytes taken before it;
// false when the stream gives more or fewer than `size` bytes or fails.
// Aborts (rethrown) between chunks.
export async function takeExactly(
  stream: ReadableStream<Uint8Array>,
  size: number,
  take: (chunk: Uint8Array, at: number) => void,
  signal?: AbortSignal,
): Promise<boolean> {
  const reader = stream.getReader();
  let taken = 0;
  try {
    for (;;) {
      throwIfAborted(signal);
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch {
        return false;
      }
      throwIfAborted(signal);
      if (step.done) break;
      const chunk = step.value;
      if (taken + chunk.byteLength > size) return false;
      take(chunk, taken);
      taken += chunk.byteLength;
    }
  } finally {
    reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
  return taken === size;
}

// Fills a buffer of exactly `size` bytes from `stream`; null when the stream
// gives more or fewer bytes or fails. Aborts (rethrown) between chunks.
async function collectExactly(
  stream: ReadableStream<Uint8Array>,
  size: number,
  signal: AbortSignal | undefined,
): Promise<Uint8Array<ArrayBuffer> | null> {
  const target = new Uint8Array(size);
  const filled = await takeExactly(stream, size, (chunk, at) => target.set(chunk, at), signal);
  return filled ? target : null;
}

// Inflates the gzip stream `stored` into a buffer of exactly `size` bytes;
// null when it inflates to more or fewer bytes, is broken, or no inflater
// can be had. Aborts (rethrown) between chunks.
export async function inflateExactly(
  stored: Uint8Array<ArrayBuffer>,
  size: number,
  signal?: AbortSignal,
): Promise<Uint8Array<ArrayBuffer> | null> {
  const inflated = inflatedStream(stored);
  return inflated ? collectExactly(inflated, size, signal) : null;
}

// The gzip stream `stored` inflating; null when no inflater can be had.
export function inflatedStream(stored: Uint8Array<ArrayBuffer>): ReadableStream<Uint8Array> | null {
  let inflater: DecompressionStream;
  try {
    inflater = new DecompressionStream("gzip");
  } catch {
    return null;
  }
  // Slices are queued at once but inflated one at a time as the reader
  // drains the output, so a stream that inflates far beyond its size is
  // caught after at most one slice's worth. A broken stream rejects these
  // writes too; the reader reports it.
  const writer = inflater.writable.getWriter();
  for (let at = 0; at < stored.byteLength; at += INFLATE_SLICE_BYTES) {
    writer.write(stored.subarray(at, at + INFLATE_SLICE_BYTES)).catch(() => undefined);
  }
  writer.close().catch(() => undefined);
  return inflater.readable as ReadableStream<Uint8Array>;
}

export class QwrPackage {
  readonly manifest: QwrManifest;
  readonly blob: Blob;
  // Where the body (the first entry's stored bytes) starts in `blob`.
  readonly bodyStart: number;
  private readonly entriesByPath: ReadonlyMap<string, QwrEntry>;

  private constructor(blob: Blob, manifest: QwrManifest, bodyStart: number) {
    this.blob = blob;
    this.manifest = manifest;
    this.bodyStart = bodyStart;
    this.entriesByPath = new Map(manifest.entries.map((entry) => [entry.path, entry]));
  }

  // Validates header, manifest and layout of `file`.
  static async open(file: Blob): Promise<QwrPackage> {
    if (file.size < QWR_HEADER_BYTES || file.size > QWR_MAX_FILE_BYTES) invalid();
    const header = await readSlice(file, 0, QWR_HEADER_BYTES);
    for (let i = 0; i < QWR_MAGIC.length; i += 1) if (header[i] !== QWR_MAGIC.charCodeAt(i)) invalid();
    const manifestBytes = new DataView(header.buffer, header.byteOffset, header.byteLength).getUint32(8, true);
    if (manifestBytes < 2 || manifestBytes > QWR_MAX_MANIFEST_BYTES) invalid();
    if (QWR_HEADER_BYTES + manifestBytes > file.size) invalid();
    const manifestData = await readSlice(file, QWR_HEADER_BYTES, QWR_HEADER_BYTES + manifestBytes);
    let parsed: unknown;
    try {
      parsed = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(manifestData));
    } catch {
      invalid();
    }
    const manifest = checkQwrManifest(parsed, manifestBytes, file.size);
    return new QwrPackage(file, manifest, QWR_HEADER_BYTES + manifestBytes);
  }

  get scenario(): string {
    return this.manifest.scenario;
  }

  resources(kind: QwrKind): readonly QwrResource[] {
    return this.manifest.contents?.[kind] ?? [];
  }

  has(path: string): boolean {
    return this.entriesByPath.has(path);
  }

  entry(path: string): QwrEntry | undefined {
    return this.entriesByPath.get(path);
  }

  // Reads and verifies one entry.
  async bytes(path: string, signal?: AbortSignal): Promise<Uint8Array<ArrayBuffer>> {
    const decoded = await this.decodedBytes(path, signal);
    await this.checkDigest(path, decoded);
    return decoded;
  }

  // One entry's decoded bytes, exactly `size` of them, not yet checked
  // against its digest. The stored bytes are read in one piece (a blob
  // stream hands them over in small pieces, each a round trip); the
  // inflater's output is collected chunk by chunk.
  async decodedBytes(path: string, signal?: AbortSignal): Promise<Uint8Array<ArrayBuffer>> {
    const entry = this.entriesByPath.get(path);
    if (!entry) throw qwrMissingEntry(path);
    throwIfAborted(signal);
    const start = this.bodyStart + entry.offset;
    let stored: Uint8Array<ArrayBuffer>;
    try {
      stored = new Uint8Array(await this.blob.slice(start, start + entry.storedSize).arrayBuffer());
    } catch {
      throw qwrEntryCheckFailure(path);
    }
    throwIfAborted(signal);
    if (entry.encoding !== "gzip") {
      if (stored.byteLength !== entry.size) throw qwrEntryCheckFailure(path);
      return stored;
    }
    const decoded = await inflateExactly(stored, entry.size, signal);
    if (!decoded) throw qwrEntryCheckFailure(path);
    throwIfAborted(signal);
    return decoded;
  }

  // Fails unless `decoded` has the entry's SHA-256.
  async checkDigest(path: string, decoded: Uint8Array<ArrayBuffer>): Promise<void> {
    const entry = this.entriesByPath.get(path);
    if (!entry) throw qwrMissingEntry(path);
    if ((await replaySha256(decoded)) !== entry.sha256) throw qwrEntryCheckFailure(path);
  }

  // `bytes` decoded as UTF-8 JSON.
  async json(path: string, signal?: AbortSignal): Promise<unknown> {
    const data = await this.bytes(path, signal);
    try {
      return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(data));
    } catch {
      throw qwrEntryCheckFailure(path);
    }
  }

  // The checked timeline of a version 2 package; null for version 1.
  async timeline(signal?: AbortSignal): Promise<QwrTimeline | null> {
    const contents = this.manifest.contents;
    if (this.manifest.version !== 2 || !contents) return null;
    const path = contents.timeline[0]?.paths[0];
    if (path === undefined) invalid();
    const raw = await this.json(path, signal);
    return checkQwrTimeline(raw, contents);
  }
}

export function openQwrPackage(file: Blob): Promise<QwrPackage> {
  return QwrPackage.open(file);
}

const ITEM_KINDS: readonly QwrItemKind[] = ["eew", "stations", "earthquakes"];

// Checks a timeline document against the package contents; fails with "replay.invalidPackage".
export function checkQwrTimeline(raw: unknown, contents: QwrContents): QwrTimeline {
  if (!isRecord(raw) || raw.version !== 1) invalid();
  const { startAt, endAt, events } = raw;
  if (!isValidTimeMs(startAt) || !isValidTimeMs(endAt) || startAt >= endAt) invalid();
  if (!Array.isArray(events) || events.length > QWR_MAX_TIMELINE_EVENTS) invalid();
  const resources = new Map<string, { kind: QwrItemKind; paths: ReadonlySet<string> }>();
  for (const kind of ITEM_KINDS) {
    for (const resource of contents[kind]) resources.set(resource.id, { kind, paths: new Set(resource.paths) });
  }
  const checked: QwrTimelineEvent[] = [];
  let previous = startAt;
  for (const item of events) {
    if (!isRecord(item)) invalid();
    const { kind, at, resource, path, record } = item;
    if (typeof kind !== "string" || !(ITEM_KINDS as readonly string[]).includes(kind)) invalid();
    if (!Number.isSafeInteger(at) || (at as number) < previous || (at as number) > endAt) invalid();
    const owner = typeof resource === "string" ? resources.get(resource) : undefined;
    if (!owner || owner.kind !== kind) invalid();
    if (typeof path !== "string" || !owner.paths.has(path)) invalid();
    if (record !== undefined && (!Number.isSafeInteger(record) || (record as number) < 0)) invalid();
    previous = at as number;
    const event: QwrTimelineEvent = { kind: kind as QwrItemKind, at: at as number, resource: resource as string, path };
    checked.push(record === undefined ? event : { ...event, record: record as number });
  }
  return { version: 1, startAt, endAt, events: checked };
}
