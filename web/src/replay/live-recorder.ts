// The main window's recording of the last 24 hours it received (Wolfx early
// warnings and observation-map station changes), so that a recent earthquake
// can be replayed from what this installation saw.
//
// Contract:
// - Appends are synchronous and cheap: a record goes into the memory window
//   (at most 8 MiB of record text, at most 24 h) and the write backlog (at
//   most 8 MiB; dropping its oldest record sets the issue WRITE_SLOW). A write
//   runs 1,000 ms after the first append that found none scheduled.
// - One writer at a time; `flush` answers the running one (starting it when
//   the backlog waits) and never rejects. A failed write puts its records back
//   in front of the backlog (within the same 8 MiB bound) and its metadata
//   back in the queue, so they are stored on the next write.
// - Pruning at most every 30,000 ms: chunks that ended more than 24 h ago,
//   and the oldest while the stored total is above 128 MiB.
// - `read` answers replay frames sorted by time (stable), never fails except
//   by an abort (the signal's reason); a part it could not read sets the issue
//   READ_FAILED and the rest is answered.
// - `issue` is the newest user-visible problem, or null; a successful write
//   clears a save or open problem unless records were dropped since.
// Single page thread; the database is opened on the first write or read and
// reopened after another window's version change closed it.

import type { StationFeature } from "@/map/station-lists";
import type { WarningRevision } from "@/eew/warning-types";
import { translateText, type TextKey } from "@/i18n/text-tables";
import type { ReplayRetention } from "@/platform/contracts";
import type { ReplayFrame } from "./qwr-replay";
import {
  frameOf,
  isLiveRecord,
  isRecordedStation,
  isRecordedWarning,
  metadataOf,
  ReadingTimeCheck,
  recordBytes,
  sampleOf,
  refillSample,
  sampleUnchanged,
  warningAt,
  warningKey,
  type LiveRecord,
  type StationSample,
} from "./live-recording";
import { openRecordingDatabase, pruneChunks, readChunks, readMetadata, RecordingStoreError, RECORDING_DATABASE, writeChunk, type StoredChunk } from "./live-recording-store";
import { RecordQueue, type QueuedRecord } from "./record-queue";
import { systemTimers } from "@/platform/timers";

export const RETENTION_MS = 86_400_000;
export const MEMORY_LIMIT_BYTES = 8 * 1024 * 1024;
export const BACKLOG_LIMIT_BYTES = 8 * 1024 * 1024;
export const STORED_LIMIT_BYTES = 128 * 1024 * 1024;
export const WRITE_DELAY_MS = 1_000;
export const PRUNE_INTERVAL_MS = 30_000;
// Bounds on what outside feeds can make the recorder remember.
export const MAX_STATIONS = 100_000;
export const MAX_WARNING_KEYS = 100_000;
const DECODE_TOGETHER = 8;

export const RECORDER_ISSUES = {
  writeSlow: "replayRecorder.writeSlow",
  saveFailed: "replayRecorder.saveFailed",
  memoryOnly: "replayRecorder.memoryOnly",
  cannotStore: "replayRecorder.cannotStore",
  readFailed: "replayRecorder.readFailed",
} as const satisfies Record<string, TextKey>;

type IssueKey = (typeof RECORDER_ISSUES)[keyof typeof RECORDER_ISSUES];

export interface RecorderTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface LiveRecorderOptions {
  // The database factory; null records in memory only. The page's by default.
  indexedDB?: IDBFactory | null;
  databaseName?: string;
  // The clock records are pruned and forgotten by (the recording times' clock).
  now?: () => number;
  timers?: RecorderTimers;
  // The run's id in every `recordId` (a random UUID by default).
  runId?: string;
  // Whether chunk bodies are gzip-compressed (where the page can).
  compress?: boolean;
}

const abortError = () => new DOMException("The history read was aborted.", "AbortError");

function pageFactory(): IDBFactory | null {
  return (globalThis as { indexedDB?: IDBFactory }).indexedDB ?? null;
}

const canCompress = () => typeof CompressionStream === "function" && typeof DecompressionStream === "function";

async function gzipBlob(text: string): Promise<Blob> {
  return new Response(new Blob([text]).stream().pipeThrough(new CompressionStream("gzip"))).blob();
}

async function chunkText(chunk: StoredChunk): Promise<string> {
  if (!chunk.gzip) return chunk.body.text();
  return new Response(chunk.body.stream().pipeThrough(new DecompressionStream("gzip"))).text();
}

export class LiveReplayRecorder {
  private readonly factory: IDBFactory | null;
  private readonly databaseName: string;
  private readonly now: () => number;
  private readonly timers: RecorderTimers;
  private readonly runId: string;
  private readonly compress: boolean;

  private sequence = 0;
  private readonly memory = new RecordQueue();
  private readonly backlog = new RecordQueue();
  private writingBytes = 0;
  private readonly warningKeys = new Map<string, number>();
  private readonly lastSamples = new Map<string, StationSample>();
  // The samples already in the running `recordStations` call's record.
  private readonly refilled = new Set<StationSample>();
  // Every station's metadata seen in this run, and those not yet written.
  private readonly metadata = new Map<string, StationFeature>();
  private readonly pendingMetadata = new Map<string, StationFeature>();
  // The chunks this run wrote whose records the memory window may still
  // hold, by id, with the first and last sequence number in each (in writing
  // order, dropped once memory has let go of their records).
  private readonly chunkSequences = new Map<number, { first: number; last: number }>();

  private timer: unknown = null;
  private writer: Promise<void> | null = null;
  private db: IDBDatabase | null = null;
  private lastPrune: number | null = null;
  private issueKey: IssueKey | null = null;
  // Records were dropped unwritten: a later good write does not clear that.
  private dropped = false;

  constructor(options: LiveRecorderOptions = {}) {
    this.factory = options.indexedDB === undefined ? pageFactory() : options.indexedDB;
    this.databaseName = options.databaseName ?? RECORDING_DATABASE;
    this.now = options.now ?? (() => Date.now());
    this.timers = options.timers ?? systemTimers;
    this.runId = options.runId ?? crypto.randomUUID();
    this.compress = options.compress ?? canCompress();
  }

  // ---------------------------------------------------------------- recording

  recordWarning(warning: WarningRevision): void {
    if (!warning || !isRecordedWarning(warning)) return;
    const at = warningAt(warning);
    if (at === null) return;
    const key = warningKey(warning);
    if (this.warningKeys.has(key)) return;
    for (const [old, recorded] of this.warningKeys) {
      if (recorded >= at - RETENTION_MS && this.warningKeys.size < MAX_WARNING_KEYS) break;
      this.warningKeys.delete(old);
    }
    this.warningKeys.set(key, at);
    this.append({ kind: "warning", at, warning, recordId: this.nextRecordId() });
  }

  recordStations(features: readonly StationFeature[], now: number): void {
    if (!Number.isFinite(now)) return;
    const samples: StationSample[] = [];
    const times = new ReadingTimeCheck();
    for (const feature of features) {
      if (!isRecordedStation(feature)) continue;
      const id = String(feature.id);
      const last = this.lastSamples.get(id);
      // An unchanged sample carries the reading times that were found valid
      // when it was recorded: only changed stations need the time check.
      if (last ? sampleUnchanged(last, feature) : this.lastSamples.size >= MAX_STATIONS) continue;
      if (!times.valid(feature.properties)) continue;
      // A station's last sample takes its new readings in place: the record is
      // serialised before this call returns, and no sample is left behind for
      // the collector each time a station changes. A station listed twice in
      // one call gets a second array, as its first readings are in this record.
      let sample: StationSample;
      if (last && !this.refilled.has(last)) {
        refillSample(last, feature);
        sample = last;
      } else {
        sample = sampleOf(feature);
        this.lastSamples.set(id, sample);
      }
      this.refilled.add(sample);
      if (!this.metadata.has(id)) {
        const metadata = metadataOf(feature);
        this.metadata.set(id, metadata);
        this.pendingMetadata.set(id, metadata);
      }
      samples.push(sample);
    }
    this.refilled.clear();
    if (samples.length > 0) this.append({ kind: "stations", at: now, samples, recordId: this.nextRecordId() });
  }

  private nextRecordId(): string {
    this.sequence += 1;
    return `${this.runId}:${this.sequence}`;
  }

  private append(record: LiveRecord): void {
    const text = JSON.stringify(record);
    const entry: QueuedRecord = { at: record.at, recordId: record.recordId, text, bytes: recordBytes(text) };
    this.memory.push(entry);
    for (let oldest = this.memory.oldest; oldest; oldest = this.memory.oldest) {
      if (this.memory.bytes <= MEMORY_LIMIT_BYTES && oldest.at >= record.at - RETENTION_MS) break;
      this.memory.shift();
    }
    this.backlog.push(entry);
    this.trimBacklog();
    this.scheduleWrite();
  }

  private trimBacklog(): void {
    if (this.backlog.bytes <= BACKLOG_LIMIT_BYTES) return;
    while (this.backlog.bytes > BACKLOG_LIMIT_BYTES) this.backlog.shift();
    this.dropped = true;
    this.setIssue(RECORDER_ISSUES.writeSlow);
  }

  private scheduleWrite(): void {
    if (this.timer !== null) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, WRITE_DELAY_MS);
  }

  // ---------------------------------------------------------------- writing

  flush(): Promise<void> {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
    if (!this.writer) {
      const writer: Promise<void> = this.writeAll()
        .catch(() => {})
        .finally(() => {
          if (this.writer === writer) this.writer = null;
        });
      this.writer = writer;
    }
    return this.writer;
  }

  private async writeAll(): Promise<void> {
    if (!this.factory) {
      // Nowhere to write: the memory window is all there is.
      this.backlog.takeAll();
      this.pendingMetadata.clear();
      this.setIssue(RECORDER_ISSUES.memoryOnly);
      return;
    }
    while (this.backlog.size > 0) {
      const db = await this.database();
      if (!db) return;
      if (!(await this.writeBatch(db))) return;
    }
    const db = this.db;
    if (db) await this.prune(db);
    // Appended while the prune ran, after the timer had handed over to this writer.
    if (this.backlog.size > 0) this.scheduleWrite();
  }

  // Writes the whole backlog as one chunk; false when it failed (and was put back).
  private async writeBatch(db: IDBDatabase): Promise<boolean> {
    const batch = this.backlog.takeAll();
    const metadata = [...this.pendingMetadata.values()];
    this.pendingMetadata.clear();
    this.writingBytes = batch.reduce((sum, record) => sum + record.bytes, 0);
    try {
      const id = await writeChunk(db, await this.chunkOf(batch), metadata);
      this.noteChunk(id, batch);
      if (this.issueKey === RECORDER_ISSUES.saveFailed || this.issueKey === RECORDER_ISSUES.cannotStore) this.setIssue(this.dropped ? RECORDER_ISSUES.writeSlow : null);
      return true;
    } catch {
      this.putBack(batch, metadata);
      this.setIssue(RECORDER_ISSUES.saveFailed);
      return false;
    } finally {
      this.writingBytes = 0;
    }
  }

  // Memory holds every record numbered from here to this.sequence: each
  // enters it in order and leaves it from the front (a number whose record
  // could not be made only lowers its size, so this errs late, never early).
  private memoryFirstSequence(): number {
    return this.sequence - this.memory.size + 1;
  }

  private noteChunk(id: number, batch: readonly QueuedRecord[]): void {
    let first = Infinity;
    let last = -Infinity;
    const prefix = `${this.runId}:`;
    for (const record of batch) {
      const sequence = record.recordId.startsWith(prefix) ? Number(record.recordId.slice(prefix.length)) : NaN;
      if (!Number.isSafeInteger(sequence)) return;
      first = Math.min(first, sequence);
      last = Math.max(last, sequence);
    }
    if (first > last) return;
    this.chunkSequences.set(id, { first, last });
    const keep = this.memoryFirstSequence();
    for (const [old, span] of this.chunkSequences) {
      if (span.first >= keep) break;
      this.chunkSequences.delete(old);
    }
  }

  private async chunkOf(batch: readonly QueuedRecord[]): Promise<StoredChunk> {
    let start = Infinity;
    let end = -Infinity;
    for (const record of batch) {
      start = Math.min(start, record.at);
      end = Math.max(end, record.at);
    }
    const text = `[${batch.map((record) => record.text).join(",")}]`;
    let body: Blob | null = null;
    if (this.compress) body = await gzipBlob(text).catch(() => null);
    const gzip = body !== null;
    body ??= new Blob([text], { type: "application/json" });
    return { start, end, bytes: body.size, gzip, body };
  }

  // A failed batch goes back in front of what came since, still within the
  // backlog's bound; its metadata goes back unless newer metadata replaced it.
  private putBack(batch: readonly QueuedRecord[], metadata: readonly StationFeature[]): void {
    this.backlog.putBack(batch);
    this.trimBacklog();
    for (const feature of metadata) {
      const id = String(feature.properties.id);
      if (!this.pendingMetadata.has(id)) this.pendingMetadata.set(id, feature);
    }
  }

  private async database(): Promise<IDBDatabase | null> {
    if (this.db) return this.db;
    try {
      const db = await openRecordingDatabase(this.factory!, this.databaseName);
      db.onversionchange = () => {
        db.close();
        if (this.db === db) this.db = null;
      };
      db.onclose = () => {
        if (this.db === db) this.db = null;
      };
      this.db = db;
      if (this.issueKey === RECORDER_ISSUES.cannotStore) this.setIssue(this.dropped ? RECORDER_ISSUES.writeSlow : null);
      return db;
    } catch {
      // Blocked by another window or not openable: the records wait in the backlog.
      this.setIssue(RECORDER_ISSUES.cannotStore);
      return null;
    }
  }

  private async prune(db: IDBDatabase): Promise<void> {
    const now = this.now();
    if (this.lastPrune !== null && now - this.lastPrune < PRUNE_INTERVAL_MS) return;
    this.lastPrune = now;
    await pruneChunks(db, now - RETENTION_MS, STORED_LIMIT_BYTES).catch(() => 0);
  }

  // ---------------------------------------------------------------- reading

  async read(from: number, to: number, signal?: AbortSignal): Promise<ReplayFrame[]> {
    if (!Number.isFinite(from) || !Number.isFinite(to) || from > to) return [];
    const check = () => {
      if (signal?.aborted) throw signal.reason ?? abortError();
    };
    check();
    await this.flush();
    check();
    const metadata = new Map<string, StationFeature>();
    const records: LiveRecord[] = [];
    const found = new Set<string>();
    let incomplete = false;
    const inside = (at: number) => at >= from && at <= to;

    const db = this.factory ? await this.database() : null;
    check();
    // The memory window as it is now; a chunk all of whose records it holds
    // is not read back from storage.
    const held = [...this.memory];
    const heldFirst = this.sequence - held.length + 1;
    const heldLast = this.sequence;
    const inMemory = (id: number) => {
      const span = this.chunkSequences.get(id);
      return span !== undefined && span.first >= heldFirst && span.last <= heldLast;
    };
    if (db) {
      try {
        for (const feature of await readMetadata(db)) if (feature?.properties) metadata.set(String(feature.properties.id), feature);
        check();
        const chunks = await readChunks(db, from, to, inMemory);
        // Decompressed a few at a time: the streams overlap, the order is kept.
        for (let first = 0; first < chunks.length; first += DECODE_TOGETHER) {
          check();
          const texts = await Promise.allSettled(chunks.slice(first, first + DECODE_TOGETHER).map(chunkText));
          check();
          for (const text of texts) {
            try {
              if (text.status === "rejected") throw text.reason;
              const parsed: unknown = JSON.parse(text.value);
              if (!Array.isArray(parsed)) throw new Error("chunk is not a list");
              for (const record of parsed) {
                if (!isLiveRecord(record) || !inside(record.at) || found.has(record.recordId)) continue;
                found.add(record.recordId);
                records.push(record);
              }
            } catch {
              incomplete = true;
            }
          }
        }
      } catch (reason) {
        check();
        if (!(reason instanceof RecordingStoreError)) throw reason;
        incomplete = true;
      }
    }
    // This run's metadata is the newest.
    for (const [id, feature] of this.metadata) metadata.set(id, feature);
    // What memory held when the chunks were chosen, then what came since.
    const current = [...this.memory];
    const later = current.slice(Math.max(0, heldLast + 1 - (this.sequence - current.length + 1)));
    for (const entry of held.concat(later)) {
      if (!inside(entry.at) || found.has(entry.recordId)) continue;
      found.add(entry.recordId);
      records.push(JSON.parse(entry.text) as LiveRecord);
    }
    check();
    if (incomplete) this.setIssue(RECORDER_ISSUES.readFailed);

    const frames: ReplayFrame[] = [];
    for (const record of records) {
      const frame = frameOf(record, metadata);
      if (frame) frames.push(frame);
    }
    return frames.sort((a, b) => a.at - b.at);
  }

  // ---------------------------------------------------------------- state

  diagnostics(): ReplayRetention {
    return {
      memoryBytes: this.memory.bytes,
      pendingBytes: this.backlog.bytes,
      writingBytes: this.writingBytes,
      pendingFrames: this.backlog.size,
      stations: this.metadata.size,
    };
  }

  get issue(): string | null {
    return this.issueKey ? translateText(this.issueKey) : null;
  }

  private setIssue(key: IssueKey | null): void {
    this.issueKey = key;
  }

  // Stops a scheduled write and closes the database (tests; the page's recorder lives for the run).
  async close(): Promise<void> {
    await this.flush();
    this.db?.close();
    this.db = null;
  }
}
