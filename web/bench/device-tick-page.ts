// Runs inside Chromium: what one 500 ms waveform tick of the device page
// costs. A tick filters the three channels (3,000 samples each: 30 s at
// 100 Hz) through the whole chain, finds the dominant frequency (a 4,096-point
// FFT per channel) and updates and draws the spectrogram, as the page does.
// The source slides by 50 samples a tick, so no tick repeats the last one.
import { normalizeDeviceOverview } from "@/preferences/device-overview";
import { CHANNEL_KEYS, demoChannel, dominantFrequencyText, filterChannel, type ChannelKey } from "@/seismic/device-signal";
import { Spectrogram, spectrogramPlan, type Colormap } from "@/seismic/frequency-waterfall";
import { publishBenchResult } from "./bench-result";

export interface DeviceTickBenchResult {
  ticks: number;
  filterUs: number;
  dominantUs: number;
  spectrogramUs: number;
  transformUs: number;
  tickUs: number;
  shareOfFrame: number;
  dominant: string;
  checksum: number;
}

const FRAME_BUDGET_US = 1_000_000 / 60;
const RATE_HZ = 100;
const SAMPLES = 3_000;
const STEP = 50;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function run(): Promise<DeviceTickBenchResult> {
  // Let the page finish loading before the work starts.
  await yieldToPage();
  const settings = normalizeDeviceOverview({});
  settings.timeSpanSeconds = 30; // SAMPLES at RATE_HZ
  // Two copies of the demo recording back to back: room to slide.
  const source = Object.fromEntries(CHANNEL_KEYS.map((key) => [key, [...demoChannel(key), ...demoChannel(key)]])) as Record<ChannelKey, number[]>;
  const canvas = document.createElement("canvas");
  canvas.width = 960;
  canvas.height = 320;
  document.body.appendChild(canvas);
  const plan = spectrogramPlan(RATE_HZ, settings.spectrogramWindowSeconds, settings.spectrogramOverlapPercent, settings.spectrogramWindow);
  const spectrogram = new Spectrogram(plan, settings.spectrogramMinDb, settings.spectrogramMaxDb, settings.spectrogramColormap as Colormap);

  const ticks = 60;
  const filter: number[] = [];
  const dominantTimes: number[] = [];
  const drawing: number[] = [];
  const transform: number[] = [];
  const whole: number[] = [];
  let checksum = 0;
  let dominant = "";
  for (let tick = 0; tick < ticks; tick += 1) {
    const offset = (tick * STEP) % (source.vertical.length - SAMPLES);
    const t0 = performance.now();
    const filtered = {} as Record<ChannelKey, Float64Array>;
    for (const key of CHANNEL_KEYS) filtered[key] = filterChannel(source[key].slice(offset, offset + SAMPLES), RATE_HZ, SAMPLES, settings);
    const t1 = performance.now();
    dominant = dominantFrequencyText(CHANNEL_KEYS.map((key) => filtered[key]), RATE_HZ, settings.maximumFrequencyHz, settings.spectrogramWindow);
    const t2 = performance.now();
    spectrogram.setData(Float32Array.from(filtered[settings.spectrogramChannel]));
    const tData = performance.now();
    spectrogram.render(canvas, settings.maximumFrequencyHz);
    const t3 = performance.now();
    transform.push((tData - t2) * 1000);
    filter.push((t1 - t0) * 1000);
    dominantTimes.push((t2 - t1) * 1000);
    drawing.push((t3 - t2) * 1000);
    whole.push((t3 - t0) * 1000);
    checksum += filtered.vertical[SAMPLES - 1]! + dominant.length;
    await yieldToPage();
  }
  spectrogram.dispose();
  const tickUs = median(whole);
  return {
    ticks,
    filterUs: median(filter),
    dominantUs: median(dominantTimes),
    spectrogramUs: median(drawing),
    transformUs: median(transform),
    tickUs,
    shareOfFrame: tickUs / FRAME_BUDGET_US,
    dominant,
    checksum,
  };
}

publishBenchResult(run());
