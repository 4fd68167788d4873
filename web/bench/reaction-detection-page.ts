// Runs inside Chromium: what the motion step costs per 1 Hz frame in the
// station worker. 2,000 synthetic land stations: 20 quiet frames to settle,
// then 200 of them rise over three seconds and hold while an active Japan EEW
// spreads its P circle over part of the field (coverage, the kernel's EEW
// list, scoring and grouping all run). Each frame is set against a 16.7 ms
// display frame and against the same frames through the quality selector
// alone. The same frames with 10,000 stations give the scaling. Every
// sequence runs three times; the figures are per-frame medians. The recorded
// reaction scenes are replayed in the worker too.
import type { MotionInput } from "@/seismic/detection/motion-engine";
import { DEFAULT_REACTION_THRESHOLDS, type ReactionSample, type StationWarning } from "@/seismic/detection/station-frames";
import { syntheticLandStations } from "@/map/testing/synthetic-stations";
import { publishBenchResult } from "./bench-result";
import type { ReactionBenchReply, ReactionBenchRequest } from "./reaction-detection.worker";

// Frame times over every round: the median (a loaded machine stretches some
// frames many times over), the mean and the 90th percentile.
export interface FrameTimes {
  medianMs: number;
  meanMs: number;
  p90Ms: number;
}

export interface ReactionDetectionBenchResult {
  steady: FrameTimes;
  rising: FrameTimes;
  selector: FrameTimes;
  // Median rising frame over a 16.7 ms display frame, and over the selector's median.
  risingShare: number;
  selectorRatio: number;
  rising10k: FrameTimes;
  // Median rising frame at 10,000 stations over that at 2,000.
  scaling10k: number;
  events: number;
  transcripts: Record<string, string[]>;
}

const T0 = Date.parse("2027-02-01T00:00:00Z");
const FRAME_MS = 1_000 / 60;
const QUIET = 20;
const RISING_FRAMES = 30;
const RISING = 200;

function stationSamples(count: number): ReactionSample[] {
  return syntheticLandStations(count).map((feature) => ({
    id: feature.id,
    longitude: feature.geometry.coordinates[0],
    latitude: feature.geometry.coordinates[1],
    intensity: -1,
    observedAt: T0,
    network: String(feature.properties.stationNetwork),
  }));
}

// Frame `second`: the risers climb by 1.2 a second for three seconds from the end of the quiet part.
function frameAt(stations: readonly ReactionSample[], warning: StationWarning, second: number): MotionInput {
  const at = T0 + second * 1_000;
  const climb = Math.max(0, Math.min(3, second - QUIET + 1)) * 1.2;
  const samples = stations.map((station, index) => ({
    ...station,
    observedAt: at,
    intensity: Math.round(((index < RISING ? station.intensity + climb : station.intensity) + ((index * 7 + second) % 5) * 0.04) * 100) / 100,
  }));
  return { enabled: true, samples, observedAt: at, warnings: [warning], smart: false, thresholds: DEFAULT_REACTION_THRESHOLDS };
}

const worker = new Worker(new URL("./reaction-detection.worker.ts", import.meta.url), { type: "module" });

function ask(request: ReactionBenchRequest): Promise<ReactionBenchReply> {
  return new Promise((resolve) => {
    worker.addEventListener("message", (event: MessageEvent<ReactionBenchReply>) => resolve(event.data), { once: true });
    worker.postMessage(request);
  });
}

// Each measurement runs the whole frame sequence this many times, each time on a fresh engine.
const ROUNDS = 3;

function frameTimes(values: number[]): FrameTimes {
  const sorted = [...values].sort((a, b) => a - b);
  return {
    medianMs: sorted[Math.floor(sorted.length / 2)]!,
    meanMs: values.reduce((a, b) => a + b, 0) / values.length,
    p90Ms: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.9))]!,
  };
}

async function frames(count: number, bench: "motion" | "selector"): Promise<{ steady: number[]; rising: number[]; events: number }> {
  const stations = stationSamples(count);
  // The EEW sits at a station away from the risers, issued as the quiet part ends.
  const centre = stations[stations.length - 1]!;
  const warning: StationWarning = {
    latitude: centre.latitude,
    longitude: centre.longitude,
    depthKm: 10,
    magnitude: 6.2,
    originAt: new Date(T0 + (QUIET - 5) * 1_000).toISOString(),
    isFinal: false,
  };
  const steady: number[] = [];
  const rising: number[] = [];
  let events = 0;
  for (let second = 0; second < QUIET + RISING_FRAMES; second += 1) {
    const answer = await ask({ bench, input: frameAt(stations, warning, second), fresh: second === 0 });
    if (second >= 5 && second < QUIET) steady.push(answer.ms);
    if (second >= QUIET) rising.push(answer.ms);
    events = answer.events;
  }
  return { steady, rising, events };
}

async function rounds(count: number, bench: "motion" | "selector"): Promise<{ steady: number[]; rising: number[]; events: number }> {
  const all = { steady: [] as number[], rising: [] as number[], events: 0 };
  for (let round = 0; round < ROUNDS; round += 1) {
    const one = await frames(count, bench);
    all.steady.push(...one.steady);
    all.rising.push(...one.rising);
    all.events = one.events;
  }
  return all;
}

async function main(): Promise<ReactionDetectionBenchResult> {
  const transcripts = (await ask({ bench: "scenes" })).transcripts!;
  const small = await rounds(2_000, "motion");
  const reference = await rounds(2_000, "selector");
  const large = await rounds(10_000, "motion");
  const rising = frameTimes(small.rising);
  const selector = frameTimes(reference.rising);
  const rising10k = frameTimes(large.rising);
  return {
    steady: frameTimes(small.steady),
    rising,
    selector,
    risingShare: rising.medianMs / FRAME_MS,
    selectorRatio: rising.medianMs / selector.medianMs,
    rising10k,
    scaling10k: rising10k.medianMs / rising.medianMs,
    events: small.events,
    transcripts,
  };
}

publishBenchResult(main());
