// The reaction detection benchmark: the station worker's motion step over
// 2,000 and 10,000 synthetic stations with 200 rising and one active EEW, in
// Debian's Chromium, against a display frame and against the quality selector
// alone on the same frames, as per-frame medians of three rounds. Numbers,
// not time limits; the recorded reaction scenes must replay in the worker to
// the same events as here.
//   npm run bench
import { afterAll, beforeAll, expect, it } from "vitest";
import { createMotionEngine } from "@/seismic/detection/motion-engine";
import { REACTION_SCENES, replayScene } from "@/seismic/detection/testing/reaction-scenes";
import { loadTravelTimeTables } from "@/seismic/estimate/travel-time-loader";
import type { FrameTimes, ReactionDetectionBenchResult } from "./reaction-detection-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  expect(await loadTravelTimeTables()).toBe(true);
  pages = await startBenchPages(["reaction-detection"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("motion step per 1 Hz frame in the station worker", async () => {
  const result = await pages.run<ReactionDetectionBenchResult>("reaction-detection");
  const here = Object.fromEntries(REACTION_SCENES.map((scene) => [scene.name, replayScene(createMotionEngine(), scene)]));
  expect(JSON.stringify(result.transcripts)).toBe(JSON.stringify(here));
  const ms = (times: FrameTimes) => `${times.medianMs.toFixed(2)} ms (mean ${times.meanMs.toFixed(2)}, 90th percentile ${times.p90Ms.toFixed(2)})`;
  const share = (value: number) => `${(value * 100).toFixed(1)} % of a 16.7 ms frame`;
  console.log(
    [
      "reaction detection motion step in the worker, 2,000 stations at 1 Hz (Chromium), median frame",
      `  quiet frame:                 ${ms(result.steady)}`,
      `  200 rising, one active EEW:  ${ms(result.rising)}`,
      `                               ${share(result.risingShare)} (goal ≤ 50 %), ${result.events} events at the end`,
      `  quality selector alone:      ${ms(result.selector)}; motion step / selector ${result.selectorRatio.toFixed(2)}`,
      `  10,000 stations, rising:     ${ms(result.rising10k)}`,
      `                               ${result.scaling10k.toFixed(2)}× the 2,000 time (goal ≤ 6×)`,
      `  recorded scenes replayed in the worker: ${Object.keys(result.transcripts).length}, same events as in Node`,
    ].join("\n"),
  );
}, 900_000);
