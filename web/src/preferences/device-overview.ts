// The device page's display settings: the waveform filters and the spectrogram.

import { clampedOr, isRecord, notFalse, oneOf, roundedOr } from "./value-rules";

// Version 2 changed the high-pass default from 0.1 Hz to none.
const DEVICE_FILTER_DEFAULTS_VERSION = 2;

export const SPECTROGRAM_COLORMAPS = [
  "jet",
  "viridis",
  "inferno",
  "grayscale",
  "hot",
  "cool",
  "spring",
  "summer",
  "autumn",
  "winter",
  "bone",
] as const;

export interface DeviceOverview {
  filterDefaultsVersion: number;
  sourceMode: "live" | "demo";
  timeSpanSeconds: 5 | 10 | 20 | 30;
  highPassHz: number;
  lowPassHz: number;
  notchHz: "off" | "50" | "60";
  smoothingSamples: number;
  waveformGain: number;
  maximumFrequencyHz: number;
  spectrogramGainDb: number;
  spectrogramWindowSeconds: 0.5 | 1 | 2 | 4;
  spectrogramOverlapPercent: number;
  spectrogramMinDb: number;
  spectrogramMaxDb: number;
  spectrogramWindow: "hann" | "hamming" | "blackman" | "rectangular";
  spectrogramColormap: (typeof SPECTROGRAM_COLORMAPS)[number];
  spectrogramChannel: "vertical" | "eastWest" | "northSouth";
  channelEnabled: { vertical: boolean; eastWest: boolean; northSouth: boolean };
}

// A record saved before version 2 that still holds the old filter defaults.
function holdsOldFilterDefaults(stored: Record<string, unknown>): boolean {
  const version = stored.filterDefaultsVersion;
  if (typeof version === "number" && version >= DEVICE_FILTER_DEFAULTS_VERSION) return false;
  return (
    stored.highPassHz === 0.1 &&
    stored.lowPassHz === 10 &&
    (stored.notchHz === undefined || stored.notchHz === "off") &&
    (stored.smoothingSamples === undefined || stored.smoothingSamples === 1)
  );
}

export function normalizeDeviceOverview(value: unknown): DeviceOverview {
  const stored = isRecord(value) ? value : {};
  const channels = isRecord(stored.channelEnabled) ? stored.channelEnabled : {};
  const minDb = clampedOr(stored.spectrogramMinDb, -200, 240, 110);
  return {
    filterDefaultsVersion: DEVICE_FILTER_DEFAULTS_VERSION,
    sourceMode: oneOf(stored.sourceMode, ["live", "demo"] as const, "live"),
    timeSpanSeconds: oneOf(stored.timeSpanSeconds, [5, 10, 20, 30] as const, 10),
    highPassHz: holdsOldFilterDefaults(stored) ? 0 : clampedOr(stored.highPassHz, 0, 5, 0),
    lowPassHz: clampedOr(stored.lowPassHz, 1, 50, 10),
    notchHz: oneOf(stored.notchHz, ["off", "50", "60"] as const, "off"),
    smoothingSamples: roundedOr(stored.smoothingSamples, 1, 12, 1),
    waveformGain: clampedOr(stored.waveformGain, 0.25, 4, 1),
    maximumFrequencyHz: clampedOr(stored.maximumFrequencyHz, 1, 50, 25),
    spectrogramGainDb: clampedOr(stored.spectrogramGainDb, -40, 40, 0),
    spectrogramWindowSeconds: oneOf(stored.spectrogramWindowSeconds, [0.5, 1, 2, 4] as const, 2),
    spectrogramOverlapPercent: roundedOr(stored.spectrogramOverlapPercent, 0, 95, 86),
    spectrogramMinDb: minDb,
    spectrogramMaxDb: clampedOr(stored.spectrogramMaxDb, minDb + 1, 280, Math.max(160, minDb + 1)),
    spectrogramWindow: oneOf(stored.spectrogramWindow, ["hann", "hamming", "blackman", "rectangular"] as const, "hann"),
    spectrogramColormap: oneOf(stored.spectrogramColormap, SPECTROGRAM_COLORMAPS, "jet"),
    spectrogramChannel: oneOf(stored.spectrogramChannel, ["vertical", "eastWest", "northSouth"] as const, "vertical"),
    channelEnabled: {
      vertical: notFalse(channels.vertical),
      eastWest: notFalse(channels.eastWest),
      northSouth: notFalse(channels.northSouth),
    },
  };
}
