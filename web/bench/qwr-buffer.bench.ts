// The replay buffer in Debian's Chromium: sealing one hour of 1 Hz frames of
// 2,000 stations, and the latency of a 30-second window read against the
// player's 5,000 ms prefetch lead. Numbers, not assertions (the goal is a
// window read within 10 % of the lead).
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { QwrBufferBenchResult } from "./qwr-buffer-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["qwr-buffer"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("sealing an hour of 1 Hz frames of 2,000 stations and reading 30-second windows", async () => {
  // QWR_BUFFER_STATIONS and QWR_BUFFER_SECONDS shrink the run (a quick check of the bench itself).
  const query = new URLSearchParams();
  if (process.env.QWR_BUFFER_STATIONS) query.set("stations", process.env.QWR_BUFFER_STATIONS);
  if (process.env.QWR_BUFFER_SECONDS) query.set("seconds", process.env.QWR_BUFFER_SECONDS);
  const result = await pages.run<QwrBufferBenchResult>("qwr-buffer", query.size > 0 ? `?${query}` : "");
  console.log(
    [
      "replay buffer (Chromium)",
      `  frames:        ${result.seconds} of ${result.stations} stations (${result.features.toLocaleString("en")} features)`,
      `  stream + seal: ${(result.sealMs / 1000).toFixed(1)} s`,
      `  window reads:  ${result.reads}, median ${result.readMedianMs.toFixed(0)} ms, max ${result.readMaxMs.toFixed(0)} ms`,
      `  goal:          ≤ ${(result.prefetchLeadMs / 10).toFixed(0)} ms (10 % of the ${result.prefetchLeadMs} ms prefetch lead)`,
    ].join("\n"),
  );
}, 3_600_000);
