// The device page's waveform tick in Debian's Chromium: three channels through
// the filter chain, the dominant frequency and the spectrogram update, against
// the 16.7 ms of one frame. Numbers, not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { DeviceTickBenchResult } from "./device-tick-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; worker-src 'self' blob:";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["device-tick"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("one 500 ms device tick: 3 × 3,000 samples, 4,096-point FFT, spectrogram update", async () => {
  const result = await pages.run<DeviceTickBenchResult>("device-tick");
  const us = (value: number) => `${value.toFixed(1)} µs`;
  console.log(
    [
      `device tick, median of ${result.ticks} ticks (Chromium)`,
      `  filter chain, 3 channels: ${us(result.filterUs)}`,
      `  dominant frequency:       ${us(result.dominantUs)} (${result.dominant} Hz)`,
      `  spectrogram update+draw:  ${us(result.spectrogramUs)} (transform ${us(result.transformUs)})`,
      `  whole tick:               ${us(result.tickUs)}, ${(result.shareOfFrame * 100).toFixed(1)} % of a 16.7 ms frame (goal: at most 30 %)`,
    ].join("\n"),
  );
}, 900_000);
