// The station quality benchmark: the quality pass of the station worker over
// 2,000 and 10,000 synthetic stations in Debian's Chromium, printed against a
// display frame and against the structured-clone round trip of the frame.
// Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { StationQualityBenchResult } from "./station-quality-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["station-quality"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("quality pass per 1 Hz frame in the station worker", async () => {
  const result = await pages.run<StationQualityBenchResult>("station-quality");
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  const share = (value: number) => `${(value * 100).toFixed(1)} % of a 16.7 ms frame`;
  console.log(
    [
      "station quality pass in the worker, 2,000 stations at 1 Hz (Chromium)",
      `  steady frame, mean:        ${ms(result.steadyMs)}, ${share(result.steadyShare)} (goal ≤ 25 %)`,
      `  steady frame, median:      ${ms(result.steadyMedianMs)}, ${share(result.steadyMedianShare)}`,
      `  the same on the page thread: ${ms(result.steadyPageMs)}`,
      `  200 stations rising:       ${ms(result.risingMs)} per frame, ${result.quarantined} quarantined at the end`,
      `  topology change (rebuild): ${ms(result.rebuildMs)} median of 5, slowest ${ms(result.rebuildSlowestMs)}; ${share(result.rebuildShare)} (goal ≤ 100 %)`,
      `  100 stations moved at once: ${ms(result.rebuildLargeMs)} (the tree built anew, every station searching it)`,
      `  clone round trip of frame: ${ms(result.cloneRoundTripMs)} (median ${ms(result.cloneRoundTripMedianMs)}); steady frame / clone ratio ${result.steadyCloneRatio.toFixed(2)} (medians ${result.steadyCloneMedianRatio.toFixed(2)})`,
      `  10,000 tracks, steady:     ${ms(result.steady10kMs)} (median ${ms(result.steady10kMedianMs)}), ${result.scaling10k.toFixed(2)}× the 2,000 time (medians ${result.scaling10kMedian.toFixed(2)}×; goal ≤ 6×)`,
    ].join("\n"),
  );
}, 900_000);
