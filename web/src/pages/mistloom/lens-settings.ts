// The rain lens's particle budgets, layer switches, tuning record and theme
// palette, and how developer mode reads them back from local storage.
//
// Contract: pure apart from `loadStoredSettings`, which reads storage only in
// developer mode and ignores whatever does not parse.

import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export interface MistloomQuality {
  chains: number;
  ambientChains: number;
  downpourChains: number;
  waterfallFilaments: number;
  waterGlints: number;
  impactPearls: number;
  impactEventsPerSecond: number;
  rippleEventsPerSecond: number;
  maxRipples: number;
}

export const QUALITY_KEYS = [
  "chains",
  "ambientChains",
  "downpourChains",
  "waterfallFilaments",
  "waterGlints",
  "impactPearls",
  "impactEventsPerSecond",
  "rippleEventsPerSecond",
  "maxRipples",
] as const satisfies readonly (keyof MistloomQuality)[];

const COARSE_QUALITY: MistloomQuality = {
  chains: 2000,
  ambientChains: 800,
  downpourChains: 1400,
  waterfallFilaments: 1900,
  waterGlints: 0,
  impactPearls: 3100,
  impactEventsPerSecond: 160,
  rippleEventsPerSecond: 28,
  maxRipples: 22,
};

const FINE_QUALITY: MistloomQuality = { ...COARSE_QUALITY, impactPearls: 7600, impactEventsPerSecond: 520, rippleEventsPerSecond: 60, maxRipples: 42 };

export const defaultQuality = (coarsePointer: boolean): MistloomQuality => ({ ...(coarsePointer ? COARSE_QUALITY : FINE_QUALITY) });

export interface MistloomFeatures {
  showAxes: boolean;
  showWater: boolean;
  showMist: boolean;
  showRainLines: boolean;
  showPearls: boolean;
  showWaterGlints: boolean;
  showImpacts: boolean;
  showPeakWaterfall: boolean;
}

export const FEATURE_KEYS = [
  "showAxes",
  "showWater",
  "showMist",
  "showRainLines",
  "showPearls",
  "showWaterGlints",
  "showImpacts",
  "showPeakWaterfall",
] as const satisfies readonly (keyof MistloomFeatures)[];

export const defaultFeatures = (): MistloomFeatures => ({
  showAxes: true,
  showWater: true,
  showMist: true,
  showRainLines: true,
  showPearls: true,
  showWaterGlints: true,
  showImpacts: false,
  showPeakWaterfall: false,
});

// Tuning values by dotted key; colours are "#rrggbb" texts.
type TuningValue = number | string;
export type MistloomTuning = Record<string, TuningValue>;

const DEVICE_CLASSES = ["desktop", "tablet", "mobile"] as const;
type DeviceClass = (typeof DEVICE_CLASSES)[number];

const CAMERA_PRESETS: Record<DeviceClass, { position: [number, number, number]; target: [number, number, number]; fov: number }> = {
  desktop: { position: [-0.27, 3.6, 16.6], target: [-0.27, 2.45, 0.26], fov: 35 },
  tablet: { position: [-0.27, 4.5, 20.4], target: [-0.27, 3.35, 0.2], fov: 37 },
  mobile: { position: [-0.27, 4.9, 24.2], target: [-0.27, 3.75, 0.16], fov: 40 },
};

export function defaultTuning(): MistloomTuning {
  const tuning: MistloomTuning = {
    "readout.offsetX": 0,
    "readout.offsetY": 0,
    "camera.frameTargetYOffset": 1.15,
    "mist.color": "#aeb8c4",
    "mist.opacity": 0.28,
    "mist.height": 3.5,
    "mist.reflectionOpacity": 0,
    "rain.baseWeight": 0.62,
    "rain.exponent": 0.05,
    "pearls.size": 5.2,
    "pearls.maxSize": 11,
    "pearls.alpha": 0.92,
    "pearls.nearBoost": 1.35,
    "metal.lineAlpha": 0.2,
    "metal.edgeWidth": 0.35,
    "metal.sheen": 0.85,
    "floorGlow.strength": 0.55,
    "floorGlow.height": 0.9,
    "water.reflection": 0.62,
    "water.rippleNormal": 5.5,
    "water.bottomFeather": 0.35,
    "ripple.damping": 0.9999,
    "ripple.dropRain": 1.51,
    "ripple.dropClick": 0.95,
    "glints.size": 2.4,
    "glints.alpha": 0.5,
    "impacts.foamAlpha": 0.45,
    "impacts.sprayAlpha": 0.35,
    "waterfall.bodyAlpha": 0.35,
    "waterfall.filamentAlpha": 0.22,
    "orbit.minDistance": 9,
    "orbit.maxDistance": 30,
    "orbit.azimuthDeg": 60,
    "orbit.minPolarDeg": 52,
    "orbit.maxPolarDeg": 93,
    "orbit.damping": 0.08,
  };
  for (const device of DEVICE_CLASSES) {
    const preset = CAMERA_PRESETS[device];
    ["x", "y", "z"].forEach((axis, i) => {
      tuning[`camera.${device}.position.${axis}`] = preset.position[i]!;
      tuning[`camera.${device}.target.${axis}`] = preset.target[i]!;
    });
    tuning[`camera.${device}.fov`] = preset.fov;
  }
  return tuning;
}

// The bounds a typed tuning value is held to; the step and range shown in the panel are only suggestions.
export function clampTuning(key: string, value: number): number {
  const clamp = (low: number, high: number) => Math.min(high, Math.max(low, value));
  if (/^camera\.\w+\.fov$/.test(key)) return clamp(1, 179);
  if (key === "ripple.damping") return clamp(0, 0.99999);
  if (key === "orbit.damping") return clamp(0, 1);
  if (key === "orbit.minPolarDeg" || key === "orbit.maxPolarDeg") return clamp(0.1, 179.9);
  if (key === "orbit.minDistance" || key === "orbit.maxDistance") return Math.max(0.01, value);
  if (key === "mist.height") return Math.max(0.001, value);
  if (/(\.size|\.maxSize|\.edgeWidth|\.bottomFeather)$/.test(key)) return Math.max(0, value);
  return value;
}

export const clampQuality = (value: number) => Math.max(0, Math.round(value));

// ---------------------------------------------------------------- theme palette

type Rgb = [number, number, number];

const hexToRgb = (hex: string): Rgb => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255) as Rgb;
const rgbToHex = (rgb: Rgb) =>
  `#${rgb.map((channel) => Math.round(Math.min(1, Math.max(0, channel)) * 255).toString(16).padStart(2, "0")).join("")}`;
const mix = (a: Rgb, b: Rgb, t: number): Rgb => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
export const THEME_COLOUR = /^#[0-9a-fA-F]{6}$/;

export interface MistloomPalette {
  backgroundTop: string;
  backgroundMiddle: string;
  backgroundBottom: string;
  fog: string;
  panel: string;
  accent: string;
  textStrong: string;
  textMiddle: string;
  textSoft: string;
  axisLine: string;
  axisTick: string;
  axisStrong: string;
  axisTime: string;
  axisValue: string;
  axisUnit: string;
  metalDark: string;
  metalMiddle: string;
  metalBright: string;
  metalTint: string;
  waterDeep: string;
  waterSurface: string;
  mist: string;
  waterfallDeep: string;
  waterfallMiddle: string;
  waterfallBright: string;
}

const BLACK: Rgb = [0, 0, 0];
const WHITE: Rgb = [1, 1, 1];

const DEFAULT_PALETTE: MistloomPalette = {
  backgroundTop: "#090a0c",
  backgroundMiddle: "#000000",
  backgroundBottom: "#000000",
  fog: "#000000",
  panel: "#000000",
  accent: "#8f8f8f",
  textStrong: "#f2f2f2",
  textMiddle: "#c2c2c2",
  textSoft: "#949494",
  axisLine: "#e6e6e6",
  axisTick: "#b8b8b8",
  axisStrong: "#fafafa",
  axisTime: "#d6d6d6",
  axisValue: "#f0f0f0",
  axisUnit: "#a8a8a8",
  metalDark: "#141414",
  metalMiddle: "#a3a3a3",
  metalBright: "#f5f5f5",
  metalTint: "#575757",
  waterDeep: "#090909",
  waterSurface: "#3d3d3d",
  mist: "#9e9e9e",
  waterfallDeep: "#1f1f1f",
  waterfallMiddle: "#adadad",
  waterfallBright: "#ebebeb",
};

export function themePalette(base: string): MistloomPalette {
  const hex = THEME_COLOUR.test(base) ? base.toLowerCase() : "#000000";
  if (hex === "#000000") return { ...DEFAULT_PALETTE };
  const b = hexToRgb(hex);
  const luminance = 0.2126 * b[0] + 0.7152 * b[1] + 0.0722 * b[2];
  const c = luminance > 0.42 ? BLACK : WHITE;
  const to = (target: Rgb, t: number) => rgbToHex(mix(b, target, t));
  return {
    backgroundTop: to(c, 0.035),
    backgroundMiddle: hex,
    backgroundBottom: to(BLACK, 0.24),
    fog: to(BLACK, 0.18),
    panel: to(BLACK, 0.7),
    accent: to(c, 0.56),
    textStrong: to(WHITE, 0.95),
    textMiddle: to(WHITE, 0.76),
    textSoft: to(WHITE, 0.58),
    axisLine: to(c, 0.9),
    axisTick: to(c, 0.72),
    axisStrong: to(c, 0.98),
    axisTime: to(c, 0.84),
    axisValue: to(c, 0.94),
    axisUnit: to(c, 0.66),
    metalDark: to(c, 0.08),
    metalMiddle: to(c, 0.64),
    metalBright: to(c, 0.96),
    metalTint: to(c, 0.34),
    waterDeep: to(c, 0.035),
    waterSurface: to(c, 0.24),
    mist: to(c, 0.62),
    waterfallDeep: to(c, 0.12),
    waterfallMiddle: to(c, 0.68),
    waterfallBright: to(c, 0.92),
  };
}

// ---------------------------------------------------------------- stored values (developer mode)

export const STORAGE_KEYS = {
  tuning: LOCAL_STORAGE.mistloomTuning,
  quality: LOCAL_STORAGE.mistloomQuality,
  features: LOCAL_STORAGE.mistloomFeatures,
  theme: LOCAL_STORAGE.mistloomGlobalTheme,
} as const;

export interface LensSettings {
  quality: MistloomQuality;
  features: MistloomFeatures;
  tuning: MistloomTuning;
  theme: string;
}

function readObject(storage: Pick<Storage, "getItem">, key: string): Record<string, unknown> | null {
  try {
    const text = storage.getItem(key);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function loadStoredSettings(developer: boolean, coarsePointer: boolean, storage: Pick<Storage, "getItem"> | null): LensSettings {
  const settings: LensSettings = { quality: defaultQuality(coarsePointer), features: defaultFeatures(), tuning: defaultTuning(), theme: "#000000" };
  if (!developer || !storage) return settings;
  const quality = readObject(storage, STORAGE_KEYS.quality);
  for (const key of QUALITY_KEYS) {
    const value = quality?.[key];
    if (typeof value === "number" && Number.isFinite(value)) settings.quality[key] = clampQuality(value);
  }
  const features = readObject(storage, STORAGE_KEYS.features);
  for (const key of FEATURE_KEYS) {
    const value = features?.[key];
    if (typeof value === "boolean") settings.features[key] = value;
  }
  const tuning = readObject(storage, STORAGE_KEYS.tuning);
  for (const [key, value] of Object.entries(tuning ?? {})) {
    const current = settings.tuning[key];
    if (current === undefined) continue;
    if (typeof current === "number" && typeof value === "number" && Number.isFinite(value)) settings.tuning[key] = clampTuning(key, value);
    if (typeof current === "string" && typeof value === "string" && THEME_COLOUR.test(value)) settings.tuning[key] = value.toLowerCase();
  }
  // A camera keeps the offset to its target it was designed with: positions follow loaded targets.
  const defaults = defaultTuning();
  for (const device of DEVICE_CLASSES) {
    for (const axis of ["x", "y", "z"]) {
      const target = `camera.${device}.target.${axis}`;
      const position = `camera.${device}.position.${axis}`;
      const moved = (settings.tuning[target] as number) - (defaults[target] as number);
      if (moved !== 0 && settings.tuning[position] === defaults[position]) settings.tuning[position] = (defaults[position] as number) + moved;
    }
  }
  try {
    const theme = storage.getItem(STORAGE_KEYS.theme);
    if (theme !== null && THEME_COLOUR.test(theme)) settings.theme = theme.toLowerCase();
  } catch {
    // unreadable storage: defaults
  }
  return settings;
}
