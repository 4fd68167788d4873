// Runs inside Chromium: verifying a 200 MB replay package of gzip entries
// (streamed inflation into a preallocated buffer, then SHA-256) against the
// bare `crypto.subtle.digest` of the same decoded bytes: the bytes the
// manifest's digests cover, which any verifier has to hash. The digest of
// the package file's own (stored) bytes is reported beside it.
import { verifyQwrEntries } from "@/replay/qwr-import";
import { openQwrPackage } from "@/replay/qwr-package";
import { verifyWorkerCount } from "@/replay/qwr-verify-pool";
import { buildQwr, type BuilderEntry } from "@/replay/testing/qwr-builder";
import { publishBenchResult } from "./bench-result";

export interface QwrVerifyBenchResult {
  decodedBytes: number;
  storedBytes: number;
  entries: number;
  verifyMs: number;
  // Workers the import used, and the answers they gave (one per entry when
  // none fell back to the page).
  workers: number;
  workerAnswers: number;
  fourWorkersMs: number;
  // The page alone (no workers): one entry's digest, on the page's own
  // thread as its inflation is, then the next entry.
  pageOnlyMs: number;
  sequentialMs: number;
  digestMs: number;
  ratio: number;
  // `crypto.subtle.digest` of the package file's bytes, in one call.
  fileDigestMs: number;
  cores: number;
  // Where the time goes: reading the stored bytes in one piece, inflating them (chunks
  // counted), and inflating natively into one buffer without a size bound.
  readStoredMs: number;
  inflateMs: number;
  inflateChunks: number;
  nativeInflateMs: number;
}

async function drain(stream: ReadableStream<Uint8Array>): Promise<number> {
  const reader = stream.getReader();
  let chunks = 0;
  for (;;) {
    const step = await reader.read();
    if (step.done) return chunks;
    chunks += 1;
  }
}

const ENTRY_BYTES = 4 * 1024 * 1024;
const ENTRIES = 50;

// Station-reading-like text with pseudo-random values: compresses like real readings.
function readingsText(seed: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(ENTRY_BYTES);
  const encoder = new TextEncoder();
  let state = seed * 2654435761;
  let at = 0;
  while (at < ENTRY_BYTES) {
    state = (state * 1103515245 + 12345) >>> 0;
    const line = encoder.encode(`{"id":"s${state % 2000}","pgaGal":${(state % 100000) / 1000},"at":${1700000000000 + at}}\n`);
    out.set(line.subarray(0, Math.min(line.length, ENTRY_BYTES - at)), at);
    at += line.length;
  }
  return out;
}

async function run(): Promise<QwrVerifyBenchResult> {
  // Let the page finish loading before the long synchronous set-up.
  await new Promise((resolve) => setTimeout(resolve, 100));
  const decoded = Array.from({ length: ENTRIES }, (_, i) => readingsText(i + 1));
  const entries: BuilderEntry[] = decoded.map((data, i) => ({ path: `stations/part-${i}.json`, data, encoding: "gzip" }));
  const bytes = await buildQwr({
    entries: [...entries, { path: "timeline.json", data: { version: 1, startAt: 0, endAt: 1, events: [] } }],
    contents: {
      stations: [{ id: "parts", format: "quorvel-stations/1", paths: entries.map((entry) => entry.path) }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  });
  const pkg = await openQwrPackage(new Blob([bytes]));

  // The import's own verification: every entry inflated and its digest checked.
  // Workers are counted as they start and answer.
  const PageWorker = Worker;
  let workerAnswers = 0;
  globalThis.Worker = class extends PageWorker {
    constructor(url: string | URL, options?: WorkerOptions) {
      super(url, options);
      this.addEventListener("message", () => (workerAnswers += 1));
    }
  };
  const workers = verifyWorkerCount(pkg);
  let started = performance.now();
  await verifyQwrEntries(pkg);
  const verifyMs = performance.now() - started;
  globalThis.Worker = PageWorker;

  // The same with four workers, whatever the cores: what more workers gain.
  started = performance.now();
  await verifyQwrEntries(pkg, undefined, undefined, 4);
  const fourWorkersMs = performance.now() - started;

  started = performance.now();
  await verifyQwrEntries(pkg, undefined, undefined, 0);
  const pageOnlyMs = performance.now() - started;

  // One entry at a time, no overlap between inflating and hashing.
  started = performance.now();
  for (const entry of entries) await pkg.bytes(entry.path);
  const sequentialMs = performance.now() - started;

  started = performance.now();
  for (const data of decoded) await crypto.subtle.digest("SHA-256", data);
  const digestMs = performance.now() - started;

  started = performance.now();
  await crypto.subtle.digest("SHA-256", bytes);
  const fileDigestMs = performance.now() - started;

  const stored = (path: string) => {
    const entry = pkg.entry(path)!;
    const start = (pkg as unknown as { bodyStart: number }).bodyStart + entry.offset;
    return pkg.blob.slice(start, start + entry.storedSize);
  };
  started = performance.now();
  for (const entry of entries) await stored(entry.path).arrayBuffer();
  const readStoredMs = performance.now() - started;

  started = performance.now();
  let inflateChunks = 0;
  for (const entry of entries) inflateChunks += await drain(stored(entry.path).stream().pipeThrough(new DecompressionStream("gzip")) as ReadableStream<Uint8Array>);
  const inflateMs = performance.now() - started;

  started = performance.now();
  for (const entry of entries) await new Response(stored(entry.path).stream().pipeThrough(new DecompressionStream("gzip"))).arrayBuffer();
  const nativeInflateMs = performance.now() - started;

  return {
    readStoredMs,
    inflateMs,
    inflateChunks,
    nativeInflateMs,
    decodedBytes: ENTRIES * ENTRY_BYTES,
    storedBytes: bytes.byteLength,
    entries: ENTRIES,
    verifyMs,
    workers,
    workerAnswers,
    fourWorkersMs,
    pageOnlyMs,
    sequentialMs,
    digestMs,
    ratio: verifyMs / digestMs,
    fileDigestMs,
    cores: navigator.hardwareConcurrency,
  };
}

publishBenchResult(run());
