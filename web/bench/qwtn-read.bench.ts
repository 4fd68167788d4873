// The theme package benchmark: reading a package of about 5 MiB with a 4 MiB
// preview in Debian's Chromium, against DecompressionStream of that entry.
// Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { QwtnBenchResult } from "./qwtn-read-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["qwtn-read"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("a theme package with a 4 MiB preview read and checked", async () => {
  const result = await pages.run<QwtnBenchResult>("qwtn-read");
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  console.log(
    [
      "Theme package (Chromium, medians)",
      `  file ${result.fileBytes.toLocaleString("en-US")} B, preview ${result.previewBytes.toLocaleString("en-US")} B`,
      `  DecompressionStream of the preview: ${ms(result.inflateMs)}`,
      `  whole package read and checked:     ${ms(result.readMs)}`,
      `  ratio:                              ${result.ratio.toFixed(2)}`,
    ].join("\n"),
  );
}, 900_000);
