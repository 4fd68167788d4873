// Colours of station and event values by colour mode, and the text colours
// of intensity chips.

import { JMA_CLASS_COLORS, type IntensityRecord } from "./intensity-scales";
import { mixRgb, niedColorAtIntensity, niedColorAtPosition, rgbHex, type Rgb } from "./nied-color-scale";

type MetricColorMode = "intensity" | "macroseismic-intensity" | "pga" | "depth" | "magnitude";

export const METRIC_FALLBACK_COLOR = "#939CA6";
// Station dots without a value.
export const STATION_FALLBACK_COLOR = "#b7bdc5";

// The gradient of magnitude and depth, by position 0–1.
const METRIC_GRADIENT_STOPS: readonly (readonly [number, string])[] = [
  [0.1, "#292BE5"],
  [0.324, "#32E0F3"],
  [0.396, "#92ED75"],
  [0.5, "#F8DD31"],
  [0.652, "#F63C1A"],
  [0.748, "#D345D3"],
  [0.9, "#6528E9"],
];

const MAX_DEPTH_KM = 700;
const SHALLOW_DEPTH_KM = 100;
const SHALLOW_START = 0.652;
const SHALLOW_END = 0.5;
const DEEP_END = 0.1;
const MIN_PGA_GAL = 0.01;

function rgbOfHex(hex: string): Rgb {
  const value = Number.parseInt(hex.slice(1), 16);
  return { r: (value >> 16) & 0xff, g: (value >> 8) & 0xff, b: value & 0xff };
}

function metricGradientColor(position: number): string {
  const first = METRIC_GRADIENT_STOPS[0]!;
  const last = METRIC_GRADIENT_STOPS[METRIC_GRADIENT_STOPS.length - 1]!;
  if (!(position > first[0])) return first[1];
  if (position >= last[0]) return last[1];
  const upperIndex = METRIC_GRADIENT_STOPS.findIndex(([stop]) => stop >= position);
  const [upperAt, upperColor] = METRIC_GRADIENT_STOPS[upperIndex]!;
  const [lowerAt, lowerColor] = METRIC_GRADIENT_STOPS[upperIndex - 1]!;
  return rgbHex(mixRgb(rgbOfHex(lowerColor), rgbOfHex(upperColor), (position - lowerAt) / (upperAt - lowerAt)));
}

function depthPosition(depthKm: number): number {
  const depth = Math.min(MAX_DEPTH_KM, Math.max(0, depthKm));
  if (depth <= SHALLOW_DEPTH_KM) return SHALLOW_START + (depth / SHALLOW_DEPTH_KM) * (SHALLOW_END - SHALLOW_START);
  return SHALLOW_END + ((depth - SHALLOW_DEPTH_KM) / (MAX_DEPTH_KM - SHALLOW_DEPTH_KM)) * (DEEP_END - SHALLOW_END);
}

// Scale position of a PGA in gal: 0.01 gal at 0, 1,000 gal at 1.
function pgaPosition(pgaGal: number): number {
  return (Math.log10(Math.max(pgaGal, MIN_PGA_GAL)) + 2) / 5;
}

// The colour of a value in a colour mode; missing values and negative PGA take the fallback.
export function metricColor(
  mode: MetricColorMode | string,
  value: number | null | undefined,
  fallback: string = METRIC_FALLBACK_COLOR,
): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  switch (mode) {
    case "intensity":
      return niedColorAtIntensity(value);
    case "macroseismic-intensity":
      return niedColorAtPosition(value / 12);
    case "pga":
      return value < 0 ? fallback : niedColorAtPosition(pgaPosition(value));
    case "depth":
      return metricGradientColor(depthPosition(value));
    case "magnitude":
      return metricGradientColor(value / 10);
    default:
      return fallback;
  }
}

interface IntensityChipStyle {
  background: string;
  color: string;
  text: string;
}

const DARK_CHIP_TEXT = "#171a20";
const LIGHT_CHIP_TEXT = "#ffffff";
const EMPTY_CHIP_BACKGROUND = "#33465f";
const EMPTY_CHIP_TEXT = "−";
// The light chip backgrounds (JMA 4 and 5-, and the CSIS/MMI levels drawn in
// the same two colours) need dark text.
const LIGHT_BACKGROUNDS = new Set([JMA_CLASS_COLORS["4"], JMA_CLASS_COLORS["5-"]]);

export function chipTextColor(background: string): string {
  return LIGHT_BACKGROUNDS.has(background.toUpperCase()) ? DARK_CHIP_TEXT : LIGHT_CHIP_TEXT;
}

// A chip for an intensity record; a row without one shows "−".
export function intensityChipStyle(record: IntensityRecord | null | undefined): IntensityChipStyle {
  if (!record) return { background: EMPTY_CHIP_BACKGROUND, color: LIGHT_CHIP_TEXT, text: EMPTY_CHIP_TEXT };
  return { background: record.color, color: chipTextColor(record.color), text: record.value };
}
