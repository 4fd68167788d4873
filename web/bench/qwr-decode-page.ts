// Runs inside Chromium: decoding a version 2 package whose timeline has
// 200,000 station items carrying 1,000,000 station features in all (the
// decoder's own limits), either keeping every frame ("?mode=kept") or handing
// them to a sink as the player's buffer does ("?mode=sink"); each mode runs in
// a page of its own, so one run's garbage does not count in the other's peak.
// Peak memory is the page's JS heap sampled as the decode reports progress
// (Chromium rounds it unless started with precise memory information).
import { openQwrPackage } from "@/replay/qwr-package";
import { loadQwrReplay, type ReplayFrame } from "@/replay/qwr-replay";
import { buildQwr, type BuilderEntry } from "@/replay/testing/qwr-builder";
import { publishBenchResult } from "./bench-result";

export interface QwrDecodeBenchResult {
  items: number;
  features: number;
  documents: number;
  decodedBytes: number;
  mode: QwrDecodeMode;
  ms: number;
  frames: number;
  peakHeapMb: number | null;
  baseHeapMb: number | null;
}

export type QwrDecodeMode = "kept" | "sink";

const ITEMS = 200_000;
const FEATURES_PER_ITEM = 5;
const DOCUMENTS = 4;
const T0 = Date.UTC(2026, 0, 1);

const heapMb = (): number | null => {
  const memory = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
  return memory ? memory.usedJSHeapSize / 1_048_576 : null;
};

// One record: a collection of five stations with readings.
function record(index: number): unknown {
  const time = new Date(T0).toISOString();
  return Array.from({ length: FEATURES_PER_ITEM }, (_, k) => {
    const id = `bench-${(index * FEATURES_PER_ITEM + k) % 20_000}`;
    return {
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: [120 + (k % 20), 30 + (index % 10) / 10] },
      properties: { hazard: "station", kind: "bench-station", title: id, sourceName: "bench", hasData: true, updatedAt: time, pgaGal: ((index * 7 + k) % 1000) / 10 },
    };
  });
}

async function run(): Promise<QwrDecodeBenchResult> {
  await new Promise((resolve) => setTimeout(resolve, 100));
  const perDocument = ITEMS / DOCUMENTS;
  const entries: BuilderEntry[] = [];
  const paths: string[] = [];
  let decodedBytes = 0;
  for (let d = 0; d < DOCUMENTS; d += 1) {
    const path = `stations/part-${d}.json`;
    const text = JSON.stringify(Array.from({ length: perDocument }, (_, i) => record(d * perDocument + i)));
    decodedBytes += text.length;
    entries.push({ path, data: text, encoding: "gzip" });
    paths.push(path);
  }
  const events = Array.from({ length: ITEMS }, (_, i) => ({
    kind: "stations",
    at: T0 + i * 100,
    resource: "parts",
    path: paths[Math.floor(i / perDocument)],
    record: i % perDocument,
  }));
  const bytes = await buildQwr({
    entries: [...entries, { path: "timeline.json", data: { version: 1, startAt: T0, endAt: T0 + ITEMS * 100, events }, encoding: "gzip" }],
    contents: {
      stations: [{ id: "parts", format: "quorvel-stations/1", paths }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  });
  const pkg = await openQwrPackage(new Blob([bytes]));
  const baseHeapMb = heapMb();

  const measure = async (sink?: (frames: ReplayFrame[]) => void) => {
    let peak = heapMb();
    const progress = (done: number) => {
      if (done % 1_000 !== 0) return;
      const now = heapMb();
      if (now !== null && (peak === null || now > peak)) peak = now;
    };
    const started = performance.now();
    const replay = await loadQwrReplay(pkg, undefined, progress, sink);
    return { ms: performance.now() - started, frames: replay.frames.length, peak };
  };

  const mode: QwrDecodeMode = new URLSearchParams(location.search).get("mode") === "sink" ? "sink" : "kept";
  let sunk = 0;
  const result = await measure(mode === "sink" ? (frames) => void (sunk += frames.length) : undefined);
  return {
    items: ITEMS,
    features: ITEMS * FEATURES_PER_ITEM,
    documents: DOCUMENTS,
    decodedBytes,
    mode,
    ms: result.ms,
    frames: mode === "sink" ? sunk : result.frames,
    peakHeapMb: result.peak,
    baseHeapMb,
  };
}

publishBenchResult(run());
