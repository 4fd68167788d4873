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
  recordP99Ms: number;
  recordMaxMs: number;
  // A fixed piece of arithmetic (no allocation, about as long as a call on an
  // idle machine) timed right after each call: what the machine's own
  // interruptions add to a call's time, apart from anything the recorder does.
  controlMedianMs: number;
  controlP95Ms: number;
  frameBudgetMs: number;
  readSeconds: number;
  readFrames: number;
  // Each read's time: by the recorder that made the recording (its memory
  // window still holds the last minutes), and by a new recorder on the same
  // database as after a restart (every chunk comes out of storage).
  readMs: number[];
  restartReadMs: number[];
  restartReadFrames: number;
  parseMs: number[];
}

const REPEATS = 3;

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

// A loop that allocates nothing; `rounds` sets its length.
function control(rounds: number): number {
  let x = 1;
  for (let i = 0; i < rounds; i += 1) x = (x * 1_103_515_245 + 12_345) % 2_147_483_647;
  return x;
}

const percentile = (sorted: readonly number[], share: number) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))] ?? 0;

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
  const controlTimes: number[] = [];
  // Control rounds for about 0.5 ms: the fastest of a few tries, so a busy moment does not stretch it.
  let rounds = 200_000;
  let fastest = Infinity;
  for (let i = 0; i < 20; i += 1) {
    const started = performance.now();
    control(rounds);
    fastest = Math.min(fastest, performance.now() - started);
  }
  rounds = Math.max(1_000, Math.round((rounds * 0.5) / Math.max(fastest, 0.01)));
  let sink = 0;
  // Every record's text as written (memory keeps only its last 8 MiB).
  const memory = (recorder as unknown as { memory: RecordQueue }).memory;
  const texts: { at: number; text: string }[] = [];
  for (let second = 1; second <= seconds; second += 1) {
    features = tick(features, second, changing);
    now = T0 + second * 1_000;
    const started = performance.now();
    recorder.recordStations(features, now);
    times.push(performance.now() - started);
    const controlStarted = performance.now();
    sink += control(rounds);
    controlTimes.push(performance.now() - controlStarted);
    const newest = memory.newest;
    if (newest && newest.at === now) texts.push({ at: newest.at, text: newest.text });
    // Written once a second as in the page, outside the timed call.
    await recorder.flush();
  }
  times.sort((a, b) => a - b);
  controlTimes.sort((a, b) => a - b);
  if (sink === 0.5) console.log(sink);

  const from = T0 + (seconds - readSeconds) * 1_000;
  const to = T0 + seconds * 1_000;
  const timed = async <T>(work: () => Promise<T> | T): Promise<[T, number]> => {
    const started = performance.now();
    const value = await work();
    return [value, performance.now() - started];
  };
  const readMs: number[] = [];
  let frames: unknown[] = [];
  for (let i = 0; i < REPEATS; i += 1) {
    const [read, ms] = await timed(() => recorder.read(from, to));
    frames = read;
    readMs.push(ms);
  }
  await recorder.close();
  const restartReadMs: number[] = [];
  let restartFrames: unknown[] = [];
  for (let i = 0; i < REPEATS; i += 1) {
    const restarted = new LiveReplayRecorder({ databaseName: DATABASE, runId: "bench-restart", now: () => now, timers: { setTimeout: () => 0, clearTimeout: () => undefined } });
    const [read, ms] = await timed(() => restarted.read(from, to));
    restartFrames = read;
    restartReadMs.push(ms);
    await restarted.close();
  }
  // The same records as text, parsed by the platform alone: the floor a read can reach.
  const joined = `[${texts.filter((record) => record.at >= from && record.at <= to).map((record) => record.text).join(",")}]`;
  const parseMs: number[] = [];
  for (let i = 0; i < REPEATS; i += 1) parseMs.push((await timed(() => JSON.parse(joined) as unknown))[1]);
  await deleteDatabase(DATABASE);
  return {
    stations,
    changing,
    seconds,
    recordMedianMs: percentile(times, 0.5),
    recordP95Ms: percentile(times, 0.95),
    recordP99Ms: percentile(times, 0.99),
    recordMaxMs: times[times.length - 1] ?? 0,
    controlMedianMs: percentile(controlTimes, 0.5),
    controlP95Ms: percentile(controlTimes, 0.95),
    frameBudgetMs: FRAME_MS / 10,
    readSeconds,
    readFrames: frames.length,
    readMs,
    restartReadMs,
    restartReadFrames: restartFrames.length,
    parseMs,
  };
}

publishBenchResult(run());
