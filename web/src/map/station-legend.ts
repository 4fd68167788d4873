// The station colour legend's bar, ticks and maximum marker for a colour mode.

import { translateText } from "@/i18n/text-tables";
import { niedColorAtPosition } from "@/seismic/nied-color-scale";
import { estimatedText, stationColorModeName, type StationColorMode } from "./station-display";

const TICKS: Record<StationColorMode, readonly number[]> = {
  pga: [1000, 100, 10, 1, 0.1, 0.01],
  intensity: [7, 6, 5, 4, 3, 2, 1, 0, -1, -2, -3],
  "macroseismic-intensity": [12, 10, 8, 6, 4, 2, 0],
};

// Where a value sits on the bar, 0 at the bottom and 1 at the top.
export function legendPosition(mode: StationColorMode, value: number): number {
  const position =
    mode === "intensity" ? (value + 3) / 10 : mode === "macroseismic-intensity" ? value / 12 : (Math.log10(Math.max(value, 0.01)) + 2) / 5;
  return Math.min(1, Math.max(0, position));
}

export function legendTicks(mode: StationColorMode): { value: number; label: string; position: number }[] {
  return TICKS[mode].map((value) => ({ value, label: String(value), position: legendPosition(mode, value) }));
}

// The bar as a bottom-to-top gradient sampled from the NIED scale.
export function legendGradient(): string {
  const stops = Array.from({ length: 21 }, (_, index) => {
    const position = index / 20;
    return `${niedColorAtPosition(position)} ${position * 100}%`;
  });
  return `linear-gradient(to top, ${stops.join(", ")})`;
}

export function legendTitle(mode: StationColorMode, replayIntensityEstimated = false): string {
  if (mode === "pga") return "PGA";
  if (replayIntensityEstimated && mode === "intensity") return `${stationColorModeName("intensity")} · ${estimatedText()}`;
  return stationColorModeName(mode);
}

export function maximumLabel(mode: StationColorMode, value: number): string {
  const text = mode === "pga" ? `${value.toFixed(value < 10 ? 2 : 1)} gal` : value.toFixed(1);
  return `${translateText("stationColors.currentMaximum")}: ${text}`;
}
