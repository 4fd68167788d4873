// The weather page's pure rules: units, the China wind force, the scene and
// time of day, the rainfall chart's scale and curve, and the 7-day range bar.

import type { WeatherPreferences } from "@/preferences/weather-preferences";

export type WeatherScene = "storm" | "rain" | "snow" | "fog" | "clear" | "cloudy";

const inRange = (code: number, low: number, high: number) => code >= low && code <= high;

export function weatherScene(condition: string | null | undefined, weatherCode: string | null | undefined): WeatherScene {
  const text = condition ?? "";
  const code = Number(weatherCode);
  const has = (...words: string[]) => words.some((word) => text.includes(word));
  if (has("雷") || inRange(code, 302, 304)) return "storm";
  if (has("雨", "阵雨", "毛毛雨") || inRange(code, 300, 399)) return "rain";
  if (has("雪", "冰粒", "雨夹雪") || inRange(code, 400, 499)) return "snow";
  if (has("雾", "霾", "沙", "尘") || inRange(code, 500, 599)) return "fog";
  if (has("晴") || code === 100 || code === 150) return "clear";
  return "cloudy";
}

// Night for the night icons, else by the hour at the place: 6 ≤ hour < 19 is day.
export function timeOfDay(weatherCode: string | null | undefined, now: number, timeZone: string): "day" | "night" {
  const code = Number(weatherCode);
  if (inRange(code, 150, 199)) return "night";
  let hour: number;
  try {
    hour = Number(new Intl.DateTimeFormat("en-GB", { hour: "2-digit", hourCycle: "h23", timeZone }).format(now));
  } catch {
    hour = new Date(now).getHours();
  }
  return hour >= 6 && hour < 19 ? "day" : "night";
}

export function formatTemperature(celsius: number | null | undefined, unit: WeatherPreferences["temperatureUnit"]): string {
  if (celsius == null || !Number.isFinite(celsius)) return "--";
  const value = unit === "fahrenheit" ? (celsius * 9) / 5 + 32 : celsius;
  return `${Math.round(value)}°`;
}

const CHINA_WIND_THRESHOLDS = [0.3, 1.6, 3.4, 5.5, 8, 10.8, 13.9, 17.2, 20.8, 24.5, 28.5, 32.7, 37, 41.5, 46.2, 51, 56.1];

export function chinaWindForce(kph: number): number {
  return CHINA_WIND_THRESHOLDS.filter((threshold) => kph >= threshold * 3.6).length;
}

// The wind speed in the chosen unit; `scaleSuffix` is the text after a China wind force ("级").
export function formatWindSpeed(kph: number | null | undefined, unit: WeatherPreferences["windSpeedUnit"], scaleSuffix = "级"): string {
  if (kph == null || !Number.isFinite(kph)) return "--";
  switch (unit) {
    case "metres-per-second":
      return `${(kph / 3.6).toFixed(1)} m/s`;
    case "knots":
      return `${(kph / 1.852).toFixed(1)} 节`;
    case "china-wind-scale":
      return `${chinaWindForce(kph)}${scaleSuffix}`;
    default:
      return `${Math.round(kph)} km/h`;
  }
}

export function formatPressure(hpa: number | null | undefined, unit: WeatherPreferences["pressureUnit"]): string {
  if (hpa == null || !Number.isFinite(hpa)) return "--";
  return unit === "kilopascal" ? `${(hpa / 10).toFixed(1)} kPa` : `${Math.round(hpa)} hPa`;
}

// The rainfall chart's vertical maximum for a peak (mm/h).
export function rainfallScaleMax(peak: number): number {
  if (!(peak > 0)) return 1;
  const m = peak * 1.28;
  if (m < 1 || m <= 20) return Math.ceil(Math.round(m * 1e6) / 1e5) / 10;
  return Math.ceil(m);
}

export function formatRainfall(value: number): string {
  if (value >= 1) return value.toFixed(1);
  return value.toFixed(2).replace(/(\.\d)0$/, "$1");
}

interface Point {
  x: number;
  y: number;
}

// A monotone cubic through the points as an SVG path: the slope at a point
// is 0 where its neighbouring slopes differ in sign or one is 0, else their
// harmonic mean; ends take their segment's slope; control points at thirds.
export function monotonePath(points: readonly Point[]): string {
  if (points.length === 0) return "";
  if (points.length === 1) return `M${points[0]!.x},${points[0]!.y}`;
  const slopes: number[] = [];
  for (let i = 0; i < points.length - 1; i += 1) {
    const a = points[i]!;
    const b = points[i + 1]!;
    slopes.push((b.y - a.y) / (b.x - a.x || 1));
  }
  const tangents = points.map((_, i) => {
    if (i === 0) return slopes[0]!;
    if (i === points.length - 1) return slopes[i - 1]!;
    const a = slopes[i - 1]!;
    const b = slopes[i]!;
    if (a === 0 || b === 0 || Math.sign(a) !== Math.sign(b)) return 0;
    return (2 * a * b) / (a + b);
  });
  const round = (value: number) => Math.round(value * 100) / 100;
  let path = `M${round(points[0]!.x)},${round(points[0]!.y)}`;
  for (let i = 0; i < points.length - 1; i += 1) {
    const a = points[i]!;
    const b = points[i + 1]!;
    const third = (b.x - a.x) / 3;
    path += ` C${round(a.x + third)},${round(a.y + tangents[i]! * third)} ${round(b.x - third)},${round(b.y - tangents[i + 1]! * third)} ${round(b.x)},${round(b.y)}`;
  }
  return path;
}

// Up to 7 label indices: first, last and evenly spaced between.
export function labelIndices(count: number, most = 7): number[] {
  if (count <= 0) return [];
  if (count <= most) return Array.from({ length: count }, (_, i) => i);
  const indices = new Set<number>();
  for (let i = 0; i < most; i += 1) indices.add(Math.round((i * (count - 1)) / (most - 1)));
  return [...indices].sort((a, b) => a - b);
}

const TEMPERATURE_STOPS: ReadonlyArray<[number, [number, number, number]]> = [
  [-35, [24, 55, 165]],
  [-20, [34, 105, 211]],
  [-5, [73, 154, 239]],
  [10, [73, 198, 197]],
  [25, [242, 177, 76]],
  [40, [190, 43, 55]],
];

export function temperatureColour(celsius: number): string {
  const t = Math.min(40, Math.max(-35, celsius));
  for (let i = 0; i < TEMPERATURE_STOPS.length - 1; i += 1) {
    const [low, a] = TEMPERATURE_STOPS[i]!;
    const [high, b] = TEMPERATURE_STOPS[i + 1]!;
    if (t <= high) {
      const f = (t - low) / (high - low);
      const mix = a.map((value, k) => Math.round(value + (b[k]! - value) * f));
      return `rgb(${mix.join(", ")})`;
    }
  }
  return "rgb(190, 43, 55)";
}

// Where a day's bar starts and ends, as fractions of the width, over the week's range.
export function rangeBar(low: number, high: number, weekMin: number, weekMax: number): { start: number; end: number } {
  const max = weekMax === weekMin ? weekMin + 1 : weekMax;
  return { start: (low - weekMin) / (max - weekMin), end: (high - weekMin) / (max - weekMin) };
}
