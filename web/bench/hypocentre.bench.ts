// The hypocentre worker benchmark: one frame, ingest to reply, with 2,000
// stations and 30 earthquakes under way, in Debian's Chromium, set against
// the 1,000 ms station frame and against the detector core alone. Numbers,
// not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { HypocentreBenchResult } from "./hypocentre-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["hypocentre"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("hypocentre worker frame, 2,000 stations and 30 events", async () => {
  const result = await pages.run<HypocentreBenchResult>("hypocentre");
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  const share = (value: number) => `${(value * 100).toFixed(2)} %`;
  console.log(
    [
      "hypocentre worker, 2,000 Wolfx stations at 1 Hz, 30 events, estimator answering at once (Chromium)",
      `  frame, ingest to reply:    p95 ${ms(result.frameP95Ms)} (mean ${ms(result.frameMeanMs)}), ${share(result.frameShare)} of the 1,000 ms frame (goal ≤ 10 %)`,
      `  detector core alone:       p95 ${ms(result.detectorP95Ms)}; frame / detector ${result.ratioToDetector.toFixed(2)}×`,
      `  estimator input build:     p95 ${ms(result.inputP95Ms)} per event; × ${result.maxCallsPerFrame} requests in the busiest frame = ${share(result.inputShare)} (goal ≤ 2 %)`,
      `  ${result.computeCalls} estimator calls over ${result.frames} frames; ${result.events} events at the end, ${result.locatedEvents} located`,
    ].join("\n"),
  );
}, 900_000);
