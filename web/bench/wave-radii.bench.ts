// The wave-radii benchmark: builds the bench page with Vite, serves it on
// 127.0.0.1 under a content-security policy, runs it in Debian's Chromium and
// prints what a map frame costs. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { WaveRadiiBenchResult } from "./wave-radii-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["wave-radii"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("wave radii of five events per frame against a plain travel-time lookup", async () => {
  const result = await pages.run<WaveRadiiBenchResult>("wave-radii");
  const us = (value: number) => `${value.toFixed(2)} µs`;
  console.log(
    [
      "wave radii, 5 Japanese events per frame (Chromium)",
      `  table chunk:        ${result.tableChunks.map((chunk) => `${chunk.name} ${chunk.transferBytes} B`).join(", ") || "(inline)"}`,
      `  table load + parse: ${result.tableLoadMs.toFixed(1)} ms (once per page)`,
      `  travelTimeSeconds:  ${us(result.lookupFrameUs)} per frame (10 lookups)`,
      `  waveRadii, warm:    ${us(result.warmFrameUs)} per frame, ratio ${result.warmRatio.toFixed(2)}, ${(result.warmShareOfFrame * 100).toFixed(3)} % of a 16.7 ms frame`,
      `  waveRadii, cold:    ${us(result.coldFrameUs)} per frame, ratio ${result.coldRatio.toFixed(2)}`,
    ].join("\n"),
  );
}, 900_000);
