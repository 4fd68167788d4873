import { describe, expect, it } from "vitest";
import {
  CHANNEL_KEYS,
  demoWaveform,
  dominantFrequencyText,
  effectiveHighPassHz,
  effectiveLowPassHz,
  filterChannel,
  plotPoints,
  plotScale,
  spectrumPeak,
  windowWeight,
  type FilterSettings,
} from "./device-signal";

const defaults: FilterSettings = { highPassHz: 0, lowPassHz: 10, notchHz: "off", smoothingSamples: 1 };

function sine(frequencyHz: number, sampleRateHz: number, count: number, amplitude = 1): number[] {
  return Array.from({ length: count }, (_, i) => amplitude * Math.sin((2 * Math.PI * frequencyHz * i) / sampleRateHz));
}

function rms(samples: ArrayLike<number>, from = 0): number {
  let sum = 0;
  for (let i = from; i < samples.length; i += 1) sum += samples[i]! ** 2;
  return Math.sqrt(sum / (samples.length - from));
}

describe("device signal chain", () => {
  it.each([
    // settings, sample rate, high-pass used, low-pass used
    [{ ...defaults, lowPassHz: 50 }, 100, 0, 49.9],
    [{ ...defaults, highPassHz: 5, lowPassHz: 3 }, 100, 2.9, 3],
    [{ ...defaults, highPassHz: 1, lowPassHz: 10 }, 100, 1, 10],
    [{ ...defaults, lowPassHz: 30 }, 40, 0, 19.9],
  ])("cut-offs %j at %d Hz", (settings, fs, high, low) => {
    expect(effectiveHighPassHz(settings)).toBeCloseTo(high, 10);
    expect(effectiveLowPassHz(settings, fs)).toBeCloseTo(low, 10);
  });

  it("the demo recording's dominant frequency with the default settings is 7.42", () => {
    const demo = demoWaveform();
    const channels = CHANNEL_KEYS.map((key) => filterChannel(demo[key], demo.sampleRateHz, 10 * demo.sampleRateHz, defaults));
    expect(channels.every((channel) => channel.length === 1000)).toBe(true);
    expect(dominantFrequencyText(channels, demo.sampleRateHz, 25, "hann")).toBe("7.42");
  });

  it.each([
    // what passes and what is stopped, by filter
    ["low-pass keeps 2 Hz", { ...defaults, lowPassHz: 5 }, 2, 0.9, 1.1],
    ["low-pass stops 30 Hz", { ...defaults, lowPassHz: 5 }, 30, 0, 0.01],
    ["high-pass stops 0.05 Hz", { ...defaults, highPassHz: 2, lowPassHz: 50 }, 0.05, 0, 0.1],
    ["notch stops 50 Hz at 200 Hz", { ...defaults, lowPassHz: 50, notchHz: "50" as const }, 50, 0, 0.05],
    ["notch keeps 40 Hz", { ...defaults, lowPassHz: 50, notchHz: "50" as const }, 40, 0.5, 1.2],
  ])("%s", (_name, settings, frequency, low, high) => {
    const fs = 200;
    const input = sine(frequency, fs, 4000);
    const output = filterChannel(input, fs, input.length, settings);
    const ratio = rms(output, 2000) / rms(input, 2000);
    expect(ratio).toBeGreaterThanOrEqual(low);
    expect(ratio).toBeLessThanOrEqual(high);
  });

  it("keeps the tail, smooths causally and reads non-numbers as zero", () => {
    const raw = [1e9, ...sine(3, 100, 400, 50)];
    const plain = filterChannel(raw, 100, 400, defaults);
    const smoothed = filterChannel(raw, 100, 400, { ...defaults, smoothingSamples: 3 });
    expect(plain.length).toBe(400);
    expect(smoothed[0]).toBeCloseTo(plain[0]!, 9);
    expect(smoothed[1]).toBeCloseTo((plain[0]! + plain[1]!) / 2, 9);
    expect(smoothed[200]).toBeCloseTo((plain[198]! + plain[199]! + plain[200]!) / 3, 9);
    expect(filterChannel([5], 100, 10, defaults).length).toBe(0);
    expect(filterChannel([5, 7, 9], 100, 1, defaults).length).toBe(2);
    const odd = filterChannel([Number.NaN, 2, Number.POSITIVE_INFINITY, 2], 100, 4, defaults);
    expect(Array.from(odd).every(Number.isFinite)).toBe(true);
  });
});

describe("device plot and spectrum", () => {
  it("keeps points inside their lane and reduces to 1000 points", () => {
    const samples = sine(1, 100, 3000, 10);
    const points = plotPoints(samples, 1, 1, 4).split(" ");
    expect(points).toHaveLength(1000);
    const ys = points.map((point) => Number(point.split(",")[1]));
    expect(Math.min(...ys)).toBe(119);
    expect(Math.max(...ys)).toBe(217);
    expect(points[0]).toBe("0.0,168.00");
    expect(points[999]!.startsWith("1000.0,")).toBe(true);
    expect(plotScale([[0.2, -0.5]])).toBe(1);
    expect(plotScale([[3, -7], [2]])).toBe(7);
  });

  it.each([
    ["hann", 0, 0],
    ["hann", 50, 1],
    ["hamming", 0, 0.08],
    ["blackman", 50, 1],
    ["rectangular", 3, 1],
  ] as const)("window %s at %d of 101", (kind, i, weight) => {
    expect(windowWeight(kind, i, 101)).toBeCloseTo(weight, 10);
  });

  it("finds a tone and honours the frequency limit", () => {
    const tone = sine(12.5, 100, 4096).map((v, i) => v + 0.3 * Math.sin((2 * Math.PI * 3.125 * i) / 100));
    expect(spectrumPeak(tone, 100, 25, "hann")?.frequencyHz).toBeCloseTo(12.5, 6);
    expect(spectrumPeak(tone, 100, 10, "hann")?.frequencyHz).toBeCloseTo(3.125, 6);
    expect(dominantFrequencyText([], 100, 25, "hann")).toBe("—");
    expect(dominantFrequencyText([[1]], 100, 25, "hann")).toBe("—");
  });

  it("looks at no more than 4096 samples", () => {
    const long = [...sine(20, 100, 10_000), ...sine(5, 100, 4096)];
    expect(spectrumPeak(long, 100, 50, "rectangular")?.frequencyHz).toBeCloseTo(5, 2);
  });
});
