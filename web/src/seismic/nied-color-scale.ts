// NIED's real-time colour scale: 101 colours for JMA instrumental intensity
// −3.0 … 7.0 in steps of 0.1. The same colours stand for log10 PGA from −2 to 3
// in NIED's acceleration pictures. The table is the file the back end's NIED
// reader carries too (a test compares the two copies).

import niedColorScaleData from "../../data/nied-color-scale.json";

export interface NiedColorEntry {
  Intensity: number;
  R: number;
  G: number;
  B: number;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export const NIED_MIN_INTENSITY = -3;
export const NIED_MAX_INTENSITY = 7;
const NIED_SPAN = NIED_MAX_INTENSITY - NIED_MIN_INTENSITY;

// Colour matching: a pixel further than this (RGB units) from every entry is no reading.
export const SCALE_COLOR_TOLERANCE = 18;
// Pixels more transparent than this are not station dots.
const OPAQUE_ALPHA = 128;

function isNumeric(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function isColorEntry(item: unknown): item is NiedColorEntry {
  if (typeof item !== "object" || item === null) return false;
  const entry = item as Record<string, unknown>;
  return isNumeric(entry.Intensity) && isNumeric(entry.R) && isNumeric(entry.G) && isNumeric(entry.B);
}

// Entries with a non-numeric field are dropped; the rest sorted by intensity.
export function parseNiedColorScale(raw: unknown): NiedColorEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(isColorEntry)
    .map(({ Intensity, R, G, B }) => ({ Intensity, R, G, B }))
    .sort((a, b) => a.Intensity - b.Intensity);
}

export const NIED_COLOR_SCALE: readonly NiedColorEntry[] = Object.freeze(parseNiedColorScale(niedColorScaleData));

function hexByte(value: number): string {
  return Math.round(Math.min(255, Math.max(0, value)))
    .toString(16)
    .padStart(2, "0")
    .toUpperCase();
}

export function rgbHex({ r, g, b }: Rgb): string {
  return `#${hexByte(r)}${hexByte(g)}${hexByte(b)}`;
}

export function entryHex(entry: NiedColorEntry): string {
  return rgbHex({ r: entry.R, g: entry.G, b: entry.B });
}

export function mixRgb(from: Rgb, to: Rgb, t: number): Rgb {
  return { r: from.r + (to.r - from.r) * t, g: from.g + (to.g - from.g) * t, b: from.b + (to.b - from.b) * t };
}

function entryRgb(entry: NiedColorEntry): Rgb {
  return { r: entry.R, g: entry.G, b: entry.B };
}

// The colour at an intensity, interpolated between the two neighbouring
// entries; outside the scale the end colours.
export function niedColorAtIntensity(intensity: number, scale: readonly NiedColorEntry[] = NIED_COLOR_SCALE): string {
  const first = scale[0];
  const last = scale[scale.length - 1];
  if (!first || !last) return "#000000";
  if (!(intensity > first.Intensity)) return entryHex(first);
  if (intensity >= last.Intensity) return entryHex(last);
  const upperIndex = scale.findIndex((entry) => entry.Intensity >= intensity);
  const upper = scale[upperIndex]!;
  const lower = scale[upperIndex - 1]!;
  const span = upper.Intensity - lower.Intensity;
  const t = span > 0 ? (intensity - lower.Intensity) / span : 0;
  return rgbHex(mixRgb(entryRgb(lower), entryRgb(upper), t));
}

// A position 0–1 on the scale stands for intensity p × 10 − 3.
export function niedColorAtPosition(position: number): string {
  const p = Math.min(1, Math.max(0, position));
  return niedColorAtIntensity(p * NIED_SPAN + NIED_MIN_INTENSITY);
}

export interface ScaleColorMatch {
  intensity: number;
  color: string;
  // Euclidean RGB distance to the entry.
  distance: number;
}

export interface PixelOptions {
  alpha?: number;
  tolerance?: number;
}

function squaredDistance(r: number, g: number, b: number, entry: NiedColorEntry): number {
  return (r - entry.R) ** 2 + (g - entry.G) ** 2 + (b - entry.B) ** 2;
}

// The entry nearest a pixel's colour; the earlier (lower) entry wins a tie.
export function nearestScaleColor(r: number, g: number, b: number, options: PixelOptions = {}): ScaleColorMatch | null {
  const { alpha = 255, tolerance = SCALE_COLOR_TOLERANCE } = options;
  if (alpha < OPAQUE_ALPHA) return null;
  let best: NiedColorEntry | null = null;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (const entry of NIED_COLOR_SCALE) {
    const distance = squaredDistance(r, g, b, entry);
    if (distance < bestDistance) {
      best = entry;
      bestDistance = distance;
    }
  }
  if (!best || bestDistance > tolerance * tolerance) return null;
  return { intensity: best.Intensity, color: entryHex(best), distance: Math.sqrt(bestDistance) };
}

// Scale position of a colour by projecting it onto every segment between
// consecutive entries; null when no segment passes within the tolerance.
export function scalePositionOfColor(r: number, g: number, b: number, tolerance = SCALE_COLOR_TOLERANCE): number | null {
  let best = Number.POSITIVE_INFINITY;
  let position = 0;
  for (let i = 0; i + 1 < NIED_COLOR_SCALE.length; i += 1) {
    const from = NIED_COLOR_SCALE[i]!;
    const to = NIED_COLOR_SCALE[i + 1]!;
    const dr = to.R - from.R;
    const dg = to.G - from.G;
    const db = to.B - from.B;
    const length = dr * dr + dg * dg + db * db;
    if (length === 0) continue;
    const along = ((r - from.R) * dr + (g - from.G) * dg + (b - from.B) * db) / length;
    const s = Math.min(1, Math.max(0, along));
    const distance = (r - from.R - s * dr) ** 2 + (g - from.G - s * dg) ** 2 + (b - from.B - s * db) ** 2;
    if (distance < best) {
      best = distance;
      position = (from.Intensity + s * (to.Intensity - from.Intensity) - NIED_MIN_INTENSITY) / NIED_SPAN;
    }
  }
  return best <= tolerance * tolerance ? position : null;
}

// PGA in gal from a pixel of NIED's acceleration pictures: position p stands
// for 10^(5p − 2) gal, 0.01 to 1,000 gal.
export function pgaFromScaleColor(r: number, g: number, b: number, options: PixelOptions = {}): number | null {
  if ((options.alpha ?? 255) < OPAQUE_ALPHA) return null;
  const position = scalePositionOfColor(r, g, b, options.tolerance);
  return position === null ? null : 10 ** (5 * position - 2);
}

// The "intensity" legend: the scale as a bottom-to-top CSS gradient.
export function niedLegendGradient(): string {
  const stops = NIED_COLOR_SCALE.map((entry) => {
    const percent = ((entry.Intensity - NIED_MIN_INTENSITY) / NIED_SPAN) * 100;
    return `${entryHex(entry)} ${Number(percent.toFixed(2))}%`;
  });
  return `linear-gradient(to top, ${stops.join(", ")})`;
}
