// The live recording's database: chunks of records, station metadata, an
// index of the chunks by end time and the total of stored bytes.
//
// Contract:
// - Database "quorvel-earthquake-replay", version 2. Stores: "chunks"
//   (auto-increment `id`, index "end"), "metadata" (key `properties.id`),
//   "chunk-index" (key `id`, index "end"; {id, start, end, bytes}) and "stats"
//   (key "bytes": the stored chunk bytes). Opening a version 1 database creates
//   what is missing and builds the index and the total from its chunks.
// - `openRecordingDatabase` rejects with a RecordingStoreError: "blocked" when
//   another window keeps an older version open, "failed" otherwise.
// - Every other call rejects with a RecordingStoreError "failed" when its
//   transaction fails or aborts; a call either commits whole or not at all.

import type { StationFeature } from "@/map/station-lists";
import { INDEXED_DB } from "@/platform/storage-inventory";

export const RECORDING_DATABASE = INDEXED_DB.earthquakeReplay.name;
const RECORDING_DATABASE_VERSION = 2;

const CHUNKS = "chunks";
const METADATA = "metadata";
const CHUNK_INDEX = "chunk-index";
const STATS = "stats";
const BYTES_KEY = "bytes";
const END = "end";
const WRITE_STORES = [CHUNKS, METADATA, CHUNK_INDEX, STATS];

export interface StoredChunk {
  start: number;
  end: number;
  bytes: number;
  gzip: boolean;
  body: Blob;
}

interface ChunkIndexEntry {
  id: number;
  start: number;
  end: number;
  bytes: number;
}

export class RecordingStoreError extends Error {
  constructor(readonly reason: "blocked" | "failed") {
    super(`live recording database ${reason}`);
    this.name = "RecordingStoreError";
  }
}

const failed = () => new RecordingStoreError("failed");

function committed(transaction: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(failed());
    transaction.onabort = () => reject(failed());
  });
}

// Runs `work` in one transaction and answers what it left in `result` once
// the transaction committed. A throw inside aborts the transaction.
async function inTransaction<T>(db: IDBDatabase, stores: string[], mode: IDBTransactionMode, work: (transaction: IDBTransaction, answer: (value: T) => void) => void): Promise<T> {
  let transaction: IDBTransaction;
  try {
    transaction = db.transaction(stores, mode);
  } catch {
    throw failed();
  }
  const done = committed(transaction);
  let result: T | undefined;
  try {
    work(transaction, (value) => (result = value));
  } catch {
    try {
      transaction.abort();
    } catch {
      // Already finished.
    }
  }
  await done;
  return result as T;
}

const numberOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

// Version 1 kept chunks and metadata only: builds the index and the total.
function upgrade(db: IDBDatabase, transaction: IDBTransaction): void {
  const chunks = db.objectStoreNames.contains(CHUNKS) ? transaction.objectStore(CHUNKS) : db.createObjectStore(CHUNKS, { keyPath: "id", autoIncrement: true });
  if (!chunks.indexNames.contains(END)) chunks.createIndex(END, END);
  if (!db.objectStoreNames.contains(METADATA)) db.createObjectStore(METADATA, { keyPath: "properties.id" });
  const hadIndex = db.objectStoreNames.contains(CHUNK_INDEX);
  const index = hadIndex ? transaction.objectStore(CHUNK_INDEX) : db.createObjectStore(CHUNK_INDEX, { keyPath: "id" });
  if (!index.indexNames.contains(END)) index.createIndex(END, END);
  const stats = db.objectStoreNames.contains(STATS) ? transaction.objectStore(STATS) : db.createObjectStore(STATS);
  if (hadIndex) return;
  let total = 0;
  const walk = chunks.openCursor();
  walk.onsuccess = () => {
    const cursor = walk.result;
    if (!cursor) {
      stats.put(total, BYTES_KEY);
      return;
    }
    const chunk = cursor.value as Partial<StoredChunk>;
    const bytes = numberOr(chunk.bytes, chunk.body instanceof Blob ? chunk.body.size : 0);
    const id = cursor.primaryKey as number;
    index.put({ id, start: numberOr(chunk.start, 0), end: numberOr(chunk.end, 0), bytes } satisfies ChunkIndexEntry);
    total += bytes;
    cursor.continue();
  };
}

export function openRecordingDatabase(factory: IDBFactory, name: string = RECORDING_DATABASE): Promise<IDBDatabase> {
  return new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(name, RECORDING_DATABASE_VERSION);
    } catch {
      reject(failed());
      return;
    }
    request.onupgradeneeded = () => {
      try {
        upgrade(request.result, request.transaction!);
      } catch {
        request.transaction?.abort();
      }
    };
    // A blocked open may still succeed once the other window lets go: that
    // late connection is closed, the next write opens again.
    let settled = false;
    request.onblocked = () => {
      settled = true;
      reject(new RecordingStoreError("blocked"));
    };
    request.onerror = () => {
      settled = true;
      reject(failed());
    };
    request.onsuccess = () => {
      if (settled) request.result.close();
      else resolve(request.result);
      settled = true;
    };
  });
}

// Adds the chunk, its index entry and its bytes, and puts the metadata: all
// or nothing. Answers the chunk's id.
export function writeChunk(db: IDBDatabase, chunk: StoredChunk, metadata: readonly StationFeature[]): Promise<number> {
  return inTransaction<number>(db, WRITE_STORES, "readwrite", (transaction, answer) => {
    const added = transaction.objectStore(CHUNKS).add(chunk);
    added.onsuccess = () => {
      const entry: ChunkIndexEntry = { id: added.result as number, start: chunk.start, end: chunk.end, bytes: chunk.bytes };
      transaction.objectStore(CHUNK_INDEX).put(entry);
      answer(entry.id);
    };
    const stats = transaction.objectStore(STATS);
    const total = stats.get(BYTES_KEY);
    total.onsuccess = () => stats.put(numberOr(total.result, 0) + chunk.bytes, BYTES_KEY);
    const store = transaction.objectStore(METADATA);
    for (const feature of metadata) store.put(feature);
  });
}

// Deletes chunks by ascending end while one ended before `endedBefore` or the
// total is above `maxBytes`. Answers the number deleted.
export function pruneChunks(db: IDBDatabase, endedBefore: number, maxBytes: number): Promise<number> {
  return inTransaction<number>(db, [CHUNKS, CHUNK_INDEX, STATS], "readwrite", (transaction, answer) => {
    const chunks = transaction.objectStore(CHUNKS);
    const stats = transaction.objectStore(STATS);
    const totalRequest = stats.get(BYTES_KEY);
    totalRequest.onsuccess = () => {
      let total = numberOr(totalRequest.result, 0);
      let deleted = 0;
      const walk = transaction.objectStore(CHUNK_INDEX).index(END).openCursor();
      walk.onsuccess = () => {
        const cursor = walk.result;
        const entry = cursor?.value as ChunkIndexEntry | undefined;
        if (cursor && entry && (entry.end < endedBefore || total > maxBytes)) {
          chunks.delete(entry.id);
          cursor.delete();
          total = Math.max(0, total - numberOr(entry.bytes, 0));
          deleted += 1;
          cursor.continue();
          return;
        }
        if (deleted > 0) stats.put(total, BYTES_KEY);
        answer(deleted);
      };
    };
  });
}

export function storedBytes(db: IDBDatabase): Promise<number> {
  return inTransaction<number>(db, [STATS], "readonly", (transaction, answer) => {
    const request = transaction.objectStore(STATS).get(BYTES_KEY);
    request.onsuccess = () => answer(numberOr(request.result, 0));
  });
}

export function readMetadata(db: IDBDatabase): Promise<StationFeature[]> {
  return inTransaction<StationFeature[]>(db, [METADATA], "readonly", (transaction, answer) => {
    const request = transaction.objectStore(METADATA).getAll();
    request.onsuccess = () => answer(request.result as StationFeature[]);
  });
}

// Chunk ids are handed out in writing order, so the chunks of a span mostly
// sit side by side: one getAll over their key range answers them in one
// request unless the range holds many more than are wanted.
const SPARSE_RANGE_FACTOR = 2;

// The chunks whose span meets [from, to], in ascending order of end, less
// those `skip` names (chunks whose records the caller holds already).
export function readChunks(db: IDBDatabase, from: number, to: number, skip?: (id: number) => boolean): Promise<StoredChunk[]> {
  return inTransaction<StoredChunk[]>(db, [CHUNKS, CHUNK_INDEX], "readonly", (transaction, answer) => {
    const entries = transaction.objectStore(CHUNK_INDEX).index(END).getAll(IDBKeyRange.lowerBound(from));
    entries.onsuccess = () => {
      const wanted = (entries.result as ChunkIndexEntry[]).filter((entry) => entry.start <= to && !skip?.(entry.id));
      if (wanted.length === 0) {
        answer([]);
        return;
      }
      const chunks = transaction.objectStore(CHUNKS);
      let low = Infinity;
      let high = -Infinity;
      for (const { id } of wanted) {
        // Any other key (not written by this program) is fetched on its own.
        if (typeof id !== "number") high = Infinity;
        low = Math.min(low, id);
        high = Math.max(high, id);
      }
      if (Number.isFinite(low) && Number.isFinite(high) && high - low + 1 <= SPARSE_RANGE_FACTOR * wanted.length + 16) {
        // Keys and values of one range come in the same (key) order.
        const range = IDBKeyRange.bound(low, high);
        const keys = chunks.getAllKeys(range);
        const request = chunks.getAll(range);
        request.onsuccess = () => {
          const values = request.result as StoredChunk[];
          const byId = new Map<IDBValidKey, StoredChunk>();
          keys.result.forEach((key, i) => byId.set(key, values[i]!));
          const found: StoredChunk[] = [];
          for (const entry of wanted) {
            const chunk = byId.get(entry.id);
            if (chunk !== undefined) found.push(chunk);
          }
          answer(found);
        };
        return;
      }
      let left = wanted.length;
      const slots: (StoredChunk | undefined)[] = new Array(wanted.length);
      wanted.forEach((entry, i) => {
        const request = chunks.get(entry.id);
        request.onsuccess = () => {
          slots[i] = request.result as StoredChunk | undefined;
          left -= 1;
          if (left === 0) answer(slots.filter((chunk): chunk is StoredChunk => chunk !== undefined));
        };
      });
    };
  });
}
