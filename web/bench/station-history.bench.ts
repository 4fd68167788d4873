// The own station's week of PGA history in Chromium: a reading applied at
// full size against `Array.push`, the 24-hour maximum, the heap. Numbers, not
// assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import { startBenchPages, type BenchPages } from "./bench-pages";
import type { StationHistoryBenchResult } from "./station-history-page";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["station-history"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("a week of 1 Hz station history", async () => {
  const result = await pages.run<StationHistoryBenchResult>("station-history");
  const mib = (bytes: number | null) => (bytes === null ? "n/a" : `${(bytes / 1024 / 1024).toFixed(1)} MiB`);
  console.log(
    [
      `station PGA history, ${result.entries} entries (Chromium)`,
      `  reading applied:     ${result.addNs.toFixed(1)} ns (Array.push ${result.pushNs.toFixed(1)} ns, ratio ${result.ratio.toFixed(2)})`,
      `  max over 24 h, scan: ${result.maxSinceScanUs.toFixed(1)} µs after a change`,
      `  max over 24 h, cached: ${result.maxSinceCachedNs.toFixed(1)} ns`,
      `  heap for the week:   ${mib(result.heapBytes)} (columns ${mib(result.columnBytes)})`,
    ].join("\n"),
  );
}, 900_000);
