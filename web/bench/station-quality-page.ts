// Runs inside Chromium: what the quality pass costs per frame in the station
// worker. 2,000 synthetic land stations at 1 Hz: 40 quiet frames to learn, then
// 200 of them rise together; then one station moves in each of five frames
// (the neighbours of the stations around it are searched again each time),
// and then 100 stations move in one frame (the tree is built anew and every
// station searches it). Each frame is set against a
// 16.7 ms display frame and against the structured-clone round trip of the
// frame and its result. The same steady frames with 10,000 tracks give the
// scaling. Means and medians both: on a shared machine a frame that loses its
// core for a while lifts the mean, not the median.
import { createStationEngines, processStationFrame } from "@/seismic/detection/station-engines";
import type { QualityFrame, ReactionSample } from "@/seismic/detection/station-frames";
import { syntheticLandStations } from "@/map/testing/synthetic-stations";
import { publishBenchResult } from "./bench-result";

export interface StationQualityBenchResult {
  steadyMs: number;
  steadyMedianMs: number;
  steadyPageMs: number;
  risingMs: number;
  rebuildMs: number;
  rebuildSlowestMs: number;
  rebuildLargeMs: number;
  cloneRoundTripMs: number;
  cloneRoundTripMedianMs: number;
  steadyShare: number;
  steadyMedianShare: number;
  rebuildShare: number;
  steadyCloneRatio: number;
  steadyCloneMedianRatio: number;
  steady10kMs: number;
  steady10kMedianMs: number;
  scaling10k: number;
  scaling10kMedian: number;
  quarantined: number;
}

const T0 = Date.parse("2026-03-01T00:00:00Z");
const FRAME_MS = 1_000 / 60;
const LEARN = 40;
const RISING = 200;
const TOPOLOGY_CHANGES = 5;
const LARGE_CHANGE = 100;

function stationSamples(count: number): ReactionSample[] {
  return syntheticLandStations(count).map((feature) => ({
    id: feature.id,
    label: String(feature.properties.title),
    longitude: feature.geometry.coordinates[0],
    latitude: feature.geometry.coordinates[1],
    intensity: Number(feature.properties.instrumentalIntensity),
    observedAt: T0,
    network: String(feature.properties.stationNetwork),
    pgaGal: Number(feature.properties.surfacePgaGal),
    pgaObservedAt: T0,
  }));
}

// `moved`: how many 0.01° steps north the last `movers` stations have made.
function frameAt(stations: readonly ReactionSample[], second: number, rising: boolean, moved: number, movers = 1): QualityFrame {
  const at = T0 + second * 1_000;
  // The rising stations are spread out among quiet ones: each is judged
  // against its quiet peers and quarantined once they have covered its wave.
  const spacing = Math.floor(stations.length / RISING);
  const qualitySamples = stations.map((station, index) => ({
    ...station,
    observedAt: at,
    pgaObservedAt: at,
    intensity: rising && index % spacing === 0 ? station.intensity + 2.5 : station.intensity,
    latitude: moved > 0 && index >= stations.length - movers ? station.latitude + 0.01 * moved : station.latitude,
  }));
  return { kind: "quality", observedAt: at, smart: true, qualitySamples };
}

const worker = new Worker(new URL("./station-quality.worker.ts", import.meta.url), { type: "module" });

function runInWorker(frame: QualityFrame, fresh = false): Promise<{ ms: number; quarantined: number }> {
  return new Promise((resolve) => {
    worker.addEventListener("message", (event: MessageEvent<{ ms: number; quarantined: number }>) => resolve(event.data), { once: true });
    worker.postMessage({ frame, fresh });
  });
}

const mean = (values: number[]) => values.reduce((a, b) => a + b, 0) / values.length;
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

async function steadyFrames(
  count: number,
): Promise<{ steady: number[]; rising: number[]; rebuild: number[]; rebuildLarge: number; quarantined: number; frames: QualityFrame[] }> {
  const stations = stationSamples(count);
  const steady: number[] = [];
  const rising: number[] = [];
  const frames: QualityFrame[] = [];
  let quarantined = 0;
  for (let second = 0; second < LEARN + 20; second += 1) {
    const frame = frameAt(stations, second, second >= LEARN, 0);
    const answer = await runInWorker(frame, second === 0);
    if (second >= 10 && second < LEARN) steady.push(answer.ms);
    if (second >= LEARN) rising.push(answer.ms);
    if (second === LEARN - 1) frames.push(frame);
    quarantined = answer.quarantined;
  }
  const rebuild: number[] = [];
  for (let moved = 1; moved <= TOPOLOGY_CHANGES; moved += 1) {
    rebuild.push((await runInWorker(frameAt(stations, LEARN + 19 + moved, true, moved))).ms);
  }
  const second = LEARN + 20 + TOPOLOGY_CHANGES;
  const rebuildLarge = (await runInWorker(frameAt(stations, second, true, TOPOLOGY_CHANGES + 1, LARGE_CHANGE))).ms;
  return { steady, rising, rebuild, rebuildLarge, quarantined, frames };
}

// The same steady frames on the page's own thread, for comparison.
function steadyOnPage(count: number): number[] {
  const stations = stationSamples(count);
  const engines = createStationEngines();
  const times: number[] = [];
  for (let second = 0; second < LEARN; second += 1) {
    const frame = structuredClone(frameAt(stations, second, false, 0));
    const started = performance.now();
    processStationFrame(engines, frame);
    if (second >= 10) times.push(performance.now() - started);
  }
  return times;
}

async function main(): Promise<StationQualityBenchResult> {
  const small = await steadyFrames(2_000);
  const frame = small.frames[0]!;
  const cloneTimes: number[] = [];
  for (let i = 0; i < 20; i += 1) {
    const started = performance.now();
    structuredClone(frame);
    structuredClone({ id: i, result: { events: [], quarantined: new Set<string>(), covered: new Set<string>() } });
    cloneTimes.push(performance.now() - started);
  }
  const large = await steadyFrames(10_000);
  const steadyMs = mean(small.steady);
  const steadyMedianMs = median(small.steady);
  const cloneRoundTripMs = mean(cloneTimes);
  const cloneRoundTripMedianMs = median(cloneTimes);
  const rebuildMs = median(small.rebuild);
  return {
    steadyMs,
    steadyMedianMs,
    steadyPageMs: mean(steadyOnPage(2_000)),
    risingMs: mean(small.rising),
    rebuildMs,
    rebuildSlowestMs: Math.max(...small.rebuild),
    rebuildLargeMs: small.rebuildLarge,
    cloneRoundTripMs,
    cloneRoundTripMedianMs,
    steadyShare: steadyMs / FRAME_MS,
    steadyMedianShare: steadyMedianMs / FRAME_MS,
    rebuildShare: rebuildMs / FRAME_MS,
    steadyCloneRatio: steadyMs / cloneRoundTripMs,
    steadyCloneMedianRatio: steadyMedianMs / cloneRoundTripMedianMs,
    steady10kMs: mean(large.steady),
    steady10kMedianMs: median(large.steady),
    scaling10k: mean(large.steady) / steadyMs,
    scaling10kMedian: median(large.steady) / steadyMedianMs,
    quarantined: small.quarantined,
  };
}

publishBenchResult(main());
