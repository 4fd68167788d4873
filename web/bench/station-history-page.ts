// Runs inside Chromium: what the own station's PGA history costs at its full
// size, a week of 1 Hz readings (604,800 entries). A reading applied at that
// size (window cut included) against a plain `Array.push` of the same entry;
// the largest PGA of the last 24 h right after a change (the scan) and asked
// again (the cache); the heap the week takes.
import { StationPgaHistory } from "@/stores/station-pga-history";
import { publishBenchResult } from "./bench-result";

export interface StationHistoryBenchResult {
  entries: number;
  addNs: number;
  pushNs: number;
  ratio: number;
  maxSinceScanUs: number;
  maxSinceCachedNs: number;
  heapBytes: number | null;
  columnBytes: number;
  checksum: number;
}

const WEEK_S = 604_800;
const STEADY = 200_000;
const START_MS = Date.parse("2026-03-01T00:00:00Z");

const heapUsed = () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? null;
const pga = (second: number) => 0.2 + ((second * 7919) % 1000) / 400;

async function run(): Promise<StationHistoryBenchResult> {
  const before = heapUsed();
  const history = new StationPgaHistory();
  for (let second = 0; second < WEEK_S; second += 1) history.add(START_MS + second * 1000, pga(second));
  const after = heapUsed();

  // Steady state: each reading adds one entry and cuts the oldest.
  let started = performance.now();
  for (let second = WEEK_S; second < WEEK_S + STEADY; second += 1) history.add(START_MS + second * 1000, pga(second));
  const addNs = ((performance.now() - started) * 1e6) / STEADY;

  const plain: { observedAtMs: number; pgaGal: number }[] = [];
  started = performance.now();
  for (let second = 0; second < STEADY; second += 1) plain.push({ observedAtMs: START_MS + second * 1000, pgaGal: pga(second) });
  const pushNs = ((performance.now() - started) * 1e6) / STEADY;

  // 24 h before the newest entry: a fresh scan after each change, then the cache.
  const newest = START_MS + (WEEK_S + STEADY - 1) * 1000;
  const since = newest - 86_400_000;
  let checksum = 0;
  const scans = 50;
  started = performance.now();
  for (let round = 0; round < scans; round += 1) {
    history.add(newest + (round + 1) * 1000, 0.1);
    checksum += history.maxSince(since + (round + 1) * 1000) ?? 0;
  }
  const maxSinceScanUs = ((performance.now() - started) * 1e3) / scans;
  const cachedRounds = 100_000;
  started = performance.now();
  for (let round = 0; round < cachedRounds; round += 1) checksum += history.maxSince(since + scans * 1000) ?? 0;
  const maxSinceCachedNs = ((performance.now() - started) * 1e6) / cachedRounds;

  checksum += plain.length;
  return {
    entries: history.length,
    addNs,
    pushNs,
    ratio: addNs / pushNs,
    maxSinceScanUs,
    maxSinceCachedNs,
    heapBytes: before !== null && after !== null ? after - before : null,
    columnBytes: history.length * 16,
    checksum,
  };
}

publishBenchResult(run());
