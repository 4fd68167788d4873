// The device page's spectrogram: a short-time Fourier transform of one
// channel (real-input FFTs by webfft's radix-4 kernel) painted through a
// colormap onto a canvas.
//
// Contract:
// - A `Spectrogram` is built for one plan (sample rate, window length,
//   overlap, window function); a changed plan needs a new one
//   (`needsRebuild`). The dB range and the colormap change in place.
// - Construction throws when the FFT library cannot start; `render` throws
//   when drawing fails. The page shows its own texts for the two.
// - Input is bounded by the caller (the page's shown span); frames are
//   capped at MAX_FRAMES so a long buffer cannot grow the work without end.

import FFT from "webfft/lib/indutny/fft.js";
import { nextPowerOfTwo, windowWeight, type WindowFunction } from "./device-signal";

export const MAX_FRAMES = 2_048;
const MIN_DB_GAP = 5;

export const COLORMAP_STOPS = {
  jet: ["#00007f", "#0000ff", "#007fff", "#00ffff", "#7fff7f", "#ffff00", "#ff7f00", "#ff0000", "#7f0000"],
  viridis: ["#440154", "#482878", "#3e4989", "#31688e", "#26828e", "#1f9e89", "#35b779", "#6ece58", "#b5de2b", "#fde725"],
  inferno: ["#000004", "#1b0c41", "#4a0c6b", "#781c6d", "#a52c60", "#cf4446", "#ed6925", "#fb9b06", "#f7d13d", "#fcffa4"],
  grayscale: ["#000000", "#ffffff"],
  hot: ["#0b0000", "#ff0000", "#ffff00", "#ffffff"],
  cool: ["#00ffff", "#ff00ff"],
  spring: ["#ff00ff", "#ffff00"],
  summer: ["#008066", "#ffff66"],
  autumn: ["#ff0000", "#ffff00"],
  winter: ["#0000ff", "#00ff80"],
  bone: ["#000000", "#545474", "#a7c7c7", "#ffffff"],
} as const;

export type Colormap = keyof typeof COLORMAP_STOPS;

interface SpectrogramPlan {
  sampleRateHz: number;
  windowSize: number;
  overlap: number;
  fftSize: number;
  windowFunction: WindowFunction;
}

export function spectrogramPlan(sampleRateHz: number, windowSeconds: number, overlapPercent: number, windowFunction: WindowFunction): SpectrogramPlan {
  const windowSize = Math.max(16, Math.round(sampleRateHz * windowSeconds));
  const overlap = Math.min(windowSize - 1, Math.round((windowSize * overlapPercent) / 100));
  return { sampleRateHz, windowSize, overlap, fftSize: nextPowerOfTwo(windowSize), windowFunction };
}

export function needsRebuild(current: SpectrogramPlan | null, next: SpectrogramPlan): boolean {
  return (
    current === null ||
    current.sampleRateHz !== next.sampleRateHz ||
    current.windowSize !== next.windowSize ||
    current.overlap !== next.overlap ||
    current.windowFunction !== next.windowFunction
  );
}

// Min and max dB kept at least MIN_DB_GAP apart; the side the user moved wins.
export function keepDbGap(minDb: number, maxDb: number, moved: "min" | "max"): { minDb: number; maxDb: number } {
  if (maxDb - minDb >= MIN_DB_GAP) return { minDb, maxDb };
  return moved === "min" ? { minDb, maxDb: minDb + MIN_DB_GAP } : { minDb: maxDb - MIN_DB_GAP, maxDb };
}

function parseHex(hex: string): [number, number, number] {
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
}

// 256 RGB entries of one colormap.
export function colormapTable(name: Colormap): Uint8ClampedArray {
  const stops = COLORMAP_STOPS[name].map(parseHex);
  const table = new Uint8ClampedArray(256 * 3);
  for (let i = 0; i < 256; i += 1) {
    const position = (i / 255) * (stops.length - 1);
    const left = Math.min(stops.length - 2, Math.floor(position));
    const fraction = position - left;
    for (let c = 0; c < 3; c += 1) table[i * 3 + c] = Math.round(stops[left]![c]! + (stops[left + 1]![c]! - stops[left]![c]!) * fraction);
  }
  return table;
}

interface SpectrogramFrames {
  frames: number;
  bins: number;
  // frames × bins magnitudes in dB, frame-major
  db: Float32Array;
}

export class Spectrogram {
  readonly plan: SpectrogramPlan;
  private readonly fft: FFT;
  private readonly weights: Float32Array;
  // One frame's windowed samples, zero past the window; the transform's bins 0 … fftSize/2.
  private readonly input: Float64Array;
  private readonly output: Float64Array;
  private minDb: number;
  private maxDb: number;
  private table: Uint8ClampedArray;
  private frames: SpectrogramFrames | null = null;
  private strip: HTMLCanvasElement | null = null;
  private image: ImageData | null = null;

  constructor(plan: SpectrogramPlan, minDb: number, maxDb: number, colormap: Colormap) {
    this.plan = plan;
    const size = Math.max(4, plan.fftSize);
    this.fft = new FFT(size);
    this.weights = Float32Array.from({ length: plan.windowSize }, (_, i) => windowWeight(plan.windowFunction, i, plan.windowSize));
    this.input = new Float64Array(size);
    this.output = new Float64Array(2 * size);
    this.minDb = minDb;
    this.maxDb = maxDb;
    this.table = colormapTable(colormap);
  }

  setRange(minDb: number, maxDb: number): void {
    this.minDb = minDb;
    this.maxDb = maxDb;
  }

  setColormap(colormap: Colormap): void {
    this.table = colormapTable(colormap);
  }

  // Transforms the samples (already scaled by the input gain). The answer's
  // `db` is reused by the next call with the same frame and bin count.
  setData(samples: Float32Array): SpectrogramFrames {
    const { windowSize, overlap, fftSize } = this.plan;
    const hop = Math.max(1, windowSize - overlap);
    const available = samples.length >= windowSize ? Math.floor((samples.length - windowSize) / hop) + 1 : 0;
    const frames = Math.min(available, MAX_FRAMES);
    const start = samples.length - (windowSize + (frames - 1) * hop);
    const bins = fftSize / 2;
    const kept = this.frames?.db;
    const db = kept && kept.length === frames * bins ? kept : new Float32Array(frames * bins);
    const { input, output, weights } = this;
    for (let frame = 0; frame < frames; frame += 1) {
      const offset = start + frame * hop;
      // As single-precision input: the samples and weights are Float32.
      for (let i = 0; i < windowSize; i += 1) input[i] = Math.fround(samples[offset + i]! * weights[i]!);
      this.fft.realTransform(output, input);
      const out = output;
      for (let bin = 0; bin < bins; bin += 1) {
        const re = out[2 * bin]!;
        const im = out[2 * bin + 1]!;
        db[frame * bins + bin] = 20 * Math.log10(Math.sqrt(re * re + im * im) + 1e-12);
      }
    }
    this.frames = { frames, bins, db };
    return this.frames;
  }

  // Paints the transformed data onto the canvas: time left to right, frequency 0 … maxFrequencyHz bottom to top.
  // With fewer frames than columns the image is painted one column per frame
  // and stretched onto the canvas (nearest neighbour): far fewer pixels to write.
  render(canvas: HTMLCanvasElement, maxFrequencyHz: number): void {
    const context = canvas.getContext("2d");
    if (!context) throw new Error("2d context unavailable");
    const width = Math.max(1, canvas.width);
    const height = Math.max(1, canvas.height);
    const nyquist = this.plan.sampleRateHz / 2;
    const top = Math.min(maxFrequencyHz, nyquist);
    const frames = this.frames?.frames ?? 0;
    if (frames === 0 || frames >= width || typeof document === "undefined") {
      const image = context.createImageData(width, height);
      paintSpectrogram(image.data, width, height, this.frames, this.table, this.minDb, this.maxDb, top, nyquist);
      context.putImageData(image, 0, 0);
      return;
    }
    this.strip ??= document.createElement("canvas");
    const strip = this.strip;
    if (strip.width !== frames) strip.width = frames;
    if (strip.height !== height) strip.height = height;
    const stripContext = strip.getContext("2d");
    if (!stripContext) throw new Error("2d context unavailable");
    if (!this.image || this.image.width !== frames || this.image.height !== height) this.image = stripContext.createImageData(frames, height);
    const image = this.image;
    paintSpectrogram(image.data, frames, height, this.frames, this.table, this.minDb, this.maxDb, top, nyquist);
    stripContext.putImageData(image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.clearRect(0, 0, width, height);
    context.drawImage(strip, 0, 0, frames, height, 0, 0, width, height);
  }

  dispose(): void {
    this.strip = null;
    this.image = null;
    this.frames = null;
  }
}

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// Fills `pixels` (RGBA, `width` × `height`) from the frames: each column shows
// the frame under it, each row the bin nearest its frequency (0 … `top` Hz
// bottom to top), coloured by its level between `minDb` and `maxDb`. Row
// bins, column frames and the 256 colours are worked out once, then the
// pixels are written row by row.
export function paintSpectrogram(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
  data: SpectrogramFrames | null,
  table: Uint8ClampedArray,
  minDb: number,
  maxDb: number,
  top: number,
  nyquist: number,
): void {
  const palette = new Uint32Array(256);
  for (let level = 0; level < 256; level += 1) {
    const r = table[level * 3]!;
    const g = table[level * 3 + 1]!;
    const b = table[level * 3 + 2]!;
    palette[level] = littleEndian ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  }
  const out = new Uint32Array(pixels.buffer, pixels.byteOffset, width * height);
  if (!data || data.frames <= 0) {
    out.fill(palette[0]!);
    return;
  }
  const span = maxDb - minDb || 1;
  const levels = new Uint8Array(data.frames * data.bins);
  for (let i = 0; i < levels.length; i += 1) levels[i] = Math.round(Math.min(1, Math.max(0, (data.db[i]! - minDb) / span)) * 255);
  const columnOffset = new Int32Array(width);
  for (let x = 0; x < width; x += 1) columnOffset[x] = Math.min(data.frames - 1, Math.floor((x / width) * data.frames)) * data.bins;
  for (let y = 0; y < height; y += 1) {
    const frequency = ((height - 1 - y) / Math.max(1, height - 1)) * top;
    const bin = Math.min(data.bins - 1, Math.round((frequency / nyquist) * data.bins));
    const row = y * width;
    for (let x = 0; x < width; x += 1) out[row + x] = palette[levels[columnOffset[x]! + bin]!]!;
  }
}
