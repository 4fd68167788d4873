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
  console.log(
    [
      "live recorder (Chromium)",
      `  recordStations: ${result.stations} stations, ${result.changing} changing, ${result.seconds} calls`,
      `    median ${result.recordMedianMs.toFixed(2)} ms, p95 ${result.recordP95Ms.toFixed(2)} ms (goal ≤ ${result.frameBudgetMs.toFixed(2)} ms, 10 % of a frame)`,
      `  read of ${result.readSeconds} s: ${result.readFrames} frames in ${result.readMs.toFixed(0)} ms`,
      `    JSON.parse of the same records: ${result.parseMs.toFixed(0)} ms (ratio ${(result.readMs / Math.max(result.parseMs, 0.001)).toFixed(1)}×)`,
    ].join("\n"),
  );
}, 900_000);
