// Runs inside Chromium: one hour of 1 Hz station frames (every station in
// every frame, as a continuous-waveform scene gives them) streamed into the
// replay buffer and sealed, then 30-second windows read across the hour, the
// way the player reads them ahead of its clock.
import { bufferReplay } from "@/replay/qwr-buffer";
import type { ReplayFrame } from "@/replay/qwr-replay";
import type { StationFeature } from "@/map/station-lists";
import { publishBenchResult } from "./bench-result";

export interface QwrBufferBenchResult {
  stations: number;
  seconds: number;
  features: number;
  sealMs: number;
  reads: number;
  readMedianMs: number;
  readMaxMs: number;
  prefetchLeadMs: number;
}

const PREFETCH_LEAD_MS = 5_000;
const T0 = Date.UTC(2015, 4, 30, 11, 23);

function frameAt(second: number, stations: number): ReplayFrame {
  const at = T0 + second * 1_000;
  const time = new Date(at).toISOString();
  const features: StationFeature[] = [];
  for (let i = 0; i < stations; i += 1) {
    const id = `intensity-station-B${i}`;
    const pga = ((second * 31 + i * 17) % 1000) / 10;
    features.push({
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: [130 + (i % 100) / 10, 30 + Math.floor(i / 100) / 10] },
      properties: { id, hazard: "station", kind: "intensity-station", title: `B${i}`, sourceName: "bench", hasData: true, updatedAt: time, pgaGal: pga, intensity: (2 * Math.log10(Math.max(pga, 0.001)) + 0.94).toFixed(2) },
    });
  }
  return { kind: "stations", at, features };
}

async function run(): Promise<QwrBufferBenchResult> {
  const query = new URLSearchParams(location.search);
  const stations = Number(query.get("stations") ?? 2_000);
  const seconds = Number(query.get("seconds") ?? 3_600);
  let started = performance.now();
  const buffer = await bufferReplay(async (sink) => {
    for (let second = 0; second < seconds; second += 1) await sink([frameAt(second, stations)]);
    return [];
  });
  const sealMs = performance.now() - started;
  const times: number[] = [];
  for (let t = T0; t < T0 + seconds * 1_000; t += 97_000) {
    started = performance.now();
    await buffer.readWindow(t);
    times.push(performance.now() - started);
  }
  await buffer.dispose();
  times.sort((a, b) => a - b);
  return {
    stations,
    seconds,
    features: stations * seconds,
    sealMs,
    reads: times.length,
    readMedianMs: times[Math.floor(times.length / 2)] ?? 0,
    readMaxMs: times.at(-1) ?? 0,
    prefetchLeadMs: PREFETCH_LEAD_MS,
  };
}

publishBenchResult(run());
