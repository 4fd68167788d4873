// The EEW pipeline benchmark: builds the bench page with Vite, serves it on
// 127.0.0.1 under a content-security policy, runs it in Debian's Chromium and
// prints what one `eew` envelope costs from the channel to the card (goal: at
// most 5 % of a 16.7 ms frame, 20 % with the card's DOM). Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { EewPipelineBenchResult } from "./eew-pipeline-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["eew-pipeline"], POLICY, true);
});

afterAll(async () => {
  await pages?.close();
});

it("an eew envelope from the channel to the card against JSON.parse of its text", async () => {
  const result = await pages.run<EewPipelineBenchResult>("eew-pipeline");
  const us = (value: number) => `${value.toFixed(2)} µs`;
  const share = (value: number) => `${(value * 100).toFixed(3)} % of a 16.7 ms frame`;
  console.log(
    [
      `EEW envelope in, card state out (Chromium, ${result.envelopes} envelopes)`,
      `  JSON.parse of the text: ${us(result.parseUs)} per envelope`,
      `  channel -> section -> card model -> cue: ${us(result.pipelineUs)}, ratio ${result.pipelineRatio.toFixed(2)}, ${share(result.pipelineShareOfFrame)} (goal 5 %)`,
      `  the same with the card's DOM patched:   ${us(result.domUs)}, ratio ${result.domRatio.toFixed(2)}, ${share(result.domShareOfFrame)} (goal 20 %)`,
      `  cues chosen: ${JSON.stringify(result.cues)}`,
    ].join("\n"),
  );
}, 900_000);
