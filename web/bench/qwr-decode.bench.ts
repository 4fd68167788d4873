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
  const result = await pages.run<QwrDecodeBenchResult>("qwr-decode");
  const mb = (value: number | null) => (value === null ? "n/a" : `${value.toFixed(0)} MB`);
  console.log(
    [
      "replay timeline decoding (Chromium)",
      `  package:      ${result.items} items, ${result.features} features in ${result.documents} documents, ${(result.decodedBytes / 1_000_000).toFixed(1)} MB of JSON`,
      `  frames kept:  ${result.keptMs.toFixed(0)} ms, ${result.keptFrames} frames, peak heap ${mb(result.keptPeakHeapMb)}`,
      `  into a sink:  ${result.sinkMs.toFixed(0)} ms, ${result.sinkFrames} frames, peak heap ${mb(result.sinkPeakHeapMb)}`,
      `  heap before:  ${mb(result.baseHeapMb)}`,
    ].join("\n"),
  );
}, 900_000);
