// The self-detection benchmark: one poll's body at its cap (3,500,000 bytes,
// 132 events with evidence) read, checked and its evidence taken in Debian's
// Chromium, against JSON.parse of the same body. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { SelfDetectionBenchResult } from "./self-detection-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["self-detection"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("a 3,500,000-byte self-detection body read and checked", async () => {
  const result = await pages.run<SelfDetectionBenchResult>("self-detection");
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  console.log(
    [
      "Self-detection poll body (Chromium, medians)",
      `  ${result.bodyBytes.toLocaleString("en-US")} B, ${result.events} events, ${result.sites.toLocaleString("en-US")} evidence sites`,
      `    JSON.parse alone:              ${ms(result.parseMs)}`,
      `    bounded read, checks, evidence: ${ms(result.readMs)} (${result.evidenceTaken} events with evidence)`,
      `    ratio:                          ${result.ratio.toFixed(2)}`,
    ].join("\n"),
  );
}, 900_000);
