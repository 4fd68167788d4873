// One observation-map detection round at 2,000 land stations in Chromium
// (samples, reaction display, rise pulses, alert bands) against a
// structuredClone of the frame the round posts. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import { startBenchPages, type BenchPages } from "./bench-pages";
import type { ObservationRoundBenchResult } from "./observation-round-page";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["observation-round"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("an observation round at 2,000 stations", async () => {
  const result = await pages.run<ObservationRoundBenchResult>("observation-round");
  console.log(
    [
      `observation round, ${result.stations} land stations, ${result.reacting} reacting (Chromium)`,
      `  round (samples, display, pulses, bands): ${result.roundUs.toFixed(1)} µs`,
      `  structuredClone of the frame:            ${result.cloneUs.toFixed(1)} µs`,
      `  ratio round / clone:                     ${result.ratio.toFixed(2)}`,
    ].join("\n"),
  );
}, 900_000);
