// Replay timeline decoding in Debian's Chromium: 200,000 timeline items with
// 1,000,000 station features, the decoder's limits. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { QwrDecodeBenchResult } from "./qwr-decode-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["qwr-decode"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("decoding 200,000 timeline items with 1,000,000 station features", async () => {
  // Each mode in a fresh page: the peak of one is not raised by the other's garbage.
  const kept = await pages.run<QwrDecodeBenchResult>("qwr-decode", "?mode=kept");
  const sunk = await pages.run<QwrDecodeBenchResult>("qwr-decode", "?mode=sink");
  const mb = (value: number | null) => (value === null ? "n/a" : `${value.toFixed(0)} MB`);
  const line = (result: QwrDecodeBenchResult) =>
    `${result.ms.toFixed(0)} ms, ${result.frames} frames, peak heap ${mb(result.peakHeapMb)} (${mb(result.baseHeapMb)} before)`;
  console.log(
    [
      "replay timeline decoding (Chromium)",
      `  package:      ${kept.items} items, ${kept.features} features in ${kept.documents} documents, ${(kept.decodedBytes / 1_000_000).toFixed(1)} MB of JSON`,
      `  frames kept:  ${line(kept)}`,
      `  into a sink:  ${line(sunk)}`,
    ].join("\n"),
  );
}, 900_000);
