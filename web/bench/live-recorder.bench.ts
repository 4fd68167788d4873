// The live recorder in Debian's Chromium: one `recordStations` call of 2,000
// stations with 200 changed (goal: within 10 % of a 16.7 ms frame), and a read
// of ten minutes of recording against JSON.parse of the same records (ratio).
// Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { LiveRecorderBenchResult } from "./live-recorder-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;

beforeAll(async () => {
  pages = await startBenchPages(["live-recorder"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("recording 2,000 stations a second, 200 changing, and reading ten minutes back", async () => {
  // LIVE_RECORDER_SECONDS shrinks the run (a quick check of the bench itself).
  const query = new URLSearchParams();
  if (process.env.LIVE_RECORDER_SECONDS) query.set("seconds", process.env.LIVE_RECORDER_SECONDS);
  const result = await pages.run<LiveRecorderBenchResult>("live-recorder", query.size > 0 ? `?${query}` : "");
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  const parse = median(result.parseMs);
  const ratio = (reads: number[]) => `${(median(reads) / Math.max(parse, 0.001)).toFixed(1)}×`;
  const list = (values: number[]) => values.map((value) => value.toFixed(0)).join(", ");
  console.log(
    [
      "live recorder (Chromium)",
      `  recordStations: ${result.stations} stations, ${result.changing} changing, ${result.seconds} calls (one a second, written in between)`,
      `    median ${ms(result.recordMedianMs)}, p99 ${ms(result.recordP99Ms)}, max ${ms(result.recordMaxMs)}`,
      `    GOAL FIGURE p95 ${ms(result.recordP95Ms)} (goal ≤ ${ms(result.frameBudgetMs)}, 10 % of a frame)`,
      `    control (fixed arithmetic timed after each call, no allocation): median ${ms(result.controlMedianMs)}, p95 ${ms(result.controlP95Ms)}; a p95 far above its median here is the machine's load, not the recorder`,
      `  read of ${result.readSeconds} s, median of ${result.readMs.length} against JSON.parse of the same records (median ${parse.toFixed(0)} ms of ${list(result.parseMs)} ms):`,
      `    READ RATIO ${ratio(result.readMs)}: the recording recorder, ${result.readFrames} frames in ${list(result.readMs)} ms`,
      `    read ratio ${ratio(result.restartReadMs)}: a new recorder after a restart (every chunk from storage), ${result.restartReadFrames} frames in ${list(result.restartReadMs)} ms`,
    ].join("\n"),
  );
}, 900_000);
