// The DMDATA benchmark: builds the bench page with Vite, serves it on
// 127.0.0.1 under a content-security policy, runs it in Debian's Chromium and
// prints what a grid and a telegram cost. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { DmdataBenchResult } from "./dmdata-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["dmdata"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("a 1,000,000-cell grid decoded and drawn, and a 30 KB VXSE53 read", async () => {
  const result = await pages.run<DmdataBenchResult>("dmdata");
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  console.log(
    [
      "DMDATA telegrams (Chromium, medians)",
      `  IXAC41, ${result.gridCells.toLocaleString("en-US")} cells, ${result.gridFileBytes.toLocaleString("en-US")} B:`,
      `    Base64 + typed-array copy: ${ms(result.gridBaselineMs)}`,
      `    Base64 + decode:           ${ms(result.gridDecodeMs)}`,
      `    draw (960 px):             ${ms(result.gridDrawMs)}`,
      `    decode and draw / baseline: ${result.gridRatio.toFixed(1)}`,
      `  VXSE53, ${result.xmlBytes.toLocaleString("en-US")} B:`,
      `    DOMParser alone:           ${ms(result.parseMs)}`,
      `    read into its report:      ${ms(result.readMs)}`,
      `    ratio:                     ${result.readRatio.toFixed(2)}`,
    ].join("\n"),
  );
}, 900_000);
