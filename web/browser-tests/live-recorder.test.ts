// The live recorder in Chromium with real IndexedDB, gzip streams and blobs:
// a stalled database, repeated deliveries, unchanged stations, a range only
// memory holds, a read that takes the newest records from memory and the rest
// from storage, a version 1 database, and a batch that failed and is stored
// once the database recovers.

import { describe, expect, it } from "vitest";
import { type PageWatch } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { useHarnessSuite } from "./harness/harness-suite";

type Harness = {
  recorder: typeof import("../src/replay/live-recorder");
  recording: typeof import("../src/replay/live-recording");
  store: typeof import("../src/replay/live-recording-store");
  failingFactory(failures: { left: number }): IDBFactory;
  holdChunks(name: string): Promise<() => Promise<void>>;
  deleteDatabase(name: string): Promise<void>;
};
type Page = typeof globalThis & { __recorder: Harness; [key: string]: unknown };

const POLL = { timeout: EVENT_BUDGET_MS };
const suite = useHarnessSuite("recorder-harness");

async function openHarness(): Promise<PageWatch> {
  const watch = await suite.open();
  // Shared helpers inside the page: fixtures and a recorder whose timer never fires (tests flush).
  await watch.page.evaluate(() => {
    const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);
    const iso = (ms: number) => new Date(ms).toISOString();
    const page = window as unknown as Page;
    page.T0 = T0;
    page.station = (id: string, at: number, pgaGal: number, extra: Record<string, unknown> = {}) => ({
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: [139.7, 35.6] },
      properties: { id, hazard: "station", title: `Station ${id}`, stationNetwork: "K-NET", updatedAt: iso(at), pgaGal, intensity: "0.4", hasData: true, acceleration: `${pgaGal} gal`, ...extra },
    });
    page.warning = (revision: number, at: number) => ({
      source: { id: "wolfx-jma-eew", name: "Wolfx JMA EEW" },
      sourceEventId: "20261215170000",
      revision,
      messageType: revision === 1 ? "new" : "update",
      issuedAt: iso(at - 1_000),
      receivedAt: iso(at),
      processedAt: iso(at),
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
    });
    page.makeRecorder = (databaseName: string, options: Record<string, unknown> = {}) =>
      new page.__recorder.recorder.LiveReplayRecorder({ databaseName, runId: "run", timers: { setTimeout: () => 0, clearTimeout: () => undefined }, now: () => T0, ...options });
    page.frameText = (frames: Array<{ kind: string; at: number; features?: Array<{ id: string; properties: Record<string, unknown> }>; warning?: Record<string, unknown> }>) =>
      frames.map((frame) => `${frame.at - T0} ${frame.kind === "warning" ? `warning r${String(frame.warning!.revision)}` : frame.features!.map((feature) => `${feature.id}=${String(feature.properties.pgaGal)}`).join(",")}`);
  });
  return watch;
}

describe("the live recorder in Chromium", () => {
  it("with writes stalled the backlog stays within 8 MiB and the issue shows; released, the writes go on", async () => {
    const { page, pageErrors } = await openHarness();
    await page.evaluate(async () => {
      const w = window as unknown as Page;
      await w.__recorder.deleteDatabase("stalled");
      w.release = await w.__recorder.holdChunks("stalled");
      const live = (w.live = (w.makeRecorder as (name: string) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>)("stalled"));
      live.recordStations([(w.station as (id: string, at: number, pga: number) => never)("FIRST", w.T0 as number, 1)], w.T0 as number);
      w.flushing = live.flush();
    });
    // The writer took the first batch and waits behind the held transaction.
    await expect.poll(() => page.evaluate(() => (window as unknown as Page & { live: { diagnostics(): { writingBytes: number } } }).live.diagnostics().writingBytes), POLL).toBeGreaterThan(0);
    const stalled = await page.evaluate(() => {
      const w = window as unknown as Page & { live: InstanceType<Harness["recorder"]["LiveReplayRecorder"]> };
      const station = w.station as (id: string, at: number, pga: number, extra?: Record<string, unknown>) => never;
      const big = "x".repeat(100_000);
      for (let i = 0; i < 120; i += 1) w.live.recordStations([station(`S${i}`, (w.T0 as number) + i * 1_000, i, { sourceName: `${i}${big}` })], (w.T0 as number) + i * 1_000);
      return { ...w.live.diagnostics(), issue: w.live.issue, limit: w.__recorder.recorder.BACKLOG_LIMIT_BYTES };
    });
    expect(stalled.pendingBytes).toBeLessThanOrEqual(stalled.limit);
    expect(stalled.pendingBytes).toBeGreaterThan(stalled.limit - 300_000);
    expect(stalled.memoryBytes).toBeLessThanOrEqual(stalled.limit);
    expect(stalled.issue).toBe("历史记录写入较慢，部分时段可能缺失");
    const after = await page.evaluate(async () => {
      const w = window as unknown as Page & { live: InstanceType<Harness["recorder"]["LiveReplayRecorder"]> };
      await (w.release as () => Promise<void>)();
      await w.flushing;
      await w.live.flush();
      const counters = w.live.diagnostics();
      await w.live.close();
      const fresh = (w.makeRecorder as (name: string) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>)("stalled");
      const frames = await fresh.read(w.T0 as number, (w.T0 as number) + 200_000);
      await fresh.close();
      return { pending: [counters.pendingBytes, counters.pendingFrames, counters.writingBytes], issue: w.live.issue, stored: frames.length, first: frames[0]?.kind === "stations" ? frames[0].features[0]!.id : null };
    });
    // Stored: the first batch and every record the bound kept; the issue stays (records were dropped).
    expect(after.pending).toEqual([0, 0, 0]);
    expect(after.issue).toBe("历史记录写入较慢，部分时段可能缺失");
    expect(after.first).toBe("FIRST");
    expect(after.stored).toBe(1 + stalled.pendingFrames);
    expect(stalled.pendingFrames).toBeLessThan(120);
    expect(pageErrors).toEqual([]);
  });

  it("one warning delivered twice is one stored record; unchanged stations give no sample", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const w = window as unknown as Page;
      await w.__recorder.deleteDatabase("repeats");
      const make = w.makeRecorder as (name: string) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>;
      const station = w.station as (id: string, at: number, pga: number) => never;
      const warning = w.warning as (revision: number, at: number) => never;
      const T0 = w.T0 as number;
      const live = make("repeats");
      live.recordWarning(warning(1, T0 + 1_000));
      live.recordWarning(warning(1, T0 + 1_000));
      live.recordStations([station("A", T0, 1.5), station("B", T0, 2.5)], T0);
      const afterFirst = live.diagnostics().pendingFrames;
      live.recordStations([station("A", T0, 1.5), station("B", T0, 2.5)], T0 + 2_000);
      const afterSame = live.diagnostics().pendingFrames;
      live.recordStations([station("A", T0, 1.5), station("B", T0 + 3_000, 3.5)], T0 + 3_000);
      await live.close();
      const fresh = make("repeats");
      const frames = await fresh.read(T0, T0 + 10_000);
      await fresh.close();
      return { counts: [afterFirst, afterSame], frames: (w.frameText as (frames: unknown) => string[])(frames), issue: live.issue };
    });
    expect(result).toEqual({ counts: [2, 2], frames: ["0 A=1.5,B=2.5", "1000 warning r1", "3000 B=3.5"], issue: null });
    expect(pageErrors).toEqual([]);
  });

  it("a range only memory holds is read while every write fails, and the issue says the save failed", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const w = window as unknown as Page;
      await w.__recorder.deleteDatabase("memory-only");
      const T0 = w.T0 as number;
      const station = w.station as (id: string, at: number, pga: number) => never;
      const live = (w.makeRecorder as (name: string, options: object) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>)("memory-only", {
        indexedDB: w.__recorder.failingFactory({ left: 1_000 }),
      });
      live.recordStations([station("A", T0, 1.5)], T0);
      live.recordWarning((w.warning as (revision: number, at: number) => never)(2, T0 + 4_000));
      const frames = await live.read(T0, T0 + 5_000);
      const memoryOnly = (w.makeRecorder as (name: string, options: object) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>)("none", { indexedDB: null });
      memoryOnly.recordStations([station("C", T0, 7)], T0);
      const alone = await memoryOnly.read(T0, T0);
      return {
        frames: (w.frameText as (frames: unknown) => string[])(frames),
        issue: live.issue,
        pending: live.diagnostics().pendingFrames,
        alone: (w.frameText as (frames: unknown) => string[])(alone),
        aloneIssue: memoryOnly.issue,
      };
    });
    expect(result).toEqual({ frames: ["0 A=1.5", "4000 warning r2"], issue: "历史记录保存失败，部分时段可能缺失", pending: 2, alone: ["0 C=7"], aloneIssue: "历史记录暂时仅保留在本次运行中" });
    expect(pageErrors).toEqual([]);
  });

  it("the recording recorder, whose memory holds its newest chunks, reads what a new recorder reads from storage alone", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const w = window as unknown as Page;
      await w.__recorder.deleteDatabase("memory-and-chunks");
      const T0 = w.T0 as number;
      const station = w.station as (id: string, at: number, pga: number, extra?: Record<string, unknown>) => never;
      const make = w.makeRecorder as (name: string, options?: object) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>;
      const text = w.frameText as (frames: unknown) => string[];
      const live = make("memory-and-chunks", { runId: "recording" });
      // Records of about 0.6 MiB, each written as its own chunk: memory keeps only the newest of them.
      const big = "x".repeat(300_000);
      for (let i = 0; i < 20; i += 1) {
        live.recordStations([station("A", T0 + i * 1_000, i, { sourceName: `${big}${i}` }), station("B", T0 + i * 1_000, 100 + (i % 3))], T0 + i * 1_000);
        if (i % 4 === 1) live.recordWarning((w.warning as (revision: number, at: number) => never)(i, T0 + i * 1_000));
        await live.flush();
      }
      const memory = live.diagnostics().memoryBytes;
      const sources = (frames: Awaited<ReturnType<typeof live.read>>) => frames.map((frame) => (frame.kind === "stations" ? String(frame.features[0]!.properties.sourceName).slice(300_000) : "-")).join(" ");
      const whole = await live.read(T0, T0 + 20_000);
      const part = await live.read(T0 + 5_500, T0 + 17_000);
      await live.close();
      const fresh = make("memory-and-chunks", { runId: "fresh" });
      const storedWhole = await fresh.read(T0, T0 + 20_000);
      const storedPart = await fresh.read(T0 + 5_500, T0 + 17_000);
      await fresh.close();
      return {
        memoryHoldsSome: memory > 4 * 1024 * 1024 && memory < 20 * 600_000,
        whole: text(whole),
        part: text(part),
        sources: sources(whole),
        sameWhole: JSON.stringify(whole) === JSON.stringify(storedWhole),
        samePart: JSON.stringify(part) === JSON.stringify(storedPart),
        issues: [live.issue, fresh.issue],
      };
    });
    expect(result.memoryHoldsSome).toBe(true);
    expect(result.whole).toHaveLength(25);
    expect(result.whole.slice(0, 4)).toEqual(["0 A=0,B=100", "1000 A=1,B=101", "1000 warning r1", "2000 A=2,B=102"]);
    expect(result.whole.slice(-2)).toEqual(["18000 A=18,B=100", "19000 A=19,B=101"]);
    expect(result.part[0]).toBe("6000 A=6,B=100");
    expect(result.part.slice(-2)).toEqual(["17000 A=17,B=102", "17000 warning r17"]);
    expect(result.sources).toBe("0 1 - 2 3 4 5 - 6 7 8 9 - 10 11 12 13 - 14 15 16 17 - 18 19");
    expect(result.sameWhole).toBe(true);
    expect(result.samePart).toBe(true);
    expect(result.issues).toEqual([null, null]);
    expect(pageErrors).toEqual([]);
  });

  it("a failed batch and its station metadata are stored once the database recovers", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const w = window as unknown as Page;
      await w.__recorder.deleteDatabase("recovers");
      const T0 = w.T0 as number;
      const station = w.station as (id: string, at: number, pga: number) => never;
      const make = w.makeRecorder as (name: string, options?: object) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>;
      const live = make("recovers", { indexedDB: w.__recorder.failingFactory({ left: 1 }) });
      live.recordStations([station("A", T0, 1.5)], T0);
      live.recordWarning((w.warning as (revision: number, at: number) => never)(1, T0 + 1_000));
      await live.flush();
      const failed = { issue: live.issue, pending: live.diagnostics().pendingFrames };
      live.recordStations([station("B", T0 + 2_000, 4)], T0 + 2_000);
      await live.flush();
      const recovered = { issue: live.issue, pending: live.diagnostics().pendingFrames };
      await live.close();
      const fresh = make("recovers");
      const frames = await fresh.read(T0, T0 + 10_000);
      await fresh.close();
      return { failed, recovered, frames: (w.frameText as (frames: unknown) => string[])(frames) };
    });
    expect(result).toEqual({
      failed: { issue: "历史记录保存失败，部分时段可能缺失", pending: 2 },
      recovered: { issue: null, pending: 0 },
      frames: ["0 A=1.5", "1000 warning r1", "2000 B=4"],
    });
    expect(pageErrors).toEqual([]);
  });

  it("a version 1 database is upgraded: its chunks are indexed and counted, read back, and a broken one is named", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const w = window as unknown as Page;
      const name = "version-1";
      await w.__recorder.deleteDatabase(name);
      const T0 = w.T0 as number;
      const { SAMPLE_FIELDS } = w.__recorder.recording;
      const sample = (id: string, pga: number) => [id, ...SAMPLE_FIELDS.map((field) => (field === "updatedAt" ? new Date(T0).toISOString() : field === "pgaGal" ? pga : null))];
      const gzip = (text: string) => new Response(new Blob([text]).stream().pipeThrough(new CompressionStream("gzip"))).blob();
      const plainText = JSON.stringify([{ kind: "stations", at: T0, samples: [sample("A", 1)], recordId: "old:1" }]);
      const zipped = await gzip(JSON.stringify([{ kind: "stations", at: T0 + 60_000, samples: [sample("A", 2)], recordId: "old:2" }]));
      const broken = new Blob(["not gzip at all"]);
      const chunks = [
        { start: T0, end: T0, bytes: plainText.length, gzip: false, body: new Blob([plainText]) },
        { start: T0 + 60_000, end: T0 + 60_000, bytes: zipped.size, gzip: true, body: zipped },
        { start: T0 + 90_000, end: T0 + 90_000, bytes: broken.size, gzip: true, body: broken },
      ];
      await new Promise<void>((resolve, reject) => {
        const request = indexedDB.open(name, 1);
        request.onupgradeneeded = () => {
          const db = request.result;
          db.createObjectStore("chunks", { keyPath: "id", autoIncrement: true }).createIndex("end", "end");
          db.createObjectStore("metadata", { keyPath: "properties.id" });
          const transaction = request.transaction!;
          for (const chunk of chunks) transaction.objectStore("chunks").add(chunk);
          transaction.objectStore("metadata").put({ type: "Feature", id: "A", geometry: { type: "Point", coordinates: [139, 35] }, properties: { id: "A", hazard: "station", title: "Old A" } });
        };
        request.onsuccess = () => {
          request.result.close();
          resolve();
        };
        request.onerror = () => reject(request.error);
      });
      const live = (w.makeRecorder as (name: string) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>)(name);
      const frames = await live.read(T0, T0 + 100_000);
      const titles = frames.map((frame) => (frame.kind === "stations" ? String(frame.features[0]!.properties.title) : ""));
      await live.close();
      const db = await w.__recorder.store.openRecordingDatabase(indexedDB, name);
      const stored = await new Promise<{ index: unknown; total: unknown; version: number }>((resolve) => {
        const transaction = db.transaction(["chunk-index", "stats"]);
        const index = transaction.objectStore("chunk-index").getAll();
        const total = transaction.objectStore("stats").get("bytes");
        transaction.oncomplete = () => resolve({ index: index.result, total: total.result, version: db.version });
      });
      db.close();
      return {
        frames: (w.frameText as (frames: unknown) => string[])(frames),
        titles,
        issue: live.issue,
        index: JSON.stringify(stored.index),
        total: stored.total,
        expectedTotal: chunks.reduce((sum, chunk) => sum + chunk.bytes, 0),
        expectedIndex: JSON.stringify(chunks.map((chunk, i) => ({ id: i + 1, start: chunk.start, end: chunk.end, bytes: chunk.bytes }))),
        version: stored.version,
      };
    });
    expect(result.frames).toEqual(["0 A=1", "60000 A=2"]);
    expect(result.titles).toEqual(["Old A", "Old A"]);
    expect(result.issue).toBe("部分历史记录读取失败");
    expect(result.index).toBe(result.expectedIndex);
    expect(result.total).toBe(result.expectedTotal);
    expect(result.version).toBe(2);
    expect(pageErrors).toEqual([]);
  });

  it("chunks that ended more than 24 hours ago are pruned on a later write, and the total follows", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const w = window as unknown as Page;
      await w.__recorder.deleteDatabase("pruned");
      const T0 = w.T0 as number;
      const station = w.station as (id: string, at: number, pga: number) => never;
      const make = w.makeRecorder as (name: string, options?: object) => InstanceType<Harness["recorder"]["LiveReplayRecorder"]>;
      const day = w.__recorder.recorder.RETENTION_MS;
      const first = make("pruned");
      first.recordStations([station("A", T0, 1)], T0);
      await first.close();
      const later = make("pruned", { now: () => T0 + day + 60_000 });
      later.recordStations([station("A", T0 + day + 30_000, 2)], T0 + day + 30_000);
      await later.close();
      const fresh = make("pruned");
      const frames = await fresh.read(T0 - 1, T0 + 2 * day);
      await fresh.close();
      const db = await w.__recorder.store.openRecordingDatabase(indexedDB, "pruned");
      const total = await w.__recorder.store.storedBytes(db);
      const size = await new Promise<number>((resolve) => {
        const request = db.transaction("chunks").objectStore("chunks").getAll();
        request.onsuccess = () => resolve((request.result as Array<{ bytes: number }>).reduce((sum, chunk) => sum + chunk.bytes, 0));
      });
      db.close();
      return { frames: frames.map((frame) => frame.at - T0), total, size };
    });
    expect(result.frames).toEqual([86_430_000]);
    expect(result.total).toBe(result.size);
    expect(pageErrors).toEqual([]);
  });
});
