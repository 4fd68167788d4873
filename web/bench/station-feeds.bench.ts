// The station feeds benchmark: the bench page and a NIED monitor GIF served
// on 127.0.0.1, run in Debian's Chromium; prints what validating a global
// snapshot and sampling a NIED image cost against the browser's own parse and
// decode. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import { niedImage } from "../browser-tests/station-fixtures/station-fixture";
import { startBenchPage, type BenchPage } from "./chromium-bench";
import type { StationFeedsBenchResult } from "./station-feeds-page";

let bench: BenchPage;

beforeAll(async () => {
  const gif = niedImage(2);
  bench = await startBenchPage("station-feeds", {
    extra: (_request, response, path) => {
      if (path !== "/nied.gif") return false;
      response.writeHead(200, { "Content-Type": "image/gif" }).end(gif);
      return true;
    },
  });
});

afterAll(async () => {
  await bench?.close();
});

it("global snapshot validation and NIED image sampling against the browser's parse and decode", async () => {
  const result = await bench.run<StationFeedsBenchResult>();
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  console.log(
    [
      "station feeds (Chromium)",
      `  16,000-station snapshot, JSON.parse alone:       ${ms(result.parseMs)}`,
      `  parse + validate + incremental features:         ${ms(result.validateAndDiffMs)}, ratio ${result.snapshotRatio.toFixed(2)} (${result.changedPerUpdate} re-made: fresh stations always are)`,
      `  352×400 NIED GIF, createImageBitmap alone:       ${ms(result.bitmapMs)}`,
      `  decode to pixels + sample ${result.sampledStations} stations:         ${ms(result.decodeAndSampleMs)}, ratio ${result.imageRatio.toFixed(2)}`,
    ].join("\n"),
  );
}, 900_000);
