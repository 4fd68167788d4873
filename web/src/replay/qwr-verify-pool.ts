// Verifies a replay package's entries in a few workers at once: inflating is
// the costly part of verification, and each worker inflates a different
// entry while the page only hands out work and reports progress.
//
// Contract of `verifyInWorkers`:
// - entries are handed out in manifest order, at most one per worker, and
//   no more than `QWR_VERIFY_BUDGET_BYTES` of stored plus decoded bytes are
//   in flight at once (one entry always may be);
// - the page reads the stored bytes in manifest order, a few entries at a
//   time (at most `QWR_VERIFY_READ_BYTES`, or one larger entry), and hands
//   each worker its entry's bytes; bytes that cannot be read make that
//   entry fail as a wrong digest does;
// - `onVerified` hears every entry in manifest order, once its own answer
//   and those of all earlier entries are "ok";
// - the first entry (in manifest order) whose answer is "bad" fails with
//   ".qwr 资料校验失败：<path>", after every earlier entry was reported;
// - when a worker cannot verify (it did not start, failed, or has no
//   inflater or digest), the pool stops and answers how many entries were
//   verified, so that the caller verifies the rest itself;
// - an abort rejects at once with the signal's reason;
// - the workers are always ended before it settles.
import { qwrEntryCheckFailure, type QwrPackage } from "./qwr-package";
import type { QwrVerifyAnswer, QwrVerifyJob, QwrVerifyOutcome } from "./qwr-verify-service";

// Stored plus decoded bytes the workers may hold at once: several 64 MiB
// entries never run side by side, many small ones do.
export const QWR_VERIFY_BUDGET_BYTES = 256 * 1024 * 1024;
// The page reads the stored bytes of several entries at once and hands each
// worker its own: every read of the package blob is a round trip through
// the browser that costs about as much as reading a megabyte, so reading
// entry by entry costs a third of hashing the decoded bytes. Reads start
// small (the first worker starts soon) and double up to this size; an
// entry larger than that is read alone.
export const QWR_VERIFY_READ_BYTES = 16 * 1024 * 1024;
const FIRST_READ_BYTES = 1024 * 1024;

// Below this many decoded bytes, starting workers costs more than it saves.
export const QWR_VERIFY_WORKER_MIN_BYTES = 4 * 1024 * 1024;
// Inflating and hashing both run on the thread that asks for them (a
// worker's own), and inflating costs several times what hashing does, so
// verification is only as fast as the cores it is spread over. Beyond four
// cores one is left to the page and the browser, which reads the blob.
const MAX_WORKERS = 6;

export type WorkerFactory = () => Worker;

const startVerifyWorker: WorkerFactory = () => new Worker(new URL("./qwr-verify.worker.ts", import.meta.url), { type: "module" });

// How many workers verifying `pkg` is worth: none where the page has no
// workers, the package is small, or the machine has a single core; else one
// per core (all but one beyond four), at most six and one per entry.
export function verifyWorkerCount(pkg: QwrPackage): number {
  if (typeof Worker !== "function") return 0;
  const entries = pkg.manifest.entries;
  let decoded = 0;
  for (const entry of entries) decoded += entry.size;
  if (decoded < QWR_VERIFY_WORKER_MIN_BYTES) return 0;
  const cores = typeof navigator === "object" && Number.isInteger(navigator.hardwareConcurrency) ? navigator.hardwareConcurrency : 1;
  const count = Math.min(MAX_WORKERS, cores > 4 ? cores - 1 : cores, entries.length);
  return count >= 2 ? count : 0;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

interface PoolWorker {
  readonly worker: Worker;
  pendingId: number;
  pending: ((outcome: QwrVerifyOutcome) => void) | null;
}

// The pool's state: its workers, the entries handed out and their outcomes,
// what is in flight, and the last read of the package blob.
interface VerifyPool {
  pkg: QwrPackage;
  entries: QwrPackage["manifest"]["entries"];
  workers: PoolWorker[];
  idle: PoolWorker[];
  outcomes: Promise<QwrVerifyOutcome>[];
  dispatched: number;
  inFlight: number;
  inFlightBytes: number;
  stopped: boolean;
  nextId: number;
  // The last read: [start, end) of the blob, or its failure (null). Entries
  // are asked for in manifest order, so each read carries on from the last.
  readWindow: { start: number; end: number; bytes: Promise<ArrayBuffer | null> } | null;
  readBytes: number;
}

const cost = (pool: VerifyPool, index: number) => pool.entries[index]!.storedSize + pool.entries[index]!.size;

async function storedOf(pool: VerifyPool, index: number): Promise<ArrayBuffer | null> {
  const { pkg } = pool;
  const entry = pool.entries[index]!;
  const start = pkg.bodyStart + entry.offset;
  const end = start + entry.storedSize;
  if (!pool.readWindow || start < pool.readWindow.start || end > pool.readWindow.end) {
    const readEnd = Math.min(pkg.blob.size, Math.max(end, start + pool.readBytes));
    pool.readBytes = Math.min(QWR_VERIFY_READ_BYTES, pool.readBytes * 2);
    pool.readWindow = {
      start,
      end: readEnd,
      bytes: pkg.blob
        .slice(start, readEnd)
        .arrayBuffer()
        .then((bytes) => (bytes.byteLength === readEnd - start ? bytes : null))
        .catch(() => null),
    };
  }
  const { start: windowStart, end: windowEnd, bytes } = pool.readWindow;
  // An entry that fills its read alone is handed over as it is.
  if (windowStart === start && windowEnd === end) pool.readWindow = null;
  const read = await bytes;
  if (!read) return null;
  return windowStart === start && windowEnd === end ? read : read.slice(start - windowStart, end - windowStart);
}

async function verifyEntry(pool: VerifyPool, worker: PoolWorker, index: number): Promise<QwrVerifyOutcome> {
  const entry = pool.entries[index]!;
  const stored = await storedOf(pool, index);
  // Bytes that could not be read make the entry invalid, as a worker's own
  // failed read does.
  if (!stored) return "bad";
  if (pool.stopped) return "unavailable";
  return new Promise<QwrVerifyOutcome>((resolve) => {
    const id = pool.nextId++;
    worker.pendingId = id;
    worker.pending = resolve;
    const job: QwrVerifyJob = {
      id,
      stored,
      entry: { size: entry.size, storedSize: entry.storedSize, encoding: entry.encoding, sha256: entry.sha256 },
    };
    try {
      worker.worker.postMessage(job, [stored]);
    } catch {
      worker.pending = null;
      resolve("unavailable");
    }
  });
}

// Hands out entries in manifest order to idle workers, within the budget.
function pump(pool: VerifyPool): void {
  const { entries, idle } = pool;
  while (
    !pool.stopped &&
    idle.length > 0 &&
    pool.dispatched < entries.length &&
    (pool.inFlight === 0 || pool.inFlightBytes + cost(pool, pool.dispatched) <= QWR_VERIFY_BUDGET_BYTES)
  ) {
    const worker = idle.pop()!;
    const index = pool.dispatched;
    pool.dispatched += 1;
    pool.inFlight += 1;
    pool.inFlightBytes += cost(pool, index);
    pool.outcomes[index] = verifyEntry(pool, worker, index).then((outcome) => {
      pool.inFlight -= 1;
      pool.inFlightBytes -= cost(pool, index);
      if (outcome === "unavailable") pool.stopped = true;
      else idle.push(worker);
      pump(pool);
      return outcome;
    });
  }
}

// A worker that fails (its script did not load, or it died) answers
// "unavailable" for the entry it holds, and the pool stops.
function fail(pool: VerifyPool, worker: PoolWorker): void {
  pool.stopped = true;
  const pending = worker.pending;
  worker.pending = null;
  pending?.("unavailable");
}

function startWorkers(pool: VerifyPool, workerCount: number, startWorker: WorkerFactory): void {
  for (let i = 0; i < workerCount; i += 1) {
    let worker: Worker;
    try {
      worker = startWorker();
    } catch {
      break;
    }
    const held: PoolWorker = { worker, pendingId: -1, pending: null };
    worker.addEventListener("message", (event: MessageEvent<QwrVerifyAnswer>) => {
      if (event.data?.id !== held.pendingId) return;
      const pending = held.pending;
      held.pending = null;
      const outcome = event.data.outcome;
      pending?.(outcome === "ok" || outcome === "bad" ? outcome : "unavailable");
    });
    worker.addEventListener("error", () => fail(pool, held));
    worker.addEventListener("messageerror", () => fail(pool, held));
    pool.workers.push(held);
    pool.idle.push(held);
  }
}

// Reads the outcomes in manifest order: how many were verified before the pool stopped.
async function verifiedCount(pool: VerifyPool, aborted: Promise<never>, onVerified: () => Promise<void>): Promise<number> {
  const { entries } = pool;
  let verified = 0;
  while (verified < entries.length) {
    const outcome = pool.outcomes[verified];
    // Nothing handed out: the pool has stopped.
    if (!outcome) return verified;
    // The abort comes first in each race: when both have settled, an
    // abort must still win, or the loop goes on past it.
    const answer = await Promise.race([aborted, outcome]);
    if (answer === "unavailable") return verified;
    if (answer === "bad") throw qwrEntryCheckFailure(entries[verified]!.path);
    verified += 1;
    await Promise.race([aborted, onVerified()]);
  }
  return verified;
}

export async function verifyInWorkers(
  pkg: QwrPackage,
  workerCount: number,
  onVerified: () => Promise<void>,
  signal?: AbortSignal,
  startWorker: WorkerFactory = startVerifyWorker,
): Promise<number> {
  if (signal?.aborted) throw abortReason(signal);
  const pool: VerifyPool = {
    pkg,
    entries: pkg.manifest.entries,
    workers: [],
    idle: [],
    outcomes: [],
    dispatched: 0,
    inFlight: 0,
    inFlightBytes: 0,
    stopped: false,
    nextId: 0,
    readWindow: null,
    readBytes: FIRST_READ_BYTES,
  };
  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    if (!signal) return;
    onAbort = () => reject(abortReason(signal));
    signal.addEventListener("abort", onAbort, { once: true });
  });
  aborted.catch(() => undefined);

  try {
    startWorkers(pool, workerCount, startWorker);
    if (pool.workers.length === 0) return 0;
    pump(pool);
    return await verifiedCount(pool, aborted, onVerified);
  } finally {
    pool.stopped = true;
    if (onAbort) signal?.removeEventListener("abort", onAbort);
    for (const worker of pool.workers) {
      worker.worker.terminate();
      const pending = worker.pending;
      worker.pending = null;
      pending?.("unavailable");
    }
  }
}
