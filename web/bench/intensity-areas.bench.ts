// The regional fill benchmark: one recomputation with three active events on
// the committed area files, cold and warm, against the packed-ring point
// tests alone. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { AreaBenchResult } from "./intensity-areas-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["intensity-areas"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("a fill recomputation with three events and radius 0, cold and warm", async () => {
  const result = await pages.run<AreaBenchResult>("intensity-areas");
  const us = (value: number) => `${value.toFixed(0)} µs`;
  console.log(
    [
      `Regional intensity fill (Chromium, medians), ${result.areas.toLocaleString("en-US")} areas, ${result.filled} filled`,
      `  load and parse (worker):     ${result.loadMs.toFixed(0)} ms`,
      `  point tests alone (3 × all): ${us(result.pointTestsUs)}`,
      `  recompute, cold caches:      ${us(result.coldUs)}  (${result.coldRatio.toFixed(1)} × point tests)`,
      `  recompute, warm caches:      ${us(result.warmUs)}  (${result.warmRatio.toFixed(1)} × point tests)`,
    ].join("\n"),
  );
}, 900_000);
