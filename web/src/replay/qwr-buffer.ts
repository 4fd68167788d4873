// The scratch store of one offline replay: its decoded frames kept in an
// IndexedDB database of its own and read back in 30-second windows, so a long
// replay is never held whole in memory.
//
// Contract:
// - Database "quorvel-replay-buffer-<uuid>", version 1: store "frames"
//   (auto-increment keys, index "at") and store "checkpoints" (key `at`,
//   value {at, frames}).
// - A lease: with Web Locks, an exclusive lock named like the database is
//   held until disposal. Buffers of closed pages are deleted in the
//   background, only when their lock can be taken at once.
// - Frames are appended in transactions of 16. Sealing walks them by time and
//   writes a checkpoint (every station's latest feature, every event's latest
//   warning that may follow the one before) whenever the time moves on and at
//   least 30,000 ms passed since the last one, and a final one at the end.
// - `readWindow(t)`: the last checkpoint at or before t, then every frame
//   after it up to t + 30,000; `end` = t + 30,000.
// - `dispose` runs once: close and delete the database, then release the
//   lease. A failed or aborted load disposes at once.

import { REPLAY_BUFFER_DATABASE_PREFIX, replayBufferDatabaseName } from "@/platform/storage-inventory";
import type { StationFeature } from "@/map/station-lists";
import { QwrError, isRecord } from "./qwr-package";
import type { ReplayCatalogueEntry, ReplayFrame, ReplaySink, ReplayWarning } from "./qwr-replay";

export const REPLAY_WINDOW_MS = 30_000;
export const CHECKPOINT_GAP_MS = 30_000;
export const FRAMES_PER_TRANSACTION = 16;

export const REPLAY_BUFFER_TEXTS = {
  unavailable: "本地回放临时存储不可用",
  storeFailed: "离线回放临时存储失败",
  deleteFailed: "无法清理回放临时缓存。",
  deleteBlocked: "回放临时缓存仍被占用，请重试卸载。",
} as const;

const FRAMES = "frames";
const SEAL_SLICE = 512;
const CHECKPOINTS = "checkpoints";

export type ReplayProducerResult = ReplayFrame[] | { frames: ReplayFrame[]; catalogue?: ReplayCatalogueEntry[] };
export type ReplayProducer = (sink: ReplaySink) => Promise<ReplayProducerResult>;

export interface ReplayWindow {
  frames: ReplayFrame[];
  end: number;
}

export interface ReplayBuffer {
  readonly name: string;
  readonly catalogue: ReplayCatalogueEntry[];
  readonly focusCoordinates: [number, number] | null;
  readonly frameCount: number;
  readWindow(t: number, signal?: AbortSignal): Promise<ReplayWindow>;
  dispose(): Promise<void>;
}

interface Checkpoint {
  at: number;
  frames: ReplayFrame[];
}

// Frames and checkpoints are stored as JSON text beside their time: cloning
// one string is far cheaper for IndexedDB than cloning thousands of small
// feature objects, and reading a window is then one parse per frame.
interface StoredFrame {
  at: number;
  text: string;
}

interface StoredCheckpoint {
  at: number;
  frames: string;
}

const frameOf = (stored: StoredFrame): ReplayFrame => JSON.parse(stored.text) as ReplayFrame;
const framesOf = (stored: readonly StoredFrame[]): ReplayFrame[] => stored.map(frameOf);

const abortError = () => new DOMException("The replay load was aborted.", "AbortError");
const storeFailed = () => new QwrError(REPLAY_BUFFER_TEXTS.storeFailed);

function factory(): IDBFactory | null {
  return (globalThis as { indexedDB?: IDBFactory }).indexedDB ?? null;
}

function locks(): LockManager | null {
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  return nav && "locks" in nav && nav.locks ? nav.locks : null;
}

// The request's result once its transaction has finished, so that a closing
// connection never has a transaction left when the database is deleted.
function done<T, R = T>(
  db: IDBDatabase,
  storeName: string,
  ask: (store: IDBObjectStore) => IDBRequest<T>,
  map: (result: T) => R = (result) => result as unknown as R,
): Promise<R> {
  return new Promise<R>((resolve, reject) => {
    const transaction = db.transaction(storeName, "readonly");
    const request = ask(transaction.objectStore(storeName));
    let result: R;
    request.onsuccess = () => (result = map(request.result));
    transaction.oncomplete = () => resolve(result);
    transaction.onerror = () => reject(storeFailed());
    transaction.onabort = () => reject(storeFailed());
  });
}

function committed(transaction: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(storeFailed());
    transaction.onabort = () => reject(storeFailed());
  });
}

function openBuffer(name: string): Promise<IDBDatabase> {
  const idb = factory();
  if (!idb) return Promise.reject(new QwrError(REPLAY_BUFFER_TEXTS.unavailable));
  return new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = idb.open(name, 1);
    } catch {
      reject(new QwrError(REPLAY_BUFFER_TEXTS.unavailable));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      db.createObjectStore(FRAMES, { autoIncrement: true }).createIndex("at", "at");
      db.createObjectStore(CHECKPOINTS, { keyPath: "at" });
    };
    request.onerror = () => reject(new QwrError(REPLAY_BUFFER_TEXTS.unavailable));
    request.onblocked = () => reject(new QwrError(REPLAY_BUFFER_TEXTS.unavailable));
    request.onsuccess = () => resolve(request.result);
  });
}

function deleteDatabase(name: string): Promise<void> {
  const idb = factory();
  if (!idb) return Promise.resolve();
  return new Promise<void>((resolve, reject) => {
    const request = idb.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(new QwrError(REPLAY_BUFFER_TEXTS.deleteFailed));
    request.onblocked = () => reject(new QwrError(REPLAY_BUFFER_TEXTS.deleteBlocked));
  });
}

// Buffers whose page is gone: deleted while their lock is held here, so a
// live page (which holds its own lock) is never touched.
export async function deleteOrphanBuffers(own: string | null): Promise<string[]> {
  const idb = factory();
  const manager = locks();
  if (!idb || !manager || typeof idb.databases !== "function") return [];
  const deleted: string[] = [];
  for (const info of await idb.databases()) {
    const name = info.name;
    if (!name || name === own || !name.startsWith(REPLAY_BUFFER_DATABASE_PREFIX)) continue;
    await manager.request(name, { mode: "exclusive", ifAvailable: true }, async (lock) => {
      if (!lock) return;
      try {
        await deleteDatabase(name);
        deleted.push(name);
      } catch {
        // Left for the next replay.
      }
    });
  }
  return deleted;
}

// Holds the lock named `name` until `release` is called.
async function takeLease(name: string): Promise<() => void> {
  const manager = locks();
  if (!manager) return () => {};
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await new Promise<void>((granted, failed) => {
    manager.request(name, { mode: "exclusive" }, () => {
      granted();
      return held;
    }).catch(failed);
  });
  return release;
}

// ---------------------------------------------------------------- running state

const eventKey = (warning: ReplayWarning) => {
  const source = isRecord(warning.source) ? warning.source : {};
  return `${String(source.id ?? "")}:${String(warning.rawSourceLabel ?? "")}:${String(warning.sourceEventId ?? "")}`;
};

const isEnding = (warning: ReplayWarning) => warning.messageType === "cancel" || warning.messageType === "expire";

// Whether `next` may follow `previous` within one event.
export function warningMayFollow(previous: ReplayWarning | undefined, next: ReplayWarning): boolean {
  if (!previous) return true;
  if (Number(next.revision) < Number(previous.revision)) return false;
  if (isEnding(previous) && !isEnding(next)) return false;
  if ((previous.isFinal === true || previous.messageType === "cancel") && next.isFinal !== true && next.messageType !== "cancel") return false;
  return true;
}

class RunningState {
  private readonly stations = new Map<string, { at: number; feature: StationFeature }>();
  private readonly warnings = new Map<string, Extract<ReplayFrame, { kind: "warning" }>>();

  apply(frame: ReplayFrame): void {
    if (frame.kind === "warning") {
      const key = eventKey(frame.warning);
      if (warningMayFollow(this.warnings.get(key)?.warning, frame.warning)) this.warnings.set(key, frame);
      return;
    }
    for (const id of frame.removedStationIds ?? []) this.stations.delete(id);
    for (const feature of frame.features) this.stations.set(String(feature.id), { at: frame.at, feature });
  }

  checkpoint(at: number): Checkpoint {
    const byTime = new Map<number, StationFeature[]>();
    for (const { at: recorded, feature } of this.stations.values()) {
      const group = byTime.get(recorded);
      if (group) group.push(feature);
      else byTime.set(recorded, [feature]);
    }
    const frames: ReplayFrame[] = [...byTime].map(([recorded, features]) => ({ kind: "stations" as const, at: recorded, features }));
    frames.push(...this.warnings.values());
    frames.sort((a, b) => a.at - b.at);
    return { at, frames };
  }
}

// ---------------------------------------------------------------- the buffer

export interface BufferOptions {
  // The database's UUID (tests); random by default.
  uuid?: string;
}

export async function bufferReplay(producer: ReplayProducer, signal?: AbortSignal, options: BufferOptions = {}): Promise<ReplayBuffer> {
  signal?.throwIfAborted();
  const name = replayBufferDatabaseName(options.uuid ?? crypto.randomUUID());
  const release = await takeLease(name);
  void deleteOrphanBuffers(name).catch(() => {});

  let db: IDBDatabase | null = null;
  let disposing: Promise<void> | null = null;
  // Window reads still running: disposal waits for them before closing.
  const reading = new Set<Promise<unknown>>();
  const dispose = (): Promise<void> => {
    disposing ??= (async () => {
      try {
        await Promise.allSettled([...reading]);
        db?.close();
        await deleteDatabase(name);
      } finally {
        release();
      }
    })();
    return disposing;
  };
  const onAbort = () => void dispose().catch(() => {});
  signal?.addEventListener("abort", onAbort, { once: true });

  try {
    db = await openBuffer(name);
    if (disposing || signal?.aborted) throw abortError();
    const opened = db;

    let pending: ReplayFrame[] = [];
    let frameCount = 0;
    let focus: { at: number; coordinates: [number, number] } | null = null;
    const write = async (frames: ReplayFrame[]) => {
      if (disposing) throw abortError();
      const transaction = opened.transaction(FRAMES, "readwrite");
      const store = transaction.objectStore(FRAMES);
      for (const frame of frames) store.add({ at: frame.at, text: JSON.stringify(frame) } satisfies StoredFrame);
      await committed(transaction);
      frameCount += frames.length;
    };
    const append = async (frames: readonly ReplayFrame[], final: boolean) => {
      for (const frame of frames) {
        if (frame.kind === "stations" && frame.features.length > 0 && (!focus || frame.at < focus.at)) {
          const [longitude, latitude] = frame.features[0]!.geometry.coordinates as [number, number];
          focus = { at: frame.at, coordinates: [longitude, latitude] };
        }
        pending.push(frame);
      }
      while (pending.length >= FRAMES_PER_TRANSACTION || (final && pending.length > 0)) {
        const chunk = pending.slice(0, FRAMES_PER_TRANSACTION);
        pending = pending.slice(chunk.length);
        await write(chunk);
      }
    };

    const result = await producer(async (batch) => {
      signal?.throwIfAborted();
      await append(batch, false);
    });
    signal?.throwIfAborted();
    const rest = Array.isArray(result) ? result : result.frames;
    const catalogue = Array.isArray(result) ? [] : (result.catalogue ?? []);
    await append(rest, true);
    await seal(opened, signal);

    const readWindow = (t: number, windowSignal?: AbortSignal): Promise<ReplayWindow> => {
      const read = readFrames(t, windowSignal);
      reading.add(read);
      void read.finally(() => reading.delete(read)).catch(() => {});
      return read;
    };
    const readFrames = async (t: number, windowSignal?: AbortSignal): Promise<ReplayWindow> => {
      windowSignal?.throwIfAborted();
      if (disposing) throw abortError();
      const end = t + REPLAY_WINDOW_MS;
      const checkpoint = await done(
        opened,
        CHECKPOINTS,
        (store) => store.openCursor(IDBKeyRange.upperBound(t), "prev"),
        (cursor) => {
          const stored = cursor?.value as StoredCheckpoint | undefined;
          return stored ? { at: stored.at, frames: JSON.parse(stored.frames) as ReplayFrame[] } : null;
        },
      );
      const range = checkpoint ? IDBKeyRange.bound(checkpoint.at, end, true, false) : IDBKeyRange.upperBound(end);
      const after = framesOf((await done(opened, FRAMES, (store) => store.index("at").getAll(range))) as StoredFrame[]);
      windowSignal?.throwIfAborted();
      return { frames: checkpoint ? [...checkpoint.frames, ...after] : after, end };
    };

    signal?.removeEventListener("abort", onAbort);
    const focusCoordinates = (focus as { coordinates: [number, number] } | null)?.coordinates ?? null;
    return { name, catalogue, focusCoordinates, frameCount, readWindow, dispose };
  } catch (reason) {
    signal?.removeEventListener("abort", onAbort);
    await dispose().catch(() => {});
    if (signal?.aborted) throw signal.reason ?? abortError();
    throw reason;
  }
}

// Walks the stored frames by time and writes the checkpoints.
async function seal(db: IDBDatabase, signal?: AbortSignal): Promise<void> {
  const state = new RunningState();
  const checkpoints: Checkpoint[] = [];
  let current: number | null = null;
  let lastCheckpoint: number | null = null;
  // Read in slices by time so only one slice is in memory.
  let from: IDBKeyRange | undefined;
  for (;;) {
    signal?.throwIfAborted();
    const slice = framesOf((await done(db, FRAMES, (store) => store.index("at").getAll(from, SEAL_SLICE))) as StoredFrame[]);
    if (slice.length === 0) break;
    // A slice may end inside one time: keep reading that time to the end.
    const lastAt = slice[slice.length - 1]!.at;
    const whole = slice.length < SEAL_SLICE ? slice : [...slice.filter((frame) => frame.at < lastAt), ...framesOf((await done(db, FRAMES, (store) => store.index("at").getAll(IDBKeyRange.only(lastAt)))) as StoredFrame[])];
    for (const frame of whole) {
      if (current !== null && frame.at > current) {
        lastCheckpoint ??= current;
        if (current - lastCheckpoint >= CHECKPOINT_GAP_MS) {
          checkpoints.push(state.checkpoint(current));
          lastCheckpoint = current;
        }
      }
      state.apply(frame);
      current = frame.at;
    }
    from = IDBKeyRange.lowerBound(lastAt, true);
    if (checkpoints.length > 0) await writeCheckpoints(db, checkpoints.splice(0));
  }
  if (current !== null) checkpoints.push(state.checkpoint(current));
  await writeCheckpoints(db, checkpoints);
}

async function writeCheckpoints(db: IDBDatabase, checkpoints: readonly Checkpoint[]): Promise<void> {
  if (checkpoints.length === 0) return;
  const transaction = db.transaction(CHECKPOINTS, "readwrite");
  const store = transaction.objectStore(CHECKPOINTS);
  for (const checkpoint of checkpoints) store.put({ at: checkpoint.at, frames: JSON.stringify(checkpoint.frames) } satisfies StoredCheckpoint);
  await committed(transaction);
}
