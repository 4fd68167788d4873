import { afterEach, describe, expect, it } from "vitest";
import type { NativeHypEstimate, NativeHypInput } from "@/platform/contracts";
import { committedCoefficients, committedDirectPsGrid } from "@/seismic/hypocentre/testing/fixtures";
import { hypStation, reading, ScriptedDetector, solution, T0 } from "@/seismic/hypocentre/testing/engine-fixtures";
import type { HypMode, HypStation, MotionObservation, StationSource } from "@/seismic/hypocentre/records";
import { createFakeWorkerPair } from "./testing/fake-worker";
import { answerHypocentreWorker, type Estimator, type HypWorkerReply } from "./hypocentre-worker-client";
import { HYP_UNAVAILABLE, serveHypocentreWorker, type HypWorkerMessage } from "./hypocentre-worker-service";

const coefficients = committedCoefficients();
const directPs = committedDirectPsGrid();
const stops: Array<() => void> = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

// A worker on a fake pair, answered by `estimate`; replies are awaited by
// (mode, generation, requestId).
function startWorker(detector: ScriptedDetector, estimate: Estimator, computeTimeoutMs?: number) {
  const pair = createFakeWorkerPair();
  const service = serveHypocentreWorker(pair.scope, { coefficients: () => coefficients, directPs: () => directPs, detector: () => detector, computeTimeoutMs });
  const replies: HypWorkerReply[] = [];
  const waiters: Array<{ match: (reply: HypWorkerReply) => boolean; resolve: (reply: HypWorkerReply) => void }> = [];
  stops.push(
    answerHypocentreWorker(pair.worker, (reply) => {
      replies.push(reply);
      for (const waiter of waiters.splice(0)) {
        if (waiter.match(reply)) waiter.resolve(reply);
        else waiters.push(waiter);
      }
    }, estimate),
    () => service.stop(),
  );
  let requestId = 0;
  const send = (message: Omit<HypWorkerMessage, "requestId">): Promise<HypWorkerReply> => {
    const id = ++requestId;
    const reply = new Promise<HypWorkerReply>((resolve) =>
      waiters.push({ match: (r) => r.mode === message.mode && r.generation === message.generation && r.requestId === id, resolve }),
    );
    pair.worker.postMessage({ ...message, requestId: id });
    return reply;
  };
  const computeRequests = () => pair.log.filter((entry) => (entry.data as { type?: string }).type === "hyp-compute").length;
  return { send, replies, computeRequests, post: (message: HypWorkerMessage) => pair.worker.postMessage(message) };
}

// Stations every 20 km east of 140° E, 36° N.
function line(prefix: string, count: number, source: StationSource, longitude = 140, latitude = 36): HypStation[] {
  return Array.from({ length: count }, (_, k) => hypStation(`${prefix}${k}`, latitude, longitude + (k * 20) / 90.06, source));
}

function ingest(mode: HypMode, generation: number, now: number, motion: MotionObservation[], nativeHyp = true): Omit<HypWorkerMessage, "requestId"> {
  return { type: "ingest", mode, generation, now, stationDeltas: true, nativeHyp, smartSelection: true, motion, stations: [], removedStationIds: [], displayMotion: [], waveforms: [] };
}

const nullEstimator: Estimator = async () => null;

describe("hypocentre worker: when to ask for a location", () => {
  it.each([
    ["three NIED onsets", "nied", [0, 500, 1_000], 0],
    ["three Wolfx onsets over 1 s, 40 km apart", "wolfx", [0, 500, 1_000], 1],
    ["three Wolfx onsets over 900 ms", "wolfx", [0, 450, 900], 0],
  ] as const)("%s", async (_name, source, offsets, expected) => {
    const detector = new ScriptedDetector();
    const worker = startWorker(detector, nullEstimator);
    const stations = line("s", 3, source);
    stations.forEach((s, k) => detector.onsets.set(s.physicalId, T0 + 10_000 + offsets[k]!));
    const now = T0 + 12_000;
    const reply = await worker.send(ingest("live", 1, now, stations.map((s) => reading(s, now))));
    expect("error" in reply ? reply.error : "").toBe("");
    expect(worker.computeRequests()).toBe(expected);
  });

  it("shifts a western replay by 30° for the estimator and back in the answer", async () => {
    const detector = new ScriptedDetector();
    const seen: NativeHypInput[] = [];
    const worker = startWorker(detector, async (input) => {
      seen.push(input);
      return solution(31.2, 133.4, 14, T0 + 5_000, input.frameAt, input.detectedCount);
    });
    const stations = line("h", 4, "historical-strong-motion", 103.4, 31);
    stations.forEach((s, k) => detector.onsets.set(s.physicalId, T0 + 10_000 + k * 800));
    await worker.send({ type: "reset", mode: "replay", generation: 1, now: T0, stationDeltas: true, nativeHyp: true });
    const now = T0 + 13_000;
    const reply = await worker.send(ingest("replay", 1, now, stations.map((s) => reading(s, now, 2, "replay"))));
    expect(seen.map((input) => input.stations.map((s) => s.longitude.toFixed(4)).join(" ")).join("|")).toBe("133.4000 133.6221 133.8441 134.0662");
    const events = "events" in reply ? reply.events : [];
    expect(events.map((e) => `${e.mode} ${e.hypEstimate?.longitude.toFixed(1)} ${e.hypEstimate?.latitude}`).join("|")).toBe("replay 103.4 31.2");
  });
});

describe("hypocentre worker: messages", () => {
  it("skips a queued message of an older generation and answers the rest in order", async () => {
    const worker = startWorker(new ScriptedDetector(), nullEstimator);
    worker.post({ type: "reset", mode: "live", generation: 2, requestId: "r", now: T0, nativeHyp: true });
    worker.post({ ...ingest("live", 1, T0 + 1_000, []), requestId: "old" });
    await worker.send({ type: "tick", mode: "live", generation: 2, now: T0 + 2_000, nativeHyp: true });
    expect(worker.replies.map((r) => `${r.generation}:${String(r.requestId)}`).join(" ")).toBe("2:r 2:1");
    expect(JSON.stringify(worker.replies[0])).toBe('{"mode":"live","generation":2,"requestId":"r","events":[],"stations":[],"complete":false,"now":1800000000000}');
  });

  const located = async (estimate: Estimator, nativeHyp: boolean, computeTimeoutMs?: number) => {
    const detector = new ScriptedDetector();
    const worker = startWorker(detector, estimate, computeTimeoutMs);
    const stations = line("w", 4, "wolfx");
    stations.forEach((s, k) => detector.onsets.set(s.physicalId, T0 + 10_000 + k * 700));
    const now = T0 + 13_000;
    return worker.send(ingest("live", 1, now, stations.map((s) => reading(s, now)), nativeHyp));
  };

  it.each([
    ["without the native bridge", nullEstimator, false],
    ["when the estimator fails", (async () => Promise.reject(new Error("estimator crashed"))) as Estimator, true],
    ["when the estimator answers another method", (async () => ({ ...solution(36, 140, 10, T0, T0), method: "grid" }) as unknown as NativeHypEstimate) as Estimator, true],
    ["when the estimator answers a position that is not a number", (async () => ({ ...solution(36, 140, 10, T0, T0), longitude: "140" }) as unknown as NativeHypEstimate) as Estimator, true],
    ["when the estimator never answers", (() => new Promise<never>(() => undefined)) as Estimator, true],
  ])("fails the frame %s", async (_name, estimate, nativeHyp) => {
    const reply = await located(estimate, nativeHyp, 20);
    expect(JSON.stringify(reply)).toBe(JSON.stringify({ mode: "live", generation: 1, requestId: 1, error: HYP_UNAVAILABLE }));
  });

  it("answers a frame error for an oversized list and keeps serving", async () => {
    const worker = startWorker(new ScriptedDetector(), nullEstimator);
    const big = Array.from({ length: 10_001 }, () => "x");
    const reply = await worker.send({ ...ingest("live", 1, T0, []), removedStationIds: big });
    expect("error" in reply ? reply.error : "").toBe("Too many items in hypocentre worker message");
    const next = await worker.send({ type: "tick", mode: "live", generation: 1, now: T0 + 1_000, nativeHyp: true });
    expect("events" in next).toBe(true);
  });

  it("sends the station list as deltas and leaves out quarantined stations", async () => {
    const detector = new ScriptedDetector();
    const worker = startWorker(detector, nullEstimator);
    const [a, b] = line("t", 2, "wolfx");
    const text = (reply: HypWorkerReply) => {
      const delta = "stationDelta" in reply ? reply.stationDelta! : { updated: [], removed: [] };
      return `${delta.updated.map((e) => `${e.station.physicalId}:${e.status}:${e.intensity}:${e.measurement}`).join(",")}/${delta.removed.join(",")}`;
    };
    const first = await worker.send({ ...ingest("live", 1, T0, [reading(a!, T0, 0.5)]), stations: [a!, b!] });
    expect(text(first)).toBe("t0:fresh:0.5:category,t1:waiting:null:unavailable/");
    const same = await worker.send({ ...ingest("live", 1, T0 + 1_000, []) });
    expect(text(same)).toBe("/");
    detector.quarantined.add("t0");
    const hidden = await worker.send({ ...ingest("live", 1, T0 + 2_000, []), removedStationIds: ["t1"] });
    expect(text(hidden)).toBe("/wolfx:t0,wolfx:t1");
    detector.quarantined.clear();
    const stale = await worker.send({ type: "tick", mode: "live", generation: 1, now: T0 + 31_000, nativeHyp: true });
    expect(text(stale)).toBe("t0:stale:null:category/");
  });
});
