import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INVALID_STATION_SNAPSHOT, mergeGqSnapshot, validateStationSnapshot, type ValidSnapshot } from "./station-snapshot";
import { GlobalStationFeed, nextReadDelay, type GlobalStationUpdate } from "./global-station-feed";
import { GlobalStationFeatures, globalStationFeature, globalStationStatusLine } from "./global-station-features";

const NOW = 1_767_225_600_000;
const station = (physicalId: string, extra: Record<string, unknown> = {}) => ({
  physicalId,
  nslc: `${physicalId}..BHZ`,
  provider: "geofon",
  providerName: "GEOFON",
  label: physicalId,
  latitude: 35,
  longitude: 139,
  sampleEndAt: NOW - 1_000,
  receivedAt: NOW - 500,
  sampleRate: 20,
  responseStatus: "verified",
  status: "fresh",
  verticalPgaGal: 1.5,
  amplitudeAt: NOW - 1_000,
  product: "waveform",
  ...extra,
});
const snapshot = (stations: unknown[], extra: Record<string, unknown> = {}) => ({ schemaVersion: 1, generatedAt: NOW, stations, providers: [], ...extra });

describe("station snapshot validation", () => {
  it("refuses a snapshot of 16,001 stations whole, and drops a bad station alone", () => {
    expect(() => validateStationSnapshot(snapshot(new Array(16_001).fill(station("GE.A"))))).toThrow(INVALID_STATION_SNAPSHOT);
    expect(validateStationSnapshot(snapshot(new Array(16_000).fill(station("GE.A")))).stations.length).toBe(1);
    expect(() => validateStationSnapshot({ ...snapshot([]), schemaVersion: 2 })).toThrow(INVALID_STATION_SNAPSHOT);
    const valid = validateStationSnapshot(snapshot([station("ge.a"), station("GE.B"), station("GE.C", { latitude: 91 }), station("GE.D", { verticalPgaGal: 5_001 })]));
    expect(valid.stations.map((s) => s.physicalId)).toEqual(["GE.B"]);
  });

  it("keeps the entry with the later sample end for a repeated id, and fills the defaults", () => {
    const valid = validateStationSnapshot(snapshot([station("GE.A", { sampleEndAt: NOW - 5 }), station("GE.A", { sampleEndAt: NOW - 9, label: undefined })]));
    expect(valid.stations.length).toBe(1);
    expect(valid.stations[0]!.sampleEndAt).toBe(NOW - 5);
    const defaults = validateStationSnapshot(snapshot([station("GE.E", { label: undefined, sampleRate: undefined, responseStatus: undefined, product: undefined })])).stations[0]!;
    expect(JSON.stringify(defaults)).toBe(
      `{"physicalId":"GE.E","nslc":"GE.E..BHZ","provider":"geofon","providerName":"GEOFON","label":"GE.E","latitude":35,"longitude":139,"sampleEndAt":${NOW - 1000},"receivedAt":${NOW - 500},"sampleRate":0,"responseStatus":"unavailable","status":"fresh","verticalPgaGal":1.5,"amplitudeAt":${NOW - 1000},"product":"waveform"}`,
    );
  });

  it("drops providers whose counts break their order", () => {
    const providers = [
      { id: "a", name: "A", status: "subscribing", error: null, subscribed: 3, selected: 5 },
      { id: "b", name: "B", status: "subscribing", error: null, subscribed: 6, selected: 5 },
      { id: "c", name: "C", status: "loading-metadata", error: null, metadataReady: 1.5 },
    ];
    expect(validateStationSnapshot(snapshot([], { providers })).providers.map((p) => p.id)).toEqual(["a"]);
  });
});

describe("GQ merge", () => {
  const direct = (): ValidSnapshot => validateStationSnapshot(snapshot([station("GE.ABC", { latitude: 0, longitude: 179.9995 })]));
  // 0.1 and 0.2 km east of the direct station, across the antimeridian.
  const gqAt = (km: number) =>
    validateStationSnapshot(
      snapshot([station("XX.ABC", { provider: "globalquake", product: "gq-station-summary", latitude: 0, longitude: 179.9995 + km / 111.2 - 360, gqMaxIntensity: 1 })], {
        providers: [{ id: "globalquake", name: "GQ", status: "ready", error: null }],
      }),
    );
  it("drops a summary 0.1 km from a direct station of the same code, keeps one 0.2 km away", () => {
    expect(mergeGqSnapshot(direct(), gqAt(0.1), new Set()).stations.map((s) => s.physicalId)).toEqual(["GE.ABC"]);
    const merged = mergeGqSnapshot(direct(), gqAt(0.2), new Set());
    expect(merged.stations.map((s) => s.physicalId)).toEqual(["GE.ABC", "XX.ABC"]);
    expect([merged.gqGeneratedAt, merged.providers.map((p) => p.id)]).toEqual([NOW, ["globalquake"]]);
  });
  it("adds no id seen before, and nothing once 32,000 ids are remembered", () => {
    expect(mergeGqSnapshot(direct(), gqAt(0.2), new Set(["XX.ABC"])).stations.length).toBe(1);
    const full = new Set(Array.from({ length: 32_000 }, (_, i) => `N.S${i}`));
    expect(mergeGqSnapshot(direct(), gqAt(0.2), full).stations.length).toBe(1);
  });
});

describe("global station features", () => {
  it("gives a verified fresh station its PGA and a dot only", () => {
    const valid = validateStationSnapshot(snapshot([station("GE.A")]));
    const feature = globalStationFeature(valid.stations[0]!, valid, NOW, "pga");
    const p = feature.properties;
    expect([feature.id, p.kind, p.stationNetwork, p.hasData, p.pgaGal, p.pgaSource, p.stationIcon, p.participatesInReaction]).toEqual([
      "global-station-GE.A", "global-waveform-station", "GLOBAL_SEISMIC", true, 1.5, "waveform", undefined, false,
    ]);
    expect(p.summary).toBe("GE.A · GE.A..BHZ · 实时波形 · 20 Hz · 垂直分量峰值 · 数据延迟 1.0 秒");
  });
  it("gives an unverified fresh station no data and the amplitude note", () => {
    const valid = validateStationSnapshot(snapshot([station("GE.A", { responseStatus: "nominal" })]));
    const p = globalStationFeature(valid.stations[0]!, valid, NOW, "pga").properties;
    expect([p.hasData, p.pgaGal]).toEqual([false, undefined]);
    expect(p.summary).toBe("GE.A · GE.A..BHZ · 实时波形 · 20 Hz · 振幅未就绪 · 数据延迟 1.0 秒");
  });
  it("keeps a waiting unchanged station's feature and reports removals", () => {
    const features = new GlobalStationFeatures();
    const waiting = station("GE.W", { sampleEndAt: null, status: "waiting" });
    const first = features.update(validateStationSnapshot(snapshot([waiting, station("GE.A")])), NOW, "pga");
    expect(first.changed.length).toBe(2);
    const second = features.update(validateStationSnapshot(snapshot([waiting])), NOW, "pga");
    expect([second.changed.length, second.removed]).toEqual([0, ["global-station-GE.A"]]);
    expect(features.update(validateStationSnapshot(snapshot([waiting])), NOW, "intensity").changed.length).toBe(1);
  });
  it("writes the providers' progress or the error", () => {
    const providers = [
      { id: "a", name: "A", status: "loading-metadata", error: null, metadataReady: 12 },
      { id: "b", name: "B", status: "subscribing", error: null, subscribed: 3, selected: 5 },
      { id: "c", name: "C", status: "interrupted", error: null },
      { id: "d", name: "D", status: "ready", error: null },
    ];
    const valid = validateStationSnapshot(snapshot([], { providers }));
    expect(globalStationStatusLine({ snapshot: valid, error: null })).toBe("A · 正在核对台站资料，已有 12 个台站就绪 · B · 已发送订阅请求 3/5 · C · 连接中断");
    expect(globalStationStatusLine({ snapshot: valid, error: "过期台站快照" })).toBe("过期台站快照");
  });
});

describe("the global station feed", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("backs off to 8 s after three failed reads and stops the receiver with the last listener", async () => {
    const reads: number[] = [];
    const backend = {
      read: vi.fn(async () => {
        reads.push(Date.now());
        throw new Error("down");
      }),
      stop: vi.fn(async () => undefined),
      readGq: vi.fn(async () => snapshot([])),
      stopGq: vi.fn(async () => undefined),
      now: () => Date.now(),
    };
    const feed = new GlobalStationFeed(backend);
    const updates: GlobalStationUpdate[] = [];
    const stop = feed.subscribe((update) => updates.push(update));
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 3; i += 1) await vi.advanceTimersByTimeAsync(nextReadDelay(i + 1));
    expect(reads.length).toBe(4);
    expect(reads.slice(1).map((at, i) => at - reads[i]!)).toEqual([4_000, 8_000, 8_000]);
    expect(updates.at(-1)!.error).toBe("全球台站直连中断，正在重试");
    stop();
    expect(backend.stop).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(reads.length).toBe(4);
  });

  it("reads one at a time, refuses a stale snapshot, and merges GQ while the mode is on", async () => {
    vi.setSystemTime(NOW);
    let generatedAt = NOW;
    const backend = {
      read: vi.fn(async () => snapshot([station("GE.ABC")], { generatedAt })),
      stop: vi.fn(async () => undefined),
      readGq: vi.fn(async () => snapshot([station("XX.Q", { provider: "globalquake", product: "gq-station-summary" })], { generatedAt: Date.now() })),
      stopGq: vi.fn(async () => undefined),
      now: () => Date.now(),
    };
    const feed = new GlobalStationFeed(backend);
    const updates: GlobalStationUpdate[] = [];
    feed.subscribe((update) => updates.push(update));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.at(-1)!.snapshot!.stations.length).toBe(1);
    feed.setGqMode(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.at(-1)!.snapshot!.stations.map((s) => s.physicalId)).toEqual(["GE.ABC", "XX.Q"]);
    generatedAt = NOW - 60_000;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(updates.at(-1)!.error).toBe("过期台站快照");
    expect(updates.at(-1)!.snapshot!.stations.length).toBe(2);
    feed.setGqMode(false);
    expect(backend.stopGq).toHaveBeenCalledTimes(1);
    expect(updates.at(-1)!.snapshot!.stations.length).toBe(1);
  });
});

describe("the observation map's global stations", () => {
  afterEach(() => vi.useRealTimers());

  it("draws a notification's stations 2 s later, and takes them all off when no longer wanted", async () => {
    vi.useFakeTimers();
    const { createObservationGlobalStations } = await import("./observation-global-stations");
    const listeners: ((update: GlobalStationUpdate) => void)[] = [];
    let unsubscribed = 0;
    const feed = { subscribe: (listener: (update: GlobalStationUpdate) => void) => (listeners.push(listener), () => (unsubscribed += 1)) };
    const applied: { changed: string[]; removed: string[] }[] = [];
    let passes = 0;
    const stations = createObservationGlobalStations({
      colourMode: () => "pga",
      apply: (changed, removed) => applied.push({ changed: changed.map((f) => f.id), removed: [...removed] }),
      evaluated: () => (passes += 1),
      feed: () => feed as never,
      now: () => NOW,
    });
    stations.follow(true);
    stations.follow(true);
    expect(listeners.length).toBe(1);
    const valid = validateStationSnapshot(snapshot([station("GE.A"), station("GE.B")], { providers: [{ id: "p", name: "IRIS", status: "subscribing", subscribed: 3, selected: 5 }] }));
    listeners[0]!({ snapshot: valid, error: null });
    expect(stations.statusLine.value).toBe("IRIS · 已发送订阅请求 3/5");
    vi.advanceTimersByTime(1_999);
    expect(applied).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(applied).toEqual([{ changed: ["global-station-GE.A", "global-station-GE.B"], removed: [] }]);
    expect(passes).toBe(1);
    stations.follow(false);
    expect([unsubscribed, stations.statusLine.value]).toEqual([1, null]);
    expect(applied.at(-1)).toEqual({ changed: [], removed: ["global-station-GE.A", "global-station-GE.B"] });
  });
});
