// Runs inside Chromium: the live recorder at the observation map's pace,
// 2,000 stations handed over each second with 200 of them changed, then a
// read of ten minutes of that recording (real IndexedDB, gzip chunks) beside
// a plain JSON.parse of the same records' text.
import { LiveReplayRecorder } from "@/replay/live-recorder";
import type { StationFeature } from "@/map/station-lists";
import type { RecordQueue } from "@/replay/record-queue";
import { publishBenchResult } from "./bench-result";

export interface LiveRecorderBenchResult {
  stations: number;
  changing: number;
  seconds: number;
  recordMedianMs: number;
  recordP95Ms: number;
  frameBudgetMs: number;
  readSeconds: number;
  readFrames: number;
  readMs: number;
  parseMs: number;
}

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);
const FRAME_MS = 1000 / 60;
const DATABASE = "quorvel-earthquake-replay-bench";

function stationsOf(count: number): StationFeature[] {
  const time = new Date(T0).toISOString();
  return Array.from({ length: count }, (_, i) => {
    const id = `K${String(i).padStart(5, "0")}`;
    return {
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: [130 + (i % 100) / 10, 30 + Math.floor(i / 100) / 10] },
      properties: {
        id,
        hazard: "station",
        kind: "intensity-station",
        title: `Station ${i}`,
        stationNetwork: "K-NET",
        sourceName: "bench",
        hasData: true,
        updatedAt: time,
        status: "live",
        pgaGal: 0.5,
        intensity: "0.1",
        instrumentalIntensity: 0.1,
        stationColor: "#4060ff",
        measurementTimeVerified: true,
        intensityScale: "jma",
        pgaSource: "measured",
      },
    };
  });
}

// The next second's features: 200 stations (a moving window) take new readings.
function tick(features: StationFeature[], second: number, changing: number): StationFeature[] {
  const time = new Date(T0 + second * 1_000).toISOString();
  const next = features.slice();
  for (let k = 0; k < changing; k += 1) {
    const i = (second * changing + k) % features.length;
    const pga = ((second * 31 + i * 17) % 1000) / 10;
    next[i] = { ...features[i]!, properties: { ...features[i]!.properties, updatedAt: time, pgaGal: pga, intensity: (2 * Math.log10(Math.max(pga, 0.001)) + 0.94).toFixed(2) } };
  }
  return next;
}

function deleteDatabase(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

async function run(): Promise<LiveRecorderBenchResult> {
  const query = new URLSearchParams(location.search);
  const stations = Number(query.get("stations") ?? 2_000);
  const changing = Number(query.get("changing") ?? 200);
  const seconds = Number(query.get("seconds") ?? 900);
  const readSeconds = Math.min(600, seconds);
  await deleteDatabase(DATABASE);
  let now = T0;
  const recorder = new LiveReplayRecorder({ databaseName: DATABASE, runId: "bench", now: () => now, timers: { setTimeout: () => 0, clearTimeout: () => undefined } });
  let features = stationsOf(stations);
  recorder.recordStations(features, T0);
  const times: number[] = [];
  // Every record's text as written (memory keeps only its last 8 MiB).
  const memory = (recorder as unknown as { memory: RecordQueue }).memory;
  const texts: { at: number; text: string }[] = [];
  for (let second = 1; second <= seconds; second += 1) {
    features = tick(features, second, changing);
    now = T0 + second * 1_000;
    const started = performance.now();
    recorder.recordStations(features, now);
    times.push(performance.now() - started);
    const newest = memory.newest;
    if (newest && newest.at === now) texts.push({ at: newest.at, text: newest.text });
    // Written once a second as in the page, outside the timed call.
    await recorder.flush();
  }
  times.sort((a, b) => a - b);

  const from = T0 + (seconds - readSeconds) * 1_000;
  const to = T0 + seconds * 1_000;
  let started = performance.now();
  const frames = await recorder.read(from, to);
  const readMs = performance.now() - started;
  // The same records as text, parsed by the platform alone: the floor a read can reach.
  const joined = `[${texts.filter((record) => record.at >= from && record.at <= to).map((record) => record.text).join(",")}]`;
  started = performance.now();
  JSON.parse(joined);
  const parseMs = performance.now() - started;
  await recorder.close();
  await deleteDatabase(DATABASE);
  return {
    stations,
    changing,
    seconds,
    recordMedianMs: times[Math.floor(times.length / 2)] ?? 0,
    recordP95Ms: times[Math.floor(times.length * 0.95)] ?? 0,
    frameBudgetMs: FRAME_MS / 10,
    readSeconds,
    readFrames: frames.length,
    readMs,
    parseMs,
  };
}

publishBenchResult(run());
