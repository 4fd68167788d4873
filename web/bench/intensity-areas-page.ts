// Runs inside Chromium: what one recomputation of the regional fill costs on
// the committed area files, with three active events and an unlimited radius.
// "Cold" meets empty estimate caches (a new AreaReadings), "warm" the steady
// state of a running warning. The baseline is the packed-ring point tests
// alone: every area tested against each epicentre, the geometric work the
// recomputation cannot avoid.
import { loadAreaSet, areaFileUrl } from "@/map/intensity-areas/area-loader";
import { AREA_FILE_NAMES } from "@/map/intensity-areas/area-set";
import { AreaReadings, type AreaEvent } from "@/map/intensity-areas/area-readings";
import japan from "../public/map-data/japan-intensity-areas.json?raw";
import china from "../public/map-data/china-intensity-areas.json?raw";
import korea from "../public/map-data/korea-intensity-areas.json?raw";
import world from "../public/map-data/world-intensity-areas.json?raw";
import { publishBenchResult } from "./bench-result";

export interface AreaBenchResult {
  areas: number;
  loadMs: number;
  pointTestsUs: number;
  coldUs: number;
  warmUs: number;
  coldRatio: number;
  warmRatio: number;
  filled: number;
}

const TEXTS: Record<string, string> = { japan, china, korea, world };
const NOW = Date.parse("2026-12-15T00:01:00Z");
const EVENTS: AreaEvent[] = [
  { id: "jp", latitude: 38.3, longitude: 142.4, depthKm: 24, magnitude: 7.2, originAt: "2026-12-15T00:00:00Z", lifecycleManaged: true },
  { id: "tw", latitude: 23.8, longitude: 121.6, depthKm: 15, magnitude: 6.4, originAt: "2026-12-15T00:00:20Z", lifecycleManaged: true },
  { id: "kr", latitude: 35.8, longitude: 129.2, depthKm: 12, magnitude: 5.4, originAt: "2026-12-15T00:00:40Z", lifecycleManaged: true },
];

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function timeUs(runs: number, work: (index: number) => number): { us: number; checksum: number } {
  const samples: number[] = [];
  let checksum = 0;
  for (let i = 0; i < runs; i += 1) {
    const started = performance.now();
    checksum += work(i);
    samples.push((performance.now() - started) * 1000);
  }
  return { us: median(samples), checksum };
}

async function run(): Promise<AreaBenchResult> {
  const byUrl = new Map(AREA_FILE_NAMES.map((name) => [areaFileUrl(name), TEXTS[name]!]));
  const fetcher = (async (url: string) => new Response(byUrl.get(url) ?? "", { status: byUrl.has(url) ? 200 : 404 })) as typeof fetch;
  const started = performance.now();
  const areas = await loadAreaSet({ fetcher });
  const loadMs = performance.now() - started;

  const points = timeUs(9, () => {
    let inside = 0;
    for (const event of EVENTS) for (const area of areas.areas) if (areas.contains(area, event.longitude, event.latitude)) inside += 1;
    return inside;
  });
  const cold = timeUs(5, () => new AreaReadings(areas).readings([], EVENTS, NOW, "jma", 0, null).length);
  const warmReadings = new AreaReadings(areas);
  warmReadings.readings([], EVENTS, NOW, "jma", 0, null);
  const warm = timeUs(9, () => warmReadings.readings([], EVENTS, NOW, "jma", 0, null).length);
  return {
    areas: areas.areas.length,
    loadMs,
    pointTestsUs: points.us,
    coldUs: cold.us,
    warmUs: warm.us,
    coldRatio: cold.us / points.us,
    warmRatio: warm.us / points.us,
    filled: warm.checksum / 9,
  };
}

publishBenchResult(run());
