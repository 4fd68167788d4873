// Runs inside Chromium: what one hypocentre-worker frame costs, ingest to
// reply, with 2,000 Wolfx stations at 1 Hz and 30 earthquakes under way at
// once (30 clusters of 10 stations rising at their P times, 1,700 quiet
// stations), the estimator answering at once. Set against the 1,000 ms
// station frame, and against the detector core alone on the same readings.
import type { NativeHypEstimate, NativeHypInput } from "@/platform/contracts";
import type { ReactionSample } from "@/seismic/detection/station-frames";
import type { HypRequest } from "@/seismic/hypocentre/native-input";
import type { HypStation, MotionObservation } from "@/seismic/hypocentre/records";
import { answerHypocentreWorker, type HypWorkerReply } from "@/workers/hypocentre-worker-client";
import type { MessageEndpoint } from "@/workers/worker-protocol";
import { publishBenchResult } from "./bench-result";

export interface HypocentreBenchResult {
  frameP95Ms: number;
  frameMeanMs: number;
  frameShare: number;
  detectorP95Ms: number;
  ratioToDetector: number;
  inputP95Ms: number;
  inputShare: number;
  computeCalls: number;
  maxCallsPerFrame: number;
  events: number;
  locatedEvents: number;
  frames: number;
}

const ORIGIN = Date.parse("2026-03-01T00:00:00Z");
const QUIET_SECONDS = 30;
const AFTER_SECONDS = 40;
const CLUSTERS = 30;
const PER_CLUSTER = 10;
const STATIONS = 2_000;
const KM_PER_DEGREE = 111.31949;

interface Site {
  station: HypStation;
  onsetAt: number | null;
  cluster: number;
}

// A fixed pseudo-random sequence, so every run sees the same stations.
function random(seed: number): () => number {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1_664_525) + 1_013_904_223) >>> 0;
    return state / 2 ** 32;
  };
}

function centres(): { longitude: number; latitude: number }[] {
  return Array.from({ length: CLUSTERS }, (_, k) => ({ longitude: 122 + (k % 6) * 5, latitude: 22 + Math.floor(k / 6) * 6 }));
}

function sites(): Site[] {
  const next = random(7);
  const list: Site[] = [];
  const station = (id: string, longitude: number, latitude: number): HypStation => ({
    id,
    physicalId: `wolfx:${id}`,
    label: id,
    source: "wolfx",
    latitude,
    longitude,
    elevationM: 0,
  });
  centres().forEach((centre, cluster) => {
    for (let k = 0; k < PER_CLUSTER; k += 1) {
      const angle = (2 * Math.PI * k) / PER_CLUSTER;
      const km = 15 + 60 * next();
      const longitude = centre.longitude + (km * Math.cos(angle)) / (KM_PER_DEGREE * Math.cos((centre.latitude * Math.PI) / 180));
      const latitude = centre.latitude + (km * Math.sin(angle)) / KM_PER_DEGREE;
      // P at ~6.5 km/s from a 20 km deep source, each cluster 1 s after the previous.
      const onsetAt = ORIGIN + cluster * 1_000 + Math.round((Math.hypot(km, 20) / 6.5) * 1000);
      list.push({ station: station(`E${cluster}-${k}`, longitude, latitude), onsetAt, cluster });
    }
  });
  while (list.length < STATIONS) {
    list.push({ station: station(`Q${list.length}`, 118 + 34 * next(), 18 + 34 * next()), onsetAt: null, cluster: -1 });
  }
  return list;
}

function intensity(site: Site, at: number): number {
  if (site.onsetAt === null || at < site.onsetAt) return -1 + 0.05 * Math.sin(at / 1000 + site.station.longitude);
  return Math.min(4, 1 + (0.5 * (at - site.onsetAt)) / 1000);
}

function readings(list: Site[], at: number): MotionObservation[] {
  return list.map((site) => ({
    station: site.station,
    observedAt: at,
    receivedAt: at,
    intensity: intensity(site, at),
    pgaGal: null,
    mode: "live",
    amplitudeKind: "category",
  }));
}

function samples(list: Site[], at: number): ReactionSample[] {
  return list.map((site) => ({
    id: site.station.physicalId,
    longitude: site.station.longitude,
    latitude: site.station.latitude,
    intensity: intensity(site, at),
    observedAt: at,
    network: "wolfx",
  }));
}

const p95 = (values: number[]) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))]!;
const mean = (values: number[]) => values.reduce((a, b) => a + b, 0) / values.length;

const worker = new Worker(new URL("./hypocentre.worker.ts", import.meta.url), { type: "module" });

// Answers at once with the centre of the cluster nearest the first onset.
function estimate(input: NativeHypInput): Promise<NativeHypEstimate | null> {
  const first = input.stations[0]!;
  let best = centres()[0]!;
  for (const centre of centres()) {
    if (Math.hypot(centre.longitude - first.longitude, centre.latitude - first.latitude) < Math.hypot(best.longitude - first.longitude, best.latitude - first.latitude)) best = centre;
  }
  return Promise.resolve({
    method: "srev-hyp",
    longitude: best.longitude,
    latitude: best.latitude,
    depthKm: 20,
    originAt: first.onsetAt! - 4_000,
    calculatedAt: input.frameAt,
    firstOnsetAt: first.onsetAt!,
    stationCount: input.detectedCount,
    quietStationCount: input.stations.length - input.detectedCount,
    score: 1,
    bestScore: 1,
    sLikeStationCount: 0,
  });
}

async function main(): Promise<HypocentreBenchResult> {
  const list = sites();
  let calls = 0;
  let waiting: ((reply: HypWorkerReply) => void) | null = null;
  answerHypocentreWorker(
    worker as unknown as MessageEndpoint,
    (reply) => waiting?.(reply),
    (input) => {
      calls += 1;
      return estimate(input);
    },
  );
  const send = (message: Record<string, unknown>) =>
    new Promise<HypWorkerReply>((resolve) => {
      waiting = resolve;
      worker.postMessage({ mode: "live", generation: 1, stationDeltas: true, nativeHyp: true, smartSelection: true, ...message });
    });
  const detector = (at: number, fresh: boolean) =>
    new Promise<number>((resolve) => {
      const listener = (event: MessageEvent) => {
        if ((event.data as { bench?: string }).bench !== "detector") return;
        worker.removeEventListener("message", listener);
        resolve((event.data as { ms: number }).ms);
      };
      worker.addEventListener("message", listener);
      worker.postMessage({ bench: "detector", samples: samples(list, at), now: at, fresh });
    });

  const start = ORIGIN - QUIET_SECONDS * 1000;
  await send({ type: "reset", now: start, requestId: 0 });
  const frameTimes: number[] = [];
  const detectorTimes: number[] = [];
  let maxCallsPerFrame = 0;
  let last: HypWorkerReply | null = null;
  for (let at = start; at <= ORIGIN + AFTER_SECONDS * 1000; at += 1000) {
    const motion = readings(list, at);
    const before = calls;
    const started = performance.now();
    last = await send({ type: "ingest", now: at, requestId: at, motion, stations: [], removedStationIds: [], displayMotion: [], waveforms: [] });
    const ms = performance.now() - started;
    if ("error" in last) throw new Error(last.error);
    maxCallsPerFrame = Math.max(maxCallsPerFrame, calls - before);
    if (at >= ORIGIN) frameTimes.push(ms);
    const detectorMs = await detector(at, at === start);
    if (at >= ORIGIN) detectorTimes.push(detectorMs);
  }

  // The input build for one event: its 10 onsets among the 2,000 stations.
  const at = ORIGIN + 20_000;
  const request: HypRequest = {
    frameAt: at,
    previous: null,
    longitudeOffset: 0,
    stations: list.map((site) => ({
      id: site.station.physicalId,
      network: "wolfx",
      longitude: site.station.longitude,
      latitude: site.station.latitude,
      time: at,
      onsetAt: site.cluster === 12 ? site.onsetAt : null,
      weight: 1,
    })),
  };
  const inputTimes = await new Promise<number[]>((resolve) => {
    const listener = (event: MessageEvent) => {
      if ((event.data as { bench?: string }).bench !== "input") return;
      worker.removeEventListener("message", listener);
      resolve((event.data as { times: number[] }).times);
    };
    worker.addEventListener("message", listener);
    worker.postMessage({ bench: "input", request, repeat: 200 });
  });

  const events = last && "events" in last ? last.events : [];
  const frameP95Ms = p95(frameTimes);
  const inputP95Ms = p95(inputTimes);
  return {
    frameP95Ms,
    frameMeanMs: mean(frameTimes),
    frameShare: frameP95Ms / 1000,
    detectorP95Ms: p95(detectorTimes),
    ratioToDetector: frameP95Ms / p95(detectorTimes),
    inputP95Ms,
    // Every located event may ask in the same frame.
    inputShare: (inputP95Ms * Math.max(1, maxCallsPerFrame)) / 1000,
    computeCalls: calls,
    maxCallsPerFrame,
    events: events.length,
    locatedEvents: events.filter((event) => event.hypEstimate !== null).length,
    frames: frameTimes.length,
  };
}

publishBenchResult(main());
