// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { StationFeature } from "@/map/station-lists";
import type { WarningRevision } from "@/eew/warning-types";
import { BACKLOG_LIMIT_BYTES, LiveReplayRecorder, MEMORY_LIMIT_BYTES, RETENTION_MS, WRITE_DELAY_MS, type RecorderTimers } from "./live-recorder";
import { metadataOf, sampleOf, SAMPLE_FIELDS } from "./live-recording";
import { RecordQueue } from "./record-queue";

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);
const iso = (ms: number) => new Date(ms).toISOString();

// Timers run by the test: `fire` runs what is due.
class ManualTimers implements RecorderTimers {
  private next = 1;
  readonly pending = new Map<number, { callback: () => void; ms: number }>();
  setTimeout(callback: () => void, ms: number): number {
    const handle = this.next++;
    this.pending.set(handle, { callback, ms });
    return handle;
  }
  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  fire(): void {
    const due = [...this.pending.values()];
    this.pending.clear();
    for (const { callback } of due) callback();
  }
}

// A factory whose open never answers: a database that never lets the writer in.
const stalledFactory = { open: () => ({}) as IDBOpenDBRequest } as unknown as IDBFactory;

function recorder(factory: IDBFactory | null = null, timers = new ManualTimers()) {
  return { recorder: new LiveReplayRecorder({ indexedDB: factory, timers, runId: "run-1", now: () => T0, compress: false }), timers };
}

function station(id: string, values: Record<string, unknown> = {}, extra: Record<string, unknown> = {}): StationFeature {
  return {
    type: "Feature",
    id,
    geometry: { type: "Point", coordinates: [139.7, 35.6] },
    properties: { id, hazard: "station", title: `Station ${id}`, stationNetwork: "K-NET", updatedAt: iso(T0), pgaGal: 1.5, intensity: "0.4", hasData: true, ...values, ...extra },
  };
}

function warning(values: Partial<WarningRevision> = {}): WarningRevision {
  return {
    source: { id: "wolfx-jma-eew", name: "Wolfx JMA EEW" },
    sourceEventId: "20261215170000",
    revision: 1,
    messageType: "new",
    issuedAt: iso(T0 + 2_000),
    receivedAt: iso(T0 + 3_000),
    processedAt: iso(T0 + 3_000),
    severity: "moderate",
    isTest: false,
    isFinal: false,
    rawSourceLabel: "JMA",
    epicenter: "千叶县东方冲",
    latitude: 35.2,
    longitude: 140.9,
    depthKm: 40,
    magnitude: 5.1,
    maximumIntensity: "4",
    intensityScale: "jma",
    calculationMethod: "normal",
    ...values,
  } as WarningRevision;
}

describe("station samples", () => {
  it("keep the 23 changing properties in order, null where absent; the metadata keeps the rest", () => {
    const values = Object.fromEntries(SAMPLE_FIELDS.map((field, i) => [field, i % 3 === 0 ? `v${i}` : i % 3 === 1 ? i : true]));
    delete values.maxPgaGal;
    const feature = station("K1", values, { acceleration: "1.500 gal", stationMacroIcon: "macro-1", kind: "intensity-station" });
    expect(SAMPLE_FIELDS).toHaveLength(23);
    expect(JSON.stringify(sampleOf(feature))).toBe(
      '["K1","v0",1,true,"v3",4,true,"v6",7,true,"v9",null,true,"v12",13,true,"v15",16,true,"v18",19,true,"v21",22]',
    );
    expect(JSON.stringify(metadataOf(feature))).toBe(
      '{"type":"Feature","id":"K1","geometry":{"type":"Point","coordinates":[139.7,35.6]},"properties":{"id":"K1","hazard":"station","title":"Station K1","stationNetwork":"K-NET","kind":"intensity-station"}}',
    );
  });

  it("a NaN, an object or an absent value is stored as null", () => {
    const sample = sampleOf(station("K1", { pgaGal: Number.NaN, intensity: { text: "1" }, hasData: undefined }));
    expect(sample[1 + SAMPLE_FIELDS.indexOf("pgaGal")]).toBeNull();
    expect(sample[1 + SAMPLE_FIELDS.indexOf("intensity")]).toBeNull();
    expect(sample[1 + SAMPLE_FIELDS.indexOf("hasData")]).toBeNull();
  });
});

describe("recording stations", () => {
  it.each([
    ["a test station", station("A", {}, { isTest: true }), 0],
    ["a custom station", station("A", {}, { customData: true }), 0],
    ["another hazard", station("A", {}, { hazard: "tsunami" }), 0],
    ["no valid reading time", station("A", { updatedAt: "soon" }), 0],
    ["only a PGA time", station("A", { updatedAt: "", pgaUpdatedAt: iso(T0) }), 1],
    ["a live station", station("A"), 1],
  ])("%s", (_name, feature, samples) => {
    const { recorder: live } = recorder();
    live.recordStations([feature], T0);
    expect(live.diagnostics().pendingFrames).toBe(samples);
  });

  it("an unchanged station gives no sample and a changed one its own; metadata once per station", async () => {
    const { recorder: live } = recorder();
    live.recordStations([station("A"), station("B")], T0);
    live.recordStations([station("A"), station("B")], T0 + 1_000);
    live.recordStations([station("A"), station("B", { pgaGal: 9.25, updatedAt: iso(T0 + 2_000) })], T0 + 2_000);
    expect(live.diagnostics()).toMatchObject({ pendingFrames: 2, stations: 2 });
    const frames = await live.read(T0, T0 + 10_000);
    expect(frames.map((frame) => [frame.at, frame.kind === "stations" ? frame.features.map((feature) => `${feature.id}:${feature.properties.pgaGal}`) : []])).toEqual([
      [T0, ["A:1.5", "B:1.5"]],
      [T0 + 2_000, ["B:9.25"]],
    ]);
  });

  it.each(SAMPLE_FIELDS.map((field) => [field]))("a change of %s alone gives a new sample", (field) => {
    const { recorder: live } = recorder();
    const before = { pgaUpdatedAt: iso(T0) };
    const after = { ...before, [field]: field === "updatedAt" || field === "pgaUpdatedAt" ? iso(T0 + 1_000) : `changed-${field}` };
    live.recordStations([station("A", before)], T0);
    live.recordStations([station("A", before)], T0 + 500);
    live.recordStations([station("A", after)], T0 + 1_000);
    live.recordStations([station("A", before)], T0 + 2_000);
    expect(live.diagnostics().pendingFrames).toBe(3);
  });

  it("each record keeps the readings of its own call, also for a station listed twice in one call", async () => {
    const { recorder: live } = recorder();
    const at = (n: number) => ({ pgaGal: n, updatedAt: iso(T0 + n * 1_000) });
    live.recordStations([station("A", at(1)), station("B", at(1))], T0 + 1_000);
    live.recordStations([station("A", at(2)), station("A", at(3)), station("B", at(3))], T0 + 3_000);
    live.recordStations([station("A", at(3)), station("B", at(4))], T0 + 4_000);
    live.recordStations([station("C", at(5)), station("C", at(6)), station("A", at(6))], T0 + 6_000);
    const memory = (live as unknown as { memory: RecordQueue }).memory;
    const texts = [...memory].map((record) => JSON.parse(record.text).samples.map((sample: unknown[]) => `${String(sample[0])}:${String(sample[9])}`).join(" "));
    expect(texts).toEqual(["A:1 B:1", "A:2 A:3 B:3", "B:4", "C:5 C:6 A:6"]);
    const frames = await live.read(T0, T0 + 10_000);
    expect(frames.map((frame) => (frame.kind === "stations" ? frame.features.map((feature) => `${feature.id}:${feature.properties.pgaGal}`).join(" ") : ""))).toEqual(texts);
  });

  it("a changed station whose reading time turned invalid gives no sample", () => {
    const { recorder: live } = recorder();
    live.recordStations([station("A")], T0);
    live.recordStations([station("A", { updatedAt: "later", pgaGal: 3 })], T0 + 1_000);
    live.recordStations([station("A")], T0 + 2_000);
    expect(live.diagnostics().pendingFrames).toBe(1);
  });
});

describe("recording warnings", () => {
  it.each([
    ["a test message", warning({ messageType: "test" }), 0],
    ["a drill", warning({ isTest: true }), 0],
    ["no receive time", warning({ receivedAt: "" }), 0],
    ["a broken issue time", warning({ issuedAt: "2026-13-40" }), 0],
    ["a warning", warning(), 1],
  ])("%s", (_name, record, records) => {
    const { recorder: live } = recorder();
    live.recordWarning(record);
    expect(live.diagnostics().pendingFrames).toBe(records);
  });

  it("one delivery twice is one record at the later of receive and issue time; a new revision or the final flag is another", async () => {
    const { recorder: live } = recorder();
    live.recordWarning(warning());
    live.recordWarning(warning({ processedAt: iso(T0 + 9_000) }));
    live.recordWarning(warning({ revision: 2, issuedAt: iso(T0 + 8_000) }));
    live.recordWarning(warning({ revision: 2, issuedAt: iso(T0 + 8_000), isFinal: true }));
    const frames = await live.read(T0, T0 + 60_000);
    expect(frames.map((frame) => [frame.at, frame.kind === "warning" ? `${frame.warning.revision}:${frame.warning.isFinal}` : ""])).toEqual([
      [T0 + 3_000, "1:false"],
      [T0 + 8_000, "2:false"],
      [T0 + 8_000, "2:true"],
    ]);
  });

  it("a key is forgotten 24 hours after it was recorded", () => {
    const { recorder: live } = recorder();
    live.recordWarning(warning());
    live.recordWarning(warning({ sourceEventId: "later", receivedAt: iso(T0 + RETENTION_MS + 10_000), issuedAt: iso(T0 + RETENTION_MS + 10_000) }));
    live.recordWarning(warning());
    expect(live.diagnostics().pendingFrames).toBe(3);
  });
});

describe("memory and backlog", () => {
  it("records get the run's id and a running number", async () => {
    const { recorder: live, timers } = recorder(stalledFactory);
    live.recordWarning(warning());
    live.recordStations([station("A")], T0 + 5_000);
    expect([...timers.pending.values()].map((timer) => timer.ms)).toEqual([WRITE_DELAY_MS]);
    const memory = (live as unknown as { memory: RecordQueue }).memory;
    expect([...memory].map((record) => record.recordId)).toEqual(["run-1:1", "run-1:2"]);
    expect([...memory].map((record) => record.bytes)).toEqual([...memory].map((record) => record.text.length * 2));
  });

  it("with the database stalled the backlog stays within 8 MiB and the issue says so", () => {
    const { recorder: live, timers } = recorder(stalledFactory);
    const big = "x".repeat(200_000);
    for (let i = 0; i < 30; i += 1) live.recordStations([station(`S${i}`, { sourceName: big })], T0 + i * 1_000);
    timers.fire();
    for (let i = 30; i < 60; i += 1) live.recordStations([station(`S${i}`, { sourceName: big })], T0 + i * 1_000);
    const counters = live.diagnostics();
    expect(counters.pendingBytes).toBeLessThanOrEqual(BACKLOG_LIMIT_BYTES);
    expect(counters.pendingBytes).toBeGreaterThan(BACKLOG_LIMIT_BYTES - 500_000);
    expect(counters.memoryBytes).toBeLessThanOrEqual(MEMORY_LIMIT_BYTES);
    expect(live.issue).toBe("历史记录写入较慢，部分时段可能缺失");
  });

  it("memory drops records more than 24 hours older than the newest", async () => {
    const { recorder: live } = recorder();
    live.recordStations([station("A")], T0);
    live.recordStations([station("A", { pgaGal: 2 })], T0 + RETENTION_MS);
    live.recordStations([station("A", { pgaGal: 3 })], T0 + RETENTION_MS + 1);
    const frames = await live.read(0, T0 + 2 * RETENTION_MS);
    expect(frames.map((frame) => frame.at)).toEqual([T0 + RETENTION_MS, T0 + RETENTION_MS + 1]);
  });

  it("without IndexedDB writes are skipped, memory still answers reads, and the issue says so", async () => {
    const { recorder: live, timers } = recorder(null);
    live.recordStations([station("A")], T0);
    live.recordWarning(warning());
    timers.fire();
    await live.flush();
    expect(live.diagnostics()).toEqual({ memoryBytes: live.diagnostics().memoryBytes, pendingBytes: 0, writingBytes: 0, pendingFrames: 0, stations: 1 });
    expect(live.issue).toBe("历史记录暂时仅保留在本次运行中");
    expect((await live.read(T0, T0 + 3_000)).map((frame) => frame.kind)).toEqual(["stations", "warning"]);
  });
});

describe("reading", () => {
  it.each([
    ["reversed bounds", T0 + 1, T0],
    ["a NaN bound", Number.NaN, T0],
    ["an infinite bound", T0, Number.POSITIVE_INFINITY],
  ])("%s answer nothing", async (_name, from, to) => {
    const { recorder: live } = recorder();
    live.recordStations([station("A")], T0);
    await expect(live.read(from, to)).resolves.toEqual([]);
  });

  it("an aborted read rejects with the signal's reason", async () => {
    const { recorder: live } = recorder();
    live.recordStations([station("A")], T0);
    const controller = new AbortController();
    controller.abort(new DOMException("stop", "AbortError"));
    await expect(live.read(T0, T0 + 1, controller.signal)).rejects.toThrow("stop");
  });
});

describe("the record queue", () => {
  it("takes from the front, keeps its byte total and puts a batch back in front", () => {
    const queue = new RecordQueue();
    const record = (n: number) => ({ at: n, recordId: `r:${n}`, text: "x".repeat(n), bytes: 2 * n });
    for (let n = 1; n <= 3000; n += 1) queue.push(record(n));
    for (let n = 1; n <= 2000; n += 1) queue.shift();
    expect([queue.size, queue.bytes, queue.oldest?.at]).toEqual([1000, 2 * ((3000 * 3001) / 2 - (2000 * 2001) / 2), 2001]);
    const taken = queue.takeAll();
    queue.push(record(5));
    queue.putBack(taken.slice(0, 2));
    expect([...queue].map((entry) => entry.at)).toEqual([2001, 2002, 5]);
  });
});
