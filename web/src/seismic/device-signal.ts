// The device page's signal work: the display filter chain, the waveform plot's
// points, the dominant frequency and the built-in demo recording.
//
// Contract: pure functions over plain arrays; nothing here keeps state but
// caches (window weights, transforms and their buffers per size). The chain
// runs on the last `timeSpan × fs` samples of one channel (at least 2); the
// spectrum looks at no more than SPECTRUM_MAX_SAMPLES of them.

import FFT from "webfft/lib/indutny/fft.js";

const SPECTRUM_MAX_SAMPLES = 4_096;
const BUTTERWORTH_Q = [0.541196100146197, 1.306562964876377] as const;
const NOTCH_Q = 28;

export type WindowFunction = "hann" | "hamming" | "blackman" | "rectangular";
export type ChannelKey = "vertical" | "eastWest" | "northSouth";
export const CHANNEL_KEYS: readonly ChannelKey[] = ["vertical", "eastWest", "northSouth"];

export interface FilterSettings {
  highPassHz: number;
  lowPassHz: number;
  notchHz: "off" | "50" | "60";
  smoothingSamples: number;
}

// The cut-offs the chain really uses: the high-pass stays below the
// low-pass, the low-pass below Nyquist.
export function effectiveHighPassHz(settings: FilterSettings): number {
  if (settings.highPassHz <= 0) return 0;
  return Math.min(settings.highPassHz, settings.lowPassHz - 0.1);
}

export function effectiveLowPassHz(settings: FilterSettings, sampleRateHz: number): number {
  return Math.min(settings.lowPassHz, sampleRateHz / 2 - 0.1);
}

function removeMean(samples: Float64Array): void {
  let sum = 0;
  for (const value of samples) sum += value;
  const mean = sum / samples.length;
  for (let i = 0; i < samples.length; i += 1) samples[i]! -= mean;
}

function highPass(samples: Float64Array, cutoffHz: number, sampleRateHz: number): void {
  const rc = 1 / (2 * Math.PI * cutoffHz);
  const alpha = rc / (rc + 1 / sampleRateHz);
  let previousInput = samples[0]!;
  let previousOutput = samples[0]!;
  for (let i = 1; i < samples.length; i += 1) {
    const input = samples[i]!;
    previousOutput = alpha * (previousOutput + input - previousInput);
    previousInput = input;
    samples[i] = previousOutput;
  }
}

interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

function lowPassSection(cutoffHz: number, sampleRateHz: number, q: number): Biquad {
  const omega = (2 * Math.PI * cutoffHz) / sampleRateHz;
  const alpha = Math.sin(omega) / (2 * q);
  const cos = Math.cos(omega);
  const a0 = 1 + alpha;
  return { b0: (1 - cos) / (2 * a0), b1: (1 - cos) / a0, b2: (1 - cos) / (2 * a0), a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

function notchSection(centreHz: number, sampleRateHz: number): Biquad {
  const omega = (2 * Math.PI * centreHz) / sampleRateHz;
  const alpha = Math.sin(omega) / (2 * NOTCH_Q);
  const cos = Math.cos(omega);
  const a0 = 1 + alpha;
  return { b0: 1 / a0, b1: (-2 * cos) / a0, b2: 1 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

// Direct form I.
function applyBiquad(samples: Float64Array, { b0, b1, b2, a1, a2 }: Biquad): void {
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  for (let i = 0; i < samples.length; i += 1) {
    const x = samples[i]!;
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
}

function movingAverage(samples: Float64Array, width: number): void {
  if (width <= 1) return;
  const source = Float64Array.from(samples);
  let sum = 0;
  for (let i = 0; i < source.length; i += 1) {
    sum += source[i]!;
    if (i >= width) sum -= source[i - width]!;
    samples[i] = sum / Math.min(i + 1, width);
  }
}

// The filtered tail of one channel: the last `sampleCount` samples (at least 2; fewer gives an empty result).
export function filterChannel(
  raw: ArrayLike<number>,
  sampleRateHz: number,
  sampleCount: number,
  settings: FilterSettings,
): Float64Array {
  const count = Math.min(raw.length, Math.max(2, Math.floor(sampleCount)));
  if (count < 2 || !(sampleRateHz > 0)) return new Float64Array(0);
  const samples = new Float64Array(count);
  const start = raw.length - count;
  for (let i = 0; i < count; i += 1) {
    const value = Number(raw[start + i]);
    samples[i] = Number.isFinite(value) ? value : 0;
  }
  removeMean(samples);
  const highPassHz = effectiveHighPassHz(settings);
  if (highPassHz > 0) highPass(samples, highPassHz, sampleRateHz);
  const lowPassHz = effectiveLowPassHz(settings, sampleRateHz);
  if (lowPassHz > 0 && lowPassHz < sampleRateHz / 2) {
    for (const q of BUTTERWORTH_Q) applyBiquad(samples, lowPassSection(lowPassHz, sampleRateHz, q));
  }
  if (settings.notchHz !== "off") {
    const notchHz = Number(settings.notchHz);
    if (notchHz < sampleRateHz / 2) applyBiquad(samples, notchSection(notchHz, sampleRateHz));
  }
  movingAverage(samples, Math.round(settings.smoothingSamples));
  return samples;
}

// ---------------------------------------------------------------- plot

export const PLOT_WIDTH = 1000;
export const PLOT_HEIGHT = 336;
const LANE_HEIGHT = 112;
export const LANE_CENTRES = [56, 168, 280] as const;
const LANE_INSET = 7;
const LANE_AMPLITUDE = 43;
const MAX_PLOT_POINTS = 1000;

// One scale for every shown channel: the largest absolute value, at least 1.
export function plotScale(channels: readonly ArrayLike<number>[]): number {
  let scale = 1;
  for (const channel of channels) {
    for (let i = 0; i < channel.length; i += 1) scale = Math.max(scale, Math.abs(channel[i]!));
  }
  return scale;
}

// The SVG points of one lane ("x,y x,y ...").
export function plotPoints(samples: ArrayLike<number>, lane: number, scale: number, gain: number): string {
  const length = samples.length;
  if (length === 0) return "";
  const count = Math.min(length, MAX_PLOT_POINTS);
  const centre = LANE_CENTRES[lane] ?? LANE_CENTRES[0];
  const top = centre - LANE_HEIGHT / 2 + LANE_INSET;
  const bottom = centre + LANE_HEIGHT / 2 - LANE_INSET;
  const parts: string[] = new Array(count);
  for (let i = 0; i < count; i += 1) {
    const value = samples[Math.floor((i * length) / count)]!;
    const y = Math.min(bottom, Math.max(top, centre - (value / scale) * LANE_AMPLITUDE * gain));
    const x = count === 1 ? 0 : (i / (count - 1)) * PLOT_WIDTH;
    parts[i] = `${x.toFixed(1)},${y.toFixed(2)}`;
  }
  return parts.join(" ");
}

// ---------------------------------------------------------------- spectrum

export function windowWeight(kind: WindowFunction, i: number, n: number): number {
  if (n <= 1 || kind === "rectangular") return 1;
  const phase = (2 * Math.PI * i) / (n - 1);
  if (kind === "hann") return 0.5 * (1 - Math.cos(phase));
  if (kind === "hamming") return 0.54 - 0.46 * Math.cos(phase);
  return 0.42 - 0.5 * Math.cos(phase) + 0.08 * Math.cos(2 * phase);
}

export function nextPowerOfTwo(n: number): number {
  let size = 1;
  while (size < n) size *= 2;
  return size;
}

// One real-input transform per size with its buffers, kept for the next
// call of that size: a tick transforms every channel at the same size.
interface RealTransform {
  fft: FFT;
  input: Float64Array;
  // 2 × size interleaved re/im; bins 0 … size/2 are filled
  output: Float64Array;
}
const transforms = new Map<number, RealTransform>();
const MAX_KEPT_TRANSFORMS = 8;

function realTransformOf(size: number): RealTransform {
  let transform = transforms.get(size);
  if (!transform) {
    transform = { fft: new FFT(size), input: new Float64Array(size), output: new Float64Array(2 * size) };
    if (transforms.size >= MAX_KEPT_TRANSFORMS) transforms.clear();
    transforms.set(size, transform);
  }
  return transform;
}

interface SpectrumPeak {
  frequencyHz: number;
  amplitude: number;
}

// The strongest bin between 1 and min(N/2, floor(fmax·N/fs)) of one channel's tail.
export function spectrumPeak(
  samples: ArrayLike<number>,
  sampleRateHz: number,
  maximumFrequencyHz: number,
  window: WindowFunction,
): SpectrumPeak | null {
  const n = Math.min(samples.length, SPECTRUM_MAX_SAMPLES);
  if (n < 2 || !(sampleRateHz > 0)) return null;
  const size = nextPowerOfTwo(n);
  const start = samples.length - n;
  const weights = windowWeights(window, n);
  const lastBin = Math.min(size / 2, Math.floor((maximumFrequencyHz * size) / sampleRateHz));
  const { fft, input, output } = realTransformOf(size);
  for (let i = 0; i < n; i += 1) input[i] = samples[start + i]! * weights[i]!;
  input.fill(0, n);
  fft.realTransform(output, input);
  // Bins compare by squared magnitude (same order); only the winner's amplitude is taken.
  let bestBin = 0;
  let bestPower = -1;
  for (let bin = 1; bin <= lastBin; bin += 1) {
    const re = output[2 * bin]!;
    const im = output[2 * bin + 1]!;
    const power = re * re + im * im;
    if (power > bestPower) {
      bestPower = power;
      bestBin = bin;
    }
  }
  if (bestBin === 0) return null;
  return { frequencyHz: (bestBin * sampleRateHz) / size, amplitude: Math.hypot(output[2 * bestBin]!, output[2 * bestBin + 1]!) / n };
}

// The weights of one window over n samples, kept for the next call of that window and size.
const weightCache = new Map<string, Float64Array>();
function windowWeights(kind: WindowFunction, n: number): Float64Array {
  const key = `${kind}:${n}`;
  let weights = weightCache.get(key);
  if (!weights) {
    weights = new Float64Array(n);
    for (let i = 0; i < n; i += 1) weights[i] = windowWeight(kind, i, n);
    if (weightCache.size >= 16) weightCache.clear();
    weightCache.set(key, weights);
  }
  return weights;
}

// The shown dominant frequency over all enabled channels ("—" without one).
export function dominantFrequencyText(
  channels: readonly ArrayLike<number>[],
  sampleRateHz: number,
  maximumFrequencyHz: number,
  window: WindowFunction,
): string {
  let best: SpectrumPeak | null = null;
  for (const channel of channels) {
    const peak = spectrumPeak(channel, sampleRateHz, maximumFrequencyHz, window);
    if (peak && (best === null || peak.amplitude > best.amplitude)) best = peak;
  }
  return best === null ? "—" : best.frequencyHz.toFixed(2);
}

// ---------------------------------------------------------------- demo

const DEMO_SAMPLE_RATE_HZ = 100;
const DEMO_SECONDS = 30;
const DEMO_SHAPES: Record<ChannelKey, [number, number, number]> = {
  vertical: [1.8, 5.2, 0.2],
  eastWest: [2.4, 8.1, 1.4],
  northSouth: [1.2, 6.3, 2.6],
};

export function demoChannel(channel: ChannelKey): number[] {
  const [f1, f2, phi] = DEMO_SHAPES[channel];
  const count = DEMO_SECONDS * DEMO_SAMPLE_RATE_HZ;
  const samples = new Array<number>(count);
  for (let i = 0; i < count; i += 1) {
    const t = i / DEMO_SAMPLE_RATE_HZ;
    const burst = 2100 * Math.exp(-(((t - 24.2) / 1.35) ** 2)) * Math.sin(2 * Math.PI * 7.4 * t + phi);
    samples[i] =
      (820 * Math.sin(2 * Math.PI * f1 * t + phi) +
        210 * Math.sin(2 * Math.PI * f2 * t + 0.4 * phi) +
        burst +
        90 * Math.sin(2 * Math.PI * 0.18 * t)) *
      1000;
  }
  return samples;
}

export interface WaveformSet {
  sampleRateHz: number;
  vertical: ArrayLike<number>;
  eastWest: ArrayLike<number>;
  northSouth: ArrayLike<number>;
}

export function demoWaveform(): WaveformSet {
  return {
    sampleRateHz: DEMO_SAMPLE_RATE_HZ,
    vertical: demoChannel("vertical"),
    eastWest: demoChannel("eastWest"),
    northSouth: demoChannel("northSouth"),
  };
}
