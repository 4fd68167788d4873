import { describe, expect, it } from "vitest";
import { COLORMAP_STOPS, colormapTable, keepDbGap, MAX_FRAMES, needsRebuild, paintSpectrogram, Spectrogram, spectrogramPlan } from "./frequency-waterfall";

describe("spectrogram", () => {
  it.each([
    // fs, seconds, overlap %, window, overlap, fft size
    [100, 2, 86, 200, 172, 256],
    [100, 0.5, 95, 50, 48, 64],
    [20, 0.5, 0, 16, 0, 16],
    [100, 1, 100, 100, 99, 128],
  ])("plan at %d Hz, %d s, %d %%", (fs, seconds, percent, windowSize, overlap, fftSize) => {
    expect(spectrogramPlan(fs, seconds, percent, "hann")).toEqual({ sampleRateHz: fs, windowSize, overlap, fftSize, windowFunction: "hann" });
  });

  it("rebuilds only for a changed plan", () => {
    const plan = spectrogramPlan(100, 2, 86, "hann");
    expect(needsRebuild(null, plan)).toBe(true);
    expect(needsRebuild(plan, spectrogramPlan(100, 2, 86, "hann"))).toBe(false);
    expect(needsRebuild(plan, spectrogramPlan(100, 2, 86, "blackman"))).toBe(true);
    expect(needsRebuild(plan, spectrogramPlan(100, 2, 50, "hann"))).toBe(true);
    expect(needsRebuild(plan, spectrogramPlan(200, 2, 86, "hann"))).toBe(true);
  });

  it.each([
    [110, 160, "min", 110, 160],
    [160, 160, "min", 160, 165],
    [158, 160, "min", 158, 163],
    [110, 110, "max", 105, 110],
    [110, 113, "max", 108, 113],
  ] as const)("dB gap min %d max %d moved %s", (min, max, moved, wantMin, wantMax) => {
    expect(keepDbGap(min, max, moved)).toEqual({ minDb: wantMin, maxDb: wantMax });
  });

  it("has eleven colormaps running from their first to their last stop", () => {
    expect(Object.keys(COLORMAP_STOPS)).toHaveLength(11);
    const gray = colormapTable("grayscale");
    expect([gray[0], gray[128 * 3], gray[255 * 3]]).toEqual([0, 128, 255]);
    const jet = colormapTable("jet");
    expect(Array.from(jet.slice(0, 3))).toEqual([0, 0, 127]);
    expect(Array.from(jet.slice(255 * 3))).toEqual([127, 0, 0]);
  });

  it("puts a tone's energy in its bin and caps the frame count", () => {
    const plan = spectrogramPlan(100, 1.28, 50, "hann");
    const spectrogram = new Spectrogram(plan, 0, 100, "jet");
    const samples = Float32Array.from({ length: 1000 }, (_, i) => 1000 * Math.sin((2 * Math.PI * 25 * i) / 100));
    const frames = spectrogram.setData(samples);
    expect(frames.frames).toBe(Math.floor((1000 - 128) / 64) + 1);
    const first = frames.db.subarray(0, frames.bins);
    const loudest = first.indexOf(Math.max(...first));
    expect(loudest).toBe(32);
    const many = new Spectrogram(spectrogramPlan(100, 0.16, 95, "hann"), 0, 100, "jet");
    expect(many.setData(new Float32Array(100_000)).frames).toBe(MAX_FRAMES);
    expect(new Spectrogram(plan, 0, 100, "jet").setData(new Float32Array(10)).frames).toBe(0);
    spectrogram.dispose();
  });
});

describe("painting the spectrogram", () => {
  // The plain per-pixel rule the painter must match.
  function reference(width: number, height: number, data: { frames: number; bins: number; db: Float32Array }, table: Uint8ClampedArray, minDb: number, maxDb: number, top: number, nyquist: number) {
    const pixels = new Uint8ClampedArray(width * height * 4);
    for (let x = 0; x < width; x += 1) {
      const frame = Math.min(data.frames - 1, Math.floor((x / width) * data.frames));
      for (let y = 0; y < height; y += 1) {
        const frequency = ((height - 1 - y) / Math.max(1, height - 1)) * top;
        const bin = Math.min(data.bins - 1, Math.round((frequency / nyquist) * data.bins));
        const level = Math.round(Math.min(1, Math.max(0, (data.db[frame * data.bins + bin]! - minDb) / (maxDb - minDb))) * 255);
        pixels.set([table[level * 3]!, table[level * 3 + 1]!, table[level * 3 + 2]!, 255], (y * width + x) * 4);
      }
    }
    return pixels;
  }

  it.each([
    [7, 5, 3, 8, 25],
    [13, 9, 20, 16, 50],
    [1, 1, 1, 4, 10],
  ])("matches the per-pixel rule on %i × %i with %i frames of %i bins up to %i Hz", (width, height, frames, bins, top) => {
    const db = Float32Array.from({ length: frames * bins }, (_, i) => -130 + ((i * 37) % 120));
    const data = { frames, bins, db };
    const table = colormapTable("viridis");
    const pixels = new Uint8ClampedArray(width * height * 4);
    paintSpectrogram(pixels, width, height, data, table, -120, -20, top, 50);
    expect(Array.from(pixels)).toEqual(Array.from(reference(width, height, data, table, -120, -20, top, 50)));
  });

  it("paints the lowest colour without data", () => {
    const table = colormapTable("viridis");
    const pixels = new Uint8ClampedArray(2 * 2 * 4);
    paintSpectrogram(pixels, 2, 2, null, table, -120, -20, 25, 50);
    expect(Array.from(pixels.slice(0, 4))).toEqual([table[0], table[1], table[2], 255]);
  });
});
