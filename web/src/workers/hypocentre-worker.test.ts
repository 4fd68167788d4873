import { afterEach, describe, expect, it } from "vitest";
import type { NativeHypEstimate, NativeHypInput } from "@/platform/contracts";
import { committedCoefficients, committedDirectPsGrid } from "@/seismic/hypocentre/testing/fixtures";
import { hypStation, LEAD_IN_MS, reading, ShakeScript, solution, T0 } from "@/seismic/hypocentre/testing/engine-fixtures";
import type { HypMode, HypStation, MotionObservation, StationSource } from "@/seismic/hypocentre/records";
import { createFakeWorkerPair } from "./testing/fake-worker";
import { answerHypocentreWorker, type Estimator, type HypWorkerReply } from "./hypocentre-worker-client";
import { HYP_UNAVAILABLE, serveHypocentreWorker, type HypWorkerMessage } from "./hypocentre-worker-service";

const coefficients = committedCoefficients();
const directPs = committedDirectPsGrid();
const stops: Array<() => void> = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

// A worker on a fake pair, answered by `estimate`; replies are awaited by
// (mode, generation, requestId). Its engines run the real detector core.
function startWorker(estimate: Estimator, computeTimeoutMs?: number) {
  const pair = createFakeWorkerPair();
  const service = serveHypocentreWorker(pair.scope, { coefficients: () => coefficients, directPs: () => directPs, computeTimeoutMs });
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

// 1 Hz ingests over the lead-in and `seconds` more: the k-th station rises to
// `level` `onsets[k]` ms after the lead-in (the others stay quiet) and reads at
// that many milliseconds into each second. Each frame's time is a second after
// the second's first reading. Answers every reply.
async function shake(
  worker: ReturnType<typeof startWorker>,
  stations: HypStation[],
  onsets: readonly number[],
  seconds: number,
  options: { mode?: HypMode; level?: number; nativeHyp?: boolean; until?: (reply: HypWorkerReply) => boolean } = {},
): Promise<HypWorkerReply[]> {
  const { mode = "live", level = 1, nativeHyp = true } = options;
  const script = new ShakeScript();
  onsets.forEach((onset, k) => script.shake([stations[k]!], T0 + LEAD_IN_MS + onset));
  const offset = (k: number) => (onsets[k] ?? 0) % 1000;
  const replies: HypWorkerReply[] = [];
  for (let second = 0; second <= LEAD_IN_MS / 1000 + seconds; second += 1) {
    const motion = stations.map((station, k) => script.reading(station, T0 + second * 1000 + offset(k), level, mode));
    const reply = await worker.send(ingest(mode, 1, T0 + (second + 1) * 1000, motion, nativeHyp));
    replies.push(reply);
    if (options.until?.(reply)) break;
  }
  return replies;
}

describe("hypocentre worker: when to ask for a location", () => {
  it.each([
    // Three of eight NIED stations shake: three onsets, not enough.
    ["three NIED onsets", "nied", 8, [0, 500, 1_000], false],
    ["three Wolfx onsets over 1 s, 40 km apart", "wolfx", 3, [0, 500, 1_000], true],
    ["three Wolfx onsets over 900 ms", "wolfx", 3, [0, 450, 900], false],
  ] as const)("%s", async (_name, source, count, onsets, asks) => {
    const worker = startWorker(nullEstimator);
    const replies = await shake(worker, line("s", count, source), onsets, 3);
    const last = replies[replies.length - 1]!;
    expect("error" in last ? last.error : "").toBe("");
    expect("events" in last ? last.events.map((event) => event.stationCount).join() : "").toBe("3");
    expect(worker.computeRequests() > 0).toBe(asks);
  });

  it("shifts a western replay by 30° for the estimator and back in the answer", async () => {
    const seen: NativeHypInput[] = [];
    const worker = startWorker(async (input) => {
      seen.push(input);
      return solution(31.2, 133.4, 14, T0 + 5_000, input.frameAt, input.detectedCount);
    });
    const stations = line("h", 4, "historical-strong-motion", 103.4, 31);
    await worker.send({ type: "reset", mode: "replay", generation: 1, now: T0, stationDeltas: true, nativeHyp: true });
    const replies = await shake(worker, stations, [0, 1_000, 2_000, 3_000], 6, {
      mode: "replay",
      level: 2,
      until: () => seen.length > 0,
    });
    expect(seen[0]!.stations.map((s) => s.longitude.toFixed(4)).join(" ")).toBe("133.4000 133.6221 133.8441 134.0662");
    const reply = replies[replies.length - 1]!;
    const events = "events" in reply ? reply.events : [];
    expect(events.map((e) => `${e.mode} ${e.hypEstimate?.longitude.toFixed(1)} ${e.hypEstimate?.latitude}`).join("|")).toBe("replay 103.4 31.2");
  });
});

describe("hypocentre worker: messages", () => {
  it("skips a queued message of an older generation and answers the rest in order", async () => {
    const worker = startWorker(nullEstimator);
    worker.post({ type: "reset", mode: "live", generation: 2, requestId: "r", now: T0, nativeHyp: true });
    worker.post({ ...ingest("live", 1, T0 + 1_000, []), requestId: "old" });
    await worker.send({ type: "tick", mode: "live", generation: 2, now: T0 + 2_000, nativeHyp: true });
    expect(worker.replies.map((r) => `${r.generation}:${String(r.requestId)}`).join(" ")).toBe("2:r 2:1");
    expect(JSON.stringify(worker.replies[0])).toBe('{"mode":"live","generation":2,"requestId":"r","events":[],"stations":[],"complete":false,"now":1800000000000}');
  });

  // Four Wolfx stations whose onsets a second apart call for a location: the reply of that frame.
  const located = async (estimate: Estimator, nativeHyp: boolean, computeTimeoutMs?: number) => {
    const worker = startWorker(estimate, computeTimeoutMs);
    const replies = await shake(worker, line("w", 4, "wolfx"), [0, 1_000, 2_000, 3_000], 6, {
      nativeHyp,
      until: (reply) => "error" in reply,
    });
    return { reply: replies[replies.length - 1]!, requestId: replies.length };
  };

  it.each([
    ["without the native bridge", nullEstimator, false],
    ["when the estimator fails", (async () => Promise.reject(new Error("estimator crashed"))) as Estimator, true],
    ["when the estimator answers another method", (async () => ({ ...solution(36, 140, 10, T0, T0), method: "grid" }) as unknown as NativeHypEstimate) as Estimator, true],
    ["when the estimator answers a position that is not a number", (async () => ({ ...solution(36, 140, 10, T0, T0), longitude: "140" }) as unknown as NativeHypEstimate) as Estimator, true],
    ["when the estimator never answers", (() => new Promise<never>(() => undefined)) as Estimator, true],
  ])("fails the frame %s", async (_name, estimate, nativeHyp) => {
    const { reply, requestId } = await located(estimate, nativeHyp, 20);
    expect(JSON.stringify(reply)).toBe(JSON.stringify({ mode: "live", generation: 1, requestId, error: HYP_UNAVAILABLE }));
  });

  it("answers a frame error for an oversized list and keeps serving", async () => {
    const worker = startWorker(nullEstimator);
    const big = Array.from({ length: 10_001 }, () => "x");
    const reply = await worker.send({ ...ingest("live", 1, T0, []), removedStationIds: big });
    expect("error" in reply ? reply.error : "").toBe("Too many items in hypocentre worker message");
    const next = await worker.send({ type: "tick", mode: "live", generation: 1, now: T0 + 1_000, nativeHyp: true });
    expect("events" in next).toBe(true);
  });

  it("sends the station list as deltas and leaves out quarantined stations", async () => {
    const worker = startWorker(nullEstimator);
    // t0 steps up alone among four quiet stations 10–40 km away; t1 never reports.
    const [t0, t1] = line("t", 2, "wolfx");
    const quiet = [10, 20, 30, -15].map((km, k) => hypStation(`q${k}`, 36 + km / 111.19, 140, "wolfx"));
    const UP = 15;
    const DOWN = 30;
    const level = (second: number) => (second >= UP && second < DOWN ? 2 : 0);
    const text = (reply: HypWorkerReply) => {
      const delta = "stationDelta" in reply ? reply.stationDelta! : { updated: [], removed: [] };
      const ours = (key: string) => key.includes(":t") || key.startsWith("t");
      const updated = delta.updated.filter((e) => ours(e.station.physicalId)).map((e) => `${e.station.physicalId}:${e.status}:${e.intensity}:${e.measurement}`);
      return `${updated.join(",")}/${delta.removed.filter(ours).join(",")}`;
    };
    const at = (second: number) => T0 + second * 1000;
    const motion = (second: number) => [reading(t0!, at(second), level(second)), ...quiet.map((s) => reading(s, at(second), 0))];
    const first = await worker.send({ ...ingest("live", 1, at(0), motion(0)), stations: [t0!, t1!] });
    expect(text(first)).toBe("t0:fresh:0:category,t1:waiting:null:unavailable/");
    const same = await worker.send({ ...ingest("live", 1, at(0) + 500, []) });
    expect(text(same)).toBe("/");
    // Per second: "+" t0 listed, "-" t0 removed, "." neither; "x" t1 removed.
    let marks = "";
    for (let second = 1; second <= 45; second += 1) {
      const reply = await worker.send({ ...ingest("live", 1, at(second), motion(second)), removedStationIds: second === 5 ? ["t1"] : [] });
      const delta = "stationDelta" in reply ? reply.stationDelta! : { updated: [], removed: [] };
      if (delta.removed.includes("wolfx:t1")) marks += "x";
      marks += delta.updated.some((e) => e.station.physicalId === "t0") ? "+" : delta.removed.includes("wolfx:t0") ? "-" : ".";
    }
    // t0 leaves once quarantined, while it stands raised among its quiet
    // neighbours, and comes back 4 s after it has fallen back.
    const hiddenAt = marks.replace("x", "").indexOf("-") + 1;
    const backAt = marks.replace("x", "").indexOf("+", hiddenAt) + 1;
    expect(marks).toMatch(/^\+{4}x\+{2,}-\.+\++$/);
    expect(hiddenAt).toBeGreaterThan(UP);
    expect(hiddenAt).toBeLessThan(DOWN);
    expect(backAt - DOWN).toBeGreaterThanOrEqual(4);
    expect(backAt - DOWN).toBeLessThanOrEqual(6);
    const stale = await worker.send({ type: "tick", mode: "live", generation: 1, now: at(45) + 30_001, nativeHyp: true });
    expect(text(stale)).toBe("t0:stale:null:category/");
  });
});
