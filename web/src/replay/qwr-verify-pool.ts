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

export async function verifyInWorkers(
  pkg: QwrPackage,
  workerCount: number,
  onVerified: () => Promise<void>,
  signal?: AbortSignal,
  startWorker: WorkerFactory = startVerifyWorker,
): Promise<number> {
  if (signal?.aborted) throw abortReason(signal);
  const entries = pkg.manifest.entries;
  const cost = (index: number) => entries[index]!.storedSize + entries[index]!.size;
  const workers: PoolWorker[] = [];
  const idle: PoolWorker[] = [];
  const outcomes: Promise<QwrVerifyOutcome>[] = [];
  let dispatched = 0;
  let inFlight = 0;
  let inFlightBytes = 0;
  let stopped = false;
  let nextId = 0;

  // The last read: [start, end) of the blob, or its failure (null). Entries
  // are asked for in manifest order, so each read carries on from the last.
  let readWindow: { start: number; end: number; bytes: Promise<ArrayBuffer | null> } | null = null;
  let readBytes = FIRST_READ_BYTES;
  const bodyEnd = pkg.blob.size;
  const storedOf = async (index: number): Promise<ArrayBuffer | null> => {
    const entry = entries[index]!;
    const start = pkg.bodyStart + entry.offset;
    const end = start + entry.storedSize;
    if (!readWindow || start < readWindow.start || end > readWindow.end) {
      const readEnd = Math.min(bodyEnd, Math.max(end, start + readBytes));
      readBytes = Math.min(QWR_VERIFY_READ_BYTES, readBytes * 2);
      readWindow = {
        start,
        end: readEnd,
        bytes: pkg.blob
          .slice(start, readEnd)
          .arrayBuffer()
          .then((bytes) => (bytes.byteLength === readEnd - start ? bytes : null))
          .catch(() => null),
      };
    }
    const { start: windowStart, end: windowEnd, bytes } = readWindow;
    // An entry that fills its read alone is handed over as it is.
    if (windowStart === start && windowEnd === end) readWindow = null;
    const read = await bytes;
    if (!read) return null;
    return windowStart === start && windowEnd === end ? read : read.slice(start - windowStart, end - windowStart);
  };

  const run = async (pool: PoolWorker, index: number): Promise<QwrVerifyOutcome> => {
    const entry = entries[index]!;
    const stored = await storedOf(index);
    // Bytes that could not be read make the entry invalid, as a worker's own
    // failed read does.
    if (!stored) return "bad";
    if (stopped) return "unavailable";
    return new Promise<QwrVerifyOutcome>((resolve) => {
      const id = nextId++;
      pool.pendingId = id;
      pool.pending = resolve;
      const job: QwrVerifyJob = {
        id,
        stored,
        entry: { size: entry.size, storedSize: entry.storedSize, encoding: entry.encoding, sha256: entry.sha256 },
      };
      try {
        pool.worker.postMessage(job, [stored]);
      } catch {
        pool.pending = null;
        resolve("unavailable");
      }
    });
  };

  const pump = () => {
    while (!stopped && idle.length > 0 && dispatched < entries.length && (inFlight === 0 || inFlightBytes + cost(dispatched) <= QWR_VERIFY_BUDGET_BYTES)) {
      const pool = idle.pop()!;
      const index = dispatched;
      dispatched += 1;
      inFlight += 1;
      inFlightBytes += cost(index);
      outcomes[index] = run(pool, index).then((outcome) => {
        inFlight -= 1;
        inFlightBytes -= cost(index);
        if (outcome === "unavailable") stopped = true;
        else idle.push(pool);
        pump();
        return outcome;
      });
    }
  };

  // A worker that fails (its script did not load, or it died) answers
  // "unavailable" for the entry it holds, and the pool stops.
  const fail = (pool: PoolWorker) => {
    stopped = true;
    const pending = pool.pending;
    pool.pending = null;
    pending?.("unavailable");
  };

  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    if (!signal) return;
    onAbort = () => reject(abortReason(signal));
    signal.addEventListener("abort", onAbort, { once: true });
  });
  aborted.catch(() => undefined);

  try {
    for (let i = 0; i < workerCount; i += 1) {
      let worker: Worker;
      try {
        worker = startWorker();
      } catch {
        break;
      }
      const pool: PoolWorker = { worker, pendingId: -1, pending: null };
      worker.addEventListener("message", (event: MessageEvent<QwrVerifyAnswer>) => {
        if (event.data?.id !== pool.pendingId) return;
        const pending = pool.pending;
        pool.pending = null;
        const outcome = event.data.outcome;
        pending?.(outcome === "ok" || outcome === "bad" ? outcome : "unavailable");
      });
      worker.addEventListener("error", () => fail(pool));
      worker.addEventListener("messageerror", () => fail(pool));
      workers.push(pool);
      idle.push(pool);
    }
    if (workers.length === 0) return 0;
    pump();
    let verified = 0;
    while (verified < entries.length) {
      const outcome = outcomes[verified];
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
  } finally {
    stopped = true;
    if (onAbort) signal?.removeEventListener("abort", onAbort);
    for (const pool of workers) {
      pool.worker.terminate();
      const pending = pool.pending;
      pool.pending = null;
      pending?.("unavailable");
    }
  }
}
