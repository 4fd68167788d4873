import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MapFeedEnvelope, StationMetadataSummary, StationStatus } from "@/platform/contracts";
import type { WarningRevision } from "@/eew/warning-types";
import type { HypEvent, MotionObservation } from "@/seismic/hypocentre/records";
import type { HypWorkerReply } from "@/workers/hypocentre-worker-client";
import type { HypWorkerMessage } from "@/workers/hypocentre-worker-service";
import type { StationFeature } from "@/map/station-lists";
import { EMPTY_STATION_VALUES } from "@/map/station-lists";
import { HypRuntime, ESTIMATOR_UNAVAILABLE, type HypRuntimeDeps } from "./runtime";
import { IngestQueue, MAX_QUEUED_STATIONS } from "./ingest-queue";
import { MAX_REFERENCES, OfficialReferenceBook, officialReferenceOf } from "./official-references";
import { featureObservation, ownStationObservation } from "./observations";
import { hypState, onEngineEvents } from "./state";
import { NetworkFeeds } from "./network-feeds";

const T0 = Date.UTC(2026, 11, 16, 0, 0, 0);

const METADATA: StationMetadataSummary = {
  fileName: "R1234.xml",
  networkCode: "AM",
  stationCode: "R1234",
  locationCode: "00",
  channels: ["EHZ"],
  sensorModel: null,
  sampleRateHz: 100,
  latitude: 35,
  longitude: 139.5,
  elevationM: null,
};

function reading(parts: Partial<StationStatus>): StationStatus {
  return {
    connectionState: "online",
    transportConnected: true,
    pgaGal: 0.8,
    intensity: 2.1,
    sampleRateHz: 100,
    lastSeenAtMs: Date.now() - 100,
    errorMessage: null,
    measurement: { source: "geophone", state: "ready", geophoneState: "ready", accelerometerState: "idle", rangeSwitchingEnabled: false } as unknown as StationStatus["measurement"],
    ...parts,
  };
}

// A worker handle whose messages the test reads and whose replies it writes.
class ScriptedWorker {
  sent: HypWorkerMessage[] = [];
  stopped = 0;
  handles: Array<{ onReply: (reply: HypWorkerReply) => void; onError: (message: string) => void; onEstimate: (ok: boolean) => void; stopped: boolean }> = [];

  start: HypRuntimeDeps["startWorker"] = (onReply, onError, onEstimate) => {
    const handle = { onReply, onError, onEstimate, stopped: false };
    this.handles.push(handle);
    return {
      send: (message) => {
        if (!handle.stopped) this.sent.push(structuredClone(message));
      },
      stop: () => {
        handle.stopped = true;
        this.stopped += 1;
      },
    };
  };

  get current() {
    return this.handles.at(-1)!;
  }

  of(type: HypWorkerMessage["type"]) {
    return this.sent.filter((message) => message.type === type);
  }

  reply(message: HypWorkerMessage, parts: Partial<Extract<HypWorkerReply, { events: unknown }>> = {}, handle = this.current) {
    handle.onReply({ mode: message.mode, generation: message.generation, requestId: message.requestId ?? null, events: [], complete: false, now: message.now, ...parts });
  }
}

function runtimeWith(worker: ScriptedWorker, extra: Partial<HypRuntimeDeps> = {}) {
  return new HypRuntime({
    startWorker: worker.start,
    now: () => Date.now(),
    desktop: true,
    smartSelection: () => true,
    directPs: () => null,
    ...extra,
  });
}


// An open event without a location yet.
function hypEvent(id: string, mode: "live" | "replay", evidence: unknown[] = []): HypEvent {
  return {
    id, revision: 1, status: "candidate", mode, firstDetectedAt: T0, updatedAt: T0, originAt: null, latitude: null, longitude: null, depthKm: null,
    calculationDepthKm: null, depthMode: "free", magnitude: null, magnitudeType: null, magnitudeStationCount: null, magnitudeUncertainty: null,
    magnitudeZhaoRange: null, magnitudeCalculatedAt: null, magnitudeEstimateLocation: null, magnitudeRetained: false, stationCount: 0, sources: [],
    definingStationCount: 0, rmsSeconds: null, azimuthGapDegrees: null, horizontalUncertaintyKm: null, depthUncertaintyKm: null, travelTimeModel: null,
    evidence: evidence as HypEvent["evidence"], reasons: [], hypEstimate: null, hypFirstLocatedAt: null, supersededBy: null,
  };
}

const flush = async () => {
  for (let index = 0; index < 20; index += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the own station", () => {
  it.each([
    ["online, fresh, 2.1", {}, true],
    ["connecting", { connectionState: "connecting" as const }, false],
    ["online without a last sample", { lastSeenAtMs: null }, false],
    ["online, sample 31 s old", { lastSeenAtMs: T0 - 31_000 }, false],
    ["online without an intensity", { intensity: null }, false],
  ])("%s", (_name, parts, made) => {
    const observation = ownStationObservation(reading(parts), METADATA, T0);
    if (!made) {
      expect(observation).toBeNull();
      return;
    }
    expect(observation).toEqual({
      station: { id: "AM.R1234.00", physicalId: "own:AM.R1234", label: "R1234", source: "local-waveform", latitude: 35, longitude: 139.5, elevationM: 0 },
      observedAt: T0 - 100,
      receivedAt: T0,
      intensity: 2.1,
      pgaGal: 0.8,
      mode: "live",
      amplitudeKind: "instrument",
    });
  });

  it("is read every 250 ms into the worker; metadata at most every 10 s; a connecting station sends nothing", async () => {
    const worker = new ScriptedWorker();
    let state: StationStatus["connectionState"] = "online";
    const readStation = vi.fn(async () => reading({ connectionState: state, lastSeenAtMs: Date.now() - 50 }));
    const readMetadata = vi.fn(async () => METADATA);
    const runtime = runtimeWith(worker, { ownStation: { readStation, readMetadata, monotonic: () => Date.now() } });
    runtime.startLive();
    await flush();
    const ingests = worker.of("ingest");
    expect(ingests).toHaveLength(1);
    expect(ingests[0]!.motion!.map((item) => [item.station.id, item.station.physicalId, item.station.source])).toEqual([["AM.R1234.00", "own:AM.R1234", "local-waveform"]]);
    expect(ingests[0]!.waveforms).toEqual([]);
    expect(ingests[0]!.generation).toBe(runtime.liveGeneration);

    // The next read waits for the reply to the one in flight.
    await vi.advanceTimersByTimeAsync(250);
    expect(worker.of("ingest")).toHaveLength(1);
    worker.reply(ingests[0]!);
    await flush();
    expect(worker.of("ingest")).toHaveLength(2);

    state = "connecting";
    worker.reply(worker.of("ingest")[1]!);
    await vi.advanceTimersByTimeAsync(750);
    expect(worker.of("ingest").slice(2).every((message) => message.motion!.length === 0)).toBe(true);
    expect(readStation.mock.calls.length).toBeGreaterThanOrEqual(4);
    expect(readMetadata).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(readMetadata).toHaveBeenCalledTimes(2);
    runtime.shutdown();
  });
});

describe("live operation", () => {
  it("stopping with a location pending drops the late answer and ends the worker", async () => {
    const worker = new ScriptedWorker();
    const published: Array<[string, number, boolean]> = [];
    const off = onEngineEvents((mode, events, context) => published.push([mode, events.length, context.reset]));
    const runtime = runtimeWith(worker);
    runtime.startLive();
    runtime.observe(ownStationObservation(reading({}), METADATA, Date.now())!);
    await flush();
    const pending = worker.of("ingest")[0]!;
    const handle = worker.current;
    runtime.stopLive();
    expect(handle.stopped).toBe(true);
    expect(worker.stopped).toBe(1);
    expect(hypState.diagnostics.globalStatus).toBe("stopped");
    expect(hypState.diagnostics.running).toBe(false);
    const event = hypEvent("hyp-1", "live");
    worker.reply(pending, { events: [event] }, handle);
    expect(hypState.liveEvents.value).toEqual([]);
    expect(published).toEqual([["live", 0, true]]);
    off();
  });

  it("a network setting change sends a live reset of a new generation to a fresh worker", () => {
    const worker = new ScriptedWorker();
    const runtime = runtimeWith(worker);
    runtime.startLive();
    const first = worker.of("reset")[0]!;
    runtime.stopLive();
    runtime.startLive();
    const resets = worker.of("reset");
    expect(worker.handles).toHaveLength(2);
    expect(resets.at(-1)!.generation).toBeGreaterThan(first.generation);
    expect(resets.at(-1)).toMatchObject({ mode: "live", stationDeltas: true, nativeHyp: true, smartSelection: true });
    runtime.shutdown();
  });

  it("applies the station deltas, reports streaming, publishes the events and re-publishes each second", async () => {
    const worker = new ScriptedWorker();
    const published: number[] = [];
    const off = onEngineEvents((_mode, events) => published.push(events.length));
    const runtime = runtimeWith(worker);
    runtime.startLive();
    const observation = ownStationObservation(reading({}), METADATA, Date.now())!;
    runtime.observe(observation);
    await flush();
    const entry = { station: observation.station, mode: "live" as const, observedAt: observation.observedAt, waveformAt: null, intensity: 2.1, pgaGal: 0.8, status: "fresh" as const, measurement: "instrument" as const };
    const event = hypEvent("hyp-1", "live");
    worker.reply(worker.of("ingest")[0]!, { events: [event], stationDelta: { updated: [entry], removed: [] } });
    expect(hypState.liveStations.value.map((item) => item.station.physicalId)).toEqual(["own:AM.R1234"]);
    expect(hypState.diagnostics.globalStatus).toBe("streaming");
    expect(hypState.liveEvents.value.map((item) => item.id)).toEqual(["hyp-1"]);
    expect(published.at(-1)).toBe(1);
    const before = published.length;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(published.length).toBe(before + 1);
    // The forced send goes even with nothing queued.
    expect(worker.of("ingest")).toHaveLength(2);
    off();
    runtime.shutdown();
  });

  it.each([
    ["an engine error sets the issue and keeps running", "error", "boom", true, "connecting"],
    ["a worker error interrupts", "worker", "", false, "interrupted"],
  ])("%s", async (_name, kind, text, running, status) => {
    const worker = new ScriptedWorker();
    const runtime = runtimeWith(worker);
    runtime.startLive();
    if (kind === "error") worker.current.onReply({ mode: "live", generation: runtime.liveGeneration, requestId: null, error: text });
    else worker.current.onError(text);
    expect(hypState.diagnostics.issue).toBe(kind === "error" ? text : "HYP 计算线程异常");
    expect(hypState.diagnostics.running).toBe(running);
    expect(hypState.diagnostics.globalStatus).toBe(status);
    runtime.shutdown();
  });

  it("clears the estimator's issue at its next success", () => {
    const worker = new ScriptedWorker();
    const runtime = runtimeWith(worker);
    runtime.startLive();
    worker.current.onReply({ mode: "live", generation: runtime.liveGeneration, requestId: null, error: ESTIMATOR_UNAVAILABLE });
    worker.current.onEstimate(false);
    expect(hypState.diagnostics.issue).toBe(ESTIMATOR_UNAVAILABLE);
    worker.current.onEstimate(true);
    expect(hypState.diagnostics.issue).toBe("");
    runtime.shutdown();
  });
});

function warning(parts: Partial<WarningRevision>): WarningRevision {
  const at = new Date(T0 - 5_000).toISOString();
  return {
    source: { id: "wolfx-eew", name: "Wolfx" } as WarningRevision["source"],
    sourceEventId: "20261216000000",
    revision: 1,
    messageType: "new",
    issuedAt: new Date(T0 - 2_000).toISOString(),
    receivedAt: new Date(T0 - 1_000).toISOString(),
    processedAt: new Date(T0 - 1_000).toISOString(),
    originAt: at,
    severity: "minor",
    isTest: false,
    rawSourceLabel: "日本气象厅",
    epicenter: "千叶县东方冲",
    latitude: 35.7,
    longitude: 140.8,
    depthKm: 40,
    magnitude: 5.1,
    maximumIntensity: "3",
    intensityScale: "jma",
    calculationMethod: "normal",
    ...parts,
  };
}

describe("official references", () => {
  it.each([
    ["a JMA record", {}, "official:jma-eew:日本气象厅:20261216000000"],
    ["a PLUM record", { calculationMethod: "plum" as const }, null],
    ["a test record", { isTest: true }, null],
    ["a test message", { messageType: "test" as const }, null],
    ["a cancel", { messageType: "cancel" as const }, null],
    ["no position", { latitude: null }, null],
    ["issued 3 s ahead", { issuedAt: new Date(T0 + 3_000).toISOString(), receivedAt: new Date(T0 + 3_000).toISOString() }, null],
    ["origin 21 minutes ago", { originAt: new Date(T0 - 21 * 60_000).toISOString() }, null],
  ])("%s", (_name, parts, id) => {
    const reference = officialReferenceOf(warning(parts), T0);
    if (id === null) {
      expect(reference).toBeNull();
      return;
    }
    expect(reference?.id).toBe(id);
    expect(reference?.originAt).toBe(T0 - 5_000);
    expect(reference!.expiresAt).toBeGreaterThan(T0);
  });

  it("of 65 references the newest 64 stay", () => {
    const book = new OfficialReferenceBook();
    for (let index = 0; index < MAX_REFERENCES + 1; index += 1) book.take(warning({ sourceEventId: `event-${index}` }), T0);
    const ids = book.list().map((reference) => reference.id);
    expect(ids).toHaveLength(MAX_REFERENCES);
    expect(ids[0]).toBe("official:jma-eew:日本气象厅:event-1");
    expect(ids.at(-1)).toBe(`official:jma-eew:日本气象厅:event-${MAX_REFERENCES}`);
  });

  it("a record sends the references to the worker; its cancel removes it and names it", () => {
    const worker = new ScriptedWorker();
    const runtime = runtimeWith(worker);
    runtime.startLive();
    runtime.takeWarning(warning({}));
    expect(runtime.referenceIds).toEqual(["official:jma-eew:日本气象厅:20261216000000"]);
    runtime.takeWarning(warning({ messageType: "cancel", revision: 2 }));
    expect(runtime.referenceIds).toEqual([]);
    const officials = worker.of("official");
    expect(officials.map((message) => (message.reports as unknown[]).length)).toEqual([1, 0]);
    expect(officials[1]!.cancelledId).toBe("official:jma-eew:日本气象厅:20261216000000");
    runtime.shutdown();
  });
});

describe("the ingest queue", () => {
  const at = (id: string, observedAt: number, pgaObservedAt?: number) =>
    ({ station: { physicalId: id }, observedAt, ...(pgaObservedAt === undefined ? {} : { pgaObservedAt }) }) as unknown as MotionObservation;

  it("keeps one observation per physical id: later, or equally timed with a later PGA time", async () => {
    const batches: MotionObservation[][] = [];
    const queue = new IngestQueue((batch) => batches.push(batch));
    queue.push(at("a", 2_000));
    queue.push(at("a", 1_000));
    queue.push(at("b", 1_000, 900));
    queue.push(at("b", 1_000, 950));
    queue.push(at("b", 1_000, 940));
    await flush();
    expect(batches).toEqual([[at("a", 2_000), at("b", 1_000, 950)]]);
    queue.push(at("a", 3_000));
    await flush();
    expect(batches).toHaveLength(1);
    queue.settled();
    await flush();
    expect(batches[1]).toEqual([at("a", 3_000)]);
  });

  it("holds at most 10,000 stations, the oldest leaving first", async () => {
    const batches: MotionObservation[][] = [];
    const queue = new IngestQueue((batch) => batches.push(batch));
    for (let index = 0; index <= MAX_QUEUED_STATIONS; index += 1) queue.push(at(`s${index}`, 1_000));
    await flush();
    expect(batches[0]).toHaveLength(MAX_QUEUED_STATIONS);
    expect(batches[0]![0]!.station.physicalId).toBe("s1");
  });
});

function feature(network: string, properties: Record<string, unknown>): StationFeature {
  return {
    type: "Feature",
    id: `${network}-X1`,
    geometry: { type: "Point", coordinates: [121, 24] },
    properties: {
      ...EMPTY_STATION_VALUES,
      id: `${network}-X1`,
      title: "X1",
      stationNetwork: network,
      stationCode: "X1",
      status: "observed",
      hasData: true,
      measurementTimeVerified: true,
      updatedAt: new Date(T0 - 1_000).toISOString(),
      ...properties,
    },
  };
}

describe("station features", () => {
  it.each([
    ["TREM with PGA", "TREM", { instrumentalIntensity: 1.2, pgaGal: 3 }, "trem:X1", "instrument"],
    ["KMA", "KMA_PEWS", { instrumentalIntensity: 1.2, pgaGal: 3 }, "kma:X1", "category"],
    ["P-Alert with an estimated PGA", "PALERT", { surfaceIntensity: "0.8", pgaGal: 3, pgaEstimated: true }, "palert:X1", "category"],
    ["NIED from text", "k_NET", { surfaceIntensity: "2.4" }, "nied:X1", "image"],
    ["TREM without PGA", "TREM", { instrumentalIntensity: 1.2 }, "trem:X1", "unavailable"],
    ["S-net", "S_net", { instrumentalIntensity: 1.2 }, null, null],
    ["planned", "TREM", { instrumentalIntensity: 1.2, status: "planned" }, null, null],
    ["suspended", "TREM", { instrumentalIntensity: 1.2, isSuspended: true }, null, null],
    ["a test station", "TREM", { instrumentalIntensity: 1.2, isTest: true }, null, null],
    ["unverified time", "TREM", { instrumentalIntensity: 1.2, measurementTimeVerified: false }, null, null],
    ["stale", "TREM", { instrumentalIntensity: 1.2, updatedAt: new Date(T0 - 31_000).toISOString() }, null, null],
    ["Wolfx outside reactions", "WOLFX_SEIS_NET", { instrumentalIntensity: 1.2, participatesInReaction: false }, null, null],
    ["no value", "TREM", { surfaceIntensity: "---" }, null, null],
  ])("%s", (_name, network, properties, physicalId, kind) => {
    const observation = featureObservation(feature(network, properties), "live", T0);
    expect(observation?.station.physicalId ?? null).toBe(physicalId);
    expect(observation?.amplitudeKind ?? null).toBe(kind);
  });

  it("dates NIED stations by the newest frame of their layer", () => {
    const observations: MotionObservation[] = [];
    const nied = { features: [feature("k_NET", { status: "planned", hasData: false })], minimumImageSize: { width: 1, height: 1 } };
    const feeds = new NetworkFeeds({ nied, lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() }, now: () => T0, onObservation: (o) => observations.push(o) });
    const frame = (at: number, readings: unknown[]): MapFeedEnvelope =>
      ({
        source: "nied",
        version: 1,
        health: { status: "degraded", reason: null, frameTime: at },
        data: { layerStatuses: [{ layer: "surface", failed: false, frameTime: new Date(at).toISOString() }], receivedNewFrame: true, readings, latestFrameTime: new Date(at).toISOString() },
      }) as unknown as MapFeedEnvelope;
    feeds.onEnvelope(frame(T0 - 40_000, [{ id: "k_NET-X1", layer: "surface", intensity: 1.5, color: null, frameTime: new Date(T0 - 40_000).toISOString() }]));
    expect(observations).toEqual([]);
    feeds.onEnvelope(frame(T0 - 1_000, []));
    expect(observations.map((o) => [o.station.physicalId, o.observedAt, o.intensity, o.amplitudeKind])).toEqual([["nied:X1", T0 - 1_000, 1.5, "image"]]);
  });
});

describe("the replay clock", () => {
  it("runs with the wall clock less the paused time, stops at the end and renders at most a second past the engine", async () => {
    const { ReplayClock } = await import("./replay-clock");
    let wall = 0;
    const clock = new ReplayClock(T0, T0 + 3_000, () => wall);
    expect(clock.due()).toBe(T0);
    clock.processed(T0);
    wall = 2_500;
    expect([clock.position() - T0, clock.renderTime() - T0, clock.due()! - T0]).toEqual([2_500, 1_000, 1_000]);
    clock.setPaused(true);
    wall = 10_000;
    expect([clock.position() - T0, clock.due()]).toEqual([2_500, null]);
    clock.setPaused(false);
    wall = 10_400;
    expect(clock.position() - T0).toBe(2_900);
    wall = 99_000;
    expect(clock.position() - T0).toBe(3_000);
    clock.stopAt(T0 + 2_000);
    expect([clock.position() - T0, clock.due()]).toEqual([2_000, null]);
  });
});

// A scene of two sites, one allowed for the replay (calculation position given).
function sceneStub() {
  const site = (ordinal: number, allowed: boolean) => ({
    id: `wenchuan:${ordinal}`,
    physicalId: `phys-${ordinal}`,
    label: `站${ordinal}`,
    station: { allowedForHypReplay: allowed, latitude: 31, longitude: 103 + ordinal, calculationLatitude: allowed ? 31.2 : null, calculationLongitude: allowed ? 103.2 : null },
  });
  const observation = (siteId: string, at: number) => ({ siteId, pgaGal: 12, intensity: 3.1, at: at - 100, receivedAt: at, latitude: 31, longitude: 103, reconstruction: { timingBasis: "absolute_observed" } });
  return {
    start: T0,
    end: T0 + 2_000,
    sites: [site(1, true), site(2, false)],
    data: { manifestSha256: "m1" },
    hypMotion: (at: number) => [observation("wenchuan:1", at)],
    motion: (at: number) => [observation("wenchuan:1", at), observation("wenchuan:2", at)],
  };
}

describe("the Wenchuan replay", () => {
  it("feeds one scene second per reply, stations first, tags the events and stops its clock at the end", async () => {
    const worker = new ScriptedWorker();
    const published: Array<[string, number]> = [];
    const off = onEngineEvents((mode, events) => published.push([mode, events.length]));
    const runtime = runtimeWith(worker, { wall: () => Date.now() });
    runtime.startWenchuan(sceneStub() as never);
    expect(hypState.replay).toMatchObject({ scenario: "wenchuan-2008", enabled: true, playing: true });
    expect(hypState.replayStations.value.map((entry) => [entry.station.physicalId, entry.status])).toEqual([
      ["phys-1", "waiting"],
      ["phys-2", "waiting"],
    ]);
    // The engine's reset names no station: every site still waits.
    worker.reply(worker.of("reset").at(-1)!, { stations: [] });
    expect(hypState.replayStations.value.map((entry) => entry.station.physicalId)).toEqual(["phys-1", "phys-2"]);
    await vi.advanceTimersByTimeAsync(100);
    let ingests = worker.of("ingest");
    expect(ingests.map((message) => message.now - T0)).toEqual([0]);
    expect(ingests[0]!.stations!.map((station) => [station.physicalId, station.latitude, station.source])).toEqual([["phys-1", 31.2, "historical-strong-motion"]]);
    expect(ingests[0]!.displayMotion).toHaveLength(2);
    const evidence = [{ motion: { reconstruction: { timingBasis: "absolute_observed" } } }];
    worker.reply(ingests[0]!, { events: [hypEvent("r1", "replay", evidence)] });
    expect(hypState.replayEvents.value[0]!.reconstruction).toEqual({ scenario: "wenchuan-2008", timingBasis: "absolute_observed", eligibleForIndependentHyp: false, manifestSha256: "m1" });
    expect(published).toContainEqual(["replay", 1]);
    await vi.advanceTimersByTimeAsync(3_000);
    ingests = worker.of("ingest");
    expect(ingests.map((message) => message.now - T0)).toEqual([0, 1_000]);
    expect(ingests[1]!.stations).toEqual([]);
    worker.reply(ingests[1]!);
    await vi.advanceTimersByTimeAsync(100);
    const last = worker.of("ingest")[2]!;
    expect([last.now - T0, last.complete]).toEqual([2_000, true]);
    worker.reply(last, { complete: true });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(worker.of("ingest")).toHaveLength(3);
    expect(hypState.replay.playing).toBe(false);
    expect(runtime.renderTime()).toBe(T0 + 2_000);
    // No live self-sensing runs: stopping the replay ends the worker.
    runtime.stopReplay();
    expect(worker.current.stopped).toBe(true);
    expect(hypState.replay.enabled).toBe(false);
    off();
  });

  it("pausing and stopping silence the playing cue; the scene lets its package go once, when it ends", () => {
    const worker = new ScriptedWorker();
    const stopSound = vi.fn();
    const released = vi.fn();
    const runtime = runtimeWith(worker, { wall: () => Date.now(), stopSound });
    runtime.setReplayPaused(true);
    expect(stopSound).not.toHaveBeenCalled();
    runtime.startWenchuan(sceneStub() as never, released);
    runtime.setReplayPaused(true);
    expect([stopSound.mock.calls.length, hypState.replay.paused]).toEqual([1, true]);
    runtime.setReplayPaused(false);
    expect(stopSound).toHaveBeenCalledTimes(1);
    // A new scene replaces the old one: the old one lets go.
    const second = vi.fn();
    runtime.startWenchuan(sceneStub() as never, second);
    expect([stopSound.mock.calls.length, released.mock.calls.length, second.mock.calls.length]).toEqual([2, 1, 0]);
    runtime.stopReplay();
    runtime.stopReplay();
    expect([stopSound.mock.calls.length, released.mock.calls.length, second.mock.calls.length]).toEqual([3, 1, 1]);
  });

  it("a live restart leaves the scene, its clock and its engine alone", async () => {
    const worker = new ScriptedWorker();
    const runtime = runtimeWith(worker, { wall: () => Date.now() });
    runtime.startLive();
    runtime.startWenchuan(sceneStub() as never);
    const replayReset = worker.of("reset").filter((message) => message.mode === "replay").at(-1)!;
    await vi.advanceTimersByTimeAsync(100);
    worker.reply(worker.of("ingest").at(-1)!);
    runtime.restartLive();
    const liveResets = worker.of("reset").filter((message) => message.mode === "live");
    expect(liveResets.map((message) => message.generation)).toEqual([1, 2, 3]);
    expect(worker.handles).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    const step = worker.of("ingest").filter((message) => message.mode === "replay").at(-1)!;
    expect([step.now - T0, step.generation]).toEqual([1_000, replayReset.generation]);
    expect(hypState.replay).toMatchObject({ scenario: "wenchuan-2008", enabled: true, playing: true });
    runtime.shutdown();
  });

  it("refuses a scenario other than Wenchuan", async () => {
    const { startHypReplay } = await import("./self-sensing");
    await expect(startHypReplay("ogasawara-20150530", async () => sceneStub() as never)).rejects.toThrow("不支持的 HYP 回放适配器。");
  });
});

describe("archive playback", () => {
  it("a seek resets the engine so no event survives it", () => {
    const worker = new ScriptedWorker();
    const runtime = runtimeWith(worker, { archiveNetworks: () => new Set(["trem"] as const) });
    let at = T0;
    runtime.startArchive(() => at, () => true);
    const [reset] = worker.of("reset");
    expect(reset).toMatchObject({ mode: "replay", archivedSource: true, now: T0 });
    runtime.ingestArchive({ kind: "stations", at: T0, features: [feature("TREM", { instrumentalIntensity: 1.4 }), feature("KMA_PEWS", { instrumentalIntensity: 1 })] }, false);
    const ingest = worker.of("ingest")[0]!;
    expect(ingest.motion!.map((item) => [item.station.physicalId, item.mode])).toEqual([["trem:X1", "replay"]]);
    worker.reply(ingest, { events: [hypEvent("a1", "replay")] });
    expect(hypState.replayEvents.value.map((event) => [event.id, event.mode])).toEqual([["a1", "live"]]);
    at = T0 + 60_000;
    runtime.resetArchive(at);
    expect(hypState.replayEvents.value).toEqual([]);
    // The reply of the frame before the seek is dropped.
    worker.reply(ingest, { events: [hypEvent("a1", "replay")] });
    expect(hypState.replayEvents.value).toEqual([]);
    expect(worker.of("reset").at(-1)!.generation).toBeGreaterThan(reset!.generation);
    runtime.shutdown();
  });
});
