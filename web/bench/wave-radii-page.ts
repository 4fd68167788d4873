import { publishBenchResult } from "./bench-result";
// Runs inside Chromium: what one map frame costs the EEW estimate. Each frame
// places the P and S fronts of five events (`waveRadii`), as the map does on
// every update; the baseline is a plain travel-time lookup (`travelTimeSeconds`)
// of the same five events, both phases. "Cold" frames meet empty column caches
// (every frame a new set of depths), "warm" frames the steady state of a
// running warning.
import {
  loadTravelTimeTables,
  travelTimeSeconds,
  waveRadii,
  type EstimateEvent,
} from "@/seismic/eew-intensity-estimate";

export interface WaveRadiiBenchResult {
  tableLoadMs: number;
  tableChunks: { name: string; transferBytes: number }[];
  lookupFrameUs: number;
  warmFrameUs: number;
  coldFrameUs: number;
  warmRatio: number;
  coldRatio: number;
  warmShareOfFrame: number;
  frames: { lookup: number; warm: number; cold: number };
  checksum: number;
}

const FRAME_BUDGET_US = 1_000_000 / 60;
const ORIGIN_MS = Date.parse("2026-03-01T00:00:00Z");

// Five Japanese events (the table-backed region, the costly case): shallow,
// intermediate, deep; two of them old enough that their P front has passed
// 2,000 km and comes from the distant table.
const EVENTS: readonly { latitude: number; longitude: number; depthKm: number; ageSeconds: number }[] = [
  { latitude: 35.6, longitude: 140.1, depthKm: 10, ageSeconds: 12 },
  { latitude: 38.3, longitude: 142.4, depthKm: 24, ageSeconds: 65 },
  { latitude: 33.1, longitude: 131.2, depthKm: 58, ageSeconds: 140 },
  { latitude: 42.7, longitude: 144.9, depthKm: 120, ageSeconds: 290 },
  { latitude: 30.9, longitude: 139.8, depthKm: 371, ageSeconds: 260 },
];

function eventsAt(depthShiftKm: number): EstimateEvent[] {
  return EVENTS.map((place, index) => ({
    id: `bench-${index}`,
    latitude: place.latitude,
    longitude: place.longitude,
    depthKm: place.depthKm + depthShiftKm,
    magnitude: 6.5,
    originAt: new Date(ORIGIN_MS - place.ageSeconds * 1000).toISOString(),
  }));
}

// Median of several rounds, in µs per frame.
function perFrameUs(rounds: number, frames: number, frame: (index: number) => number): { us: number; checksum: number } {
  const samples: number[] = [];
  let checksum = 0;
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    for (let index = 0; index < frames; index += 1) checksum += frame(round * frames + index);
    samples.push(((performance.now() - start) * 1000) / frames);
  }
  samples.sort((a, b) => a - b);
  return { us: samples[Math.floor(samples.length / 2)]!, checksum };
}

function radiiFrame(events: EstimateEvent[], nowMs: number): number {
  let sum = 0;
  for (const event of events) {
    const radii = waveRadii(event, nowMs);
    sum += radii.pRadiusKm + radii.sRadiusKm;
  }
  return sum;
}

function tableChunks(): { name: string; transferBytes: number }[] {
  return performance
    .getEntriesByType("resource")
    .filter((entry) => entry.name.includes("travel-time-data"))
    .map((entry) => ({
      name: new URL(entry.name).pathname,
      transferBytes: (entry as PerformanceResourceTiming).encodedBodySize,
    }));
}

async function run(): Promise<WaveRadiiBenchResult> {
  const loadStart = performance.now();
  if (!(await loadTravelTimeTables())) throw new Error("travel-time tables did not load");
  const tableLoadMs = performance.now() - loadStart;

  const frames = { lookup: 20_000, warm: 20_000, cold: 400 };
  const warmEvents = eventsAt(0);
  // A frame every 16.7 ms of event time, as on screen.
  const frameTime = (index: number) => ORIGIN_MS + (index % 600) * (1000 / 60);

  const lookup = perFrameUs(5, frames.lookup, (index) => {
    let sum = 0;
    const distanceKm = 20 + (index % 1900);
    for (const event of warmEvents) {
      sum += travelTimeSeconds("p", distanceKm, event.depthKm, event.latitude, event.longitude) ?? 0;
      sum += travelTimeSeconds("s", distanceKm, event.depthKm, event.latitude, event.longitude) ?? 0;
    }
    return sum;
  });
  radiiFrame(warmEvents, frameTime(0));
  const warm = perFrameUs(5, frames.warm, (index) => radiiFrame(warmEvents, frameTime(index)));
  // New depths every frame: each event's P and S columns (and distant curves) are built afresh.
  const cold = perFrameUs(5, frames.cold, (index) => radiiFrame(eventsAt(0.001 * (index + 1)), frameTime(index)));

  return {
    tableLoadMs,
    tableChunks: tableChunks(),
    lookupFrameUs: lookup.us,
    warmFrameUs: warm.us,
    coldFrameUs: cold.us,
    warmRatio: warm.us / lookup.us,
    coldRatio: cold.us / lookup.us,
    warmShareOfFrame: warm.us / FRAME_BUDGET_US,
    frames,
    checksum: lookup.checksum + warm.checksum + cold.checksum,
  };
}

publishBenchResult(run());
