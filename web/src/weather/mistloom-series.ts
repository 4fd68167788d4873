// The rain lens's data: the 25-hour series the weather page hands the lens,
// its checks, and the values derived from the rainfall curve (axis scale,
// strength, presence around dry hours, downpour spans, sound level).
//
// Contract: pure functions; `checkSeries` throws a TypeError with the text
// "Invalid Mistloom weather series" for anything but 25 finite rainfall
// values ≥ 0 and a 25-entry weather list.

export const SERIES_LENGTH = 25;
const INVALID_SERIES = "Invalid Mistloom weather series";
const DRY_AXIS_MAXIMUM = 12.8;

export const DEFAULT_RAINFALL: readonly number[] = [
  2.1, 3.8, 4.6, 3.2, 2.5, 5.2, 7.7, 7.4, 9.3, 9.8, 10, 6.7, 6.3, 1.6, 2.2, 3.8, 5.9, 7.4, 9.1, 10, 8.8, 5.3, 3.1, 1.8, 1.2,
];

export interface MistloomWeatherEntry {
  time: string;
  precipitationMm: number | null;
  temperatureC: number | null;
  condition: string | null;
}

export interface MistloomSeries {
  rainfall: number[];
  weather: MistloomWeatherEntry[];
}

const EMPTY_ENTRY: MistloomWeatherEntry = { time: "--:--", precipitationMm: null, temperatureC: null, condition: null };
const finiteOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

function normaliseWeatherEntry(value: unknown): MistloomWeatherEntry {
  if (!value || typeof value !== "object") return { ...EMPTY_ENTRY };
  const entry = value as Record<string, unknown>;
  return {
    time: typeof entry.time === "string" && /^\d{2}:\d{2}$/.test(entry.time) ? entry.time : "--:--",
    precipitationMm: finiteOrNull(entry.precipitationMm),
    temperatureC: finiteOrNull(entry.temperatureC),
    condition: typeof entry.condition === "string" ? entry.condition : null,
  };
}

export function checkSeries(value: unknown): MistloomSeries {
  const series = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const { rainfall, weather } = series;
  if (
    !Array.isArray(rainfall) ||
    !Array.isArray(weather) ||
    rainfall.length !== SERIES_LENGTH ||
    weather.length !== SERIES_LENGTH ||
    !rainfall.every((amount) => typeof amount === "number" && Number.isFinite(amount) && amount >= 0)
  ) {
    throw new TypeError(INVALID_SERIES);
  }
  return { rainfall: [...(rainfall as number[])], weather: weather.map(normaliseWeatherEntry) };
}

// ---------------------------------------------------------------- host side

interface HourlyItem {
  forecastAt: string;
  precipitationMm: number | null;
  temperatureC: number | null;
  condition: string | null;
}

function hourText(at: string, timeZone: string | undefined): string {
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return "--:--";
  const options: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
  try {
    return new Intl.DateTimeFormat("en-GB", { ...options, timeZone }).format(ms);
  } catch {
    return new Intl.DateTimeFormat("en-GB", options).format(ms);
  }
}

// The series of the next 25 hours: fewer items are padded with copies of the last one.
export function hostSeries(items: readonly HourlyItem[], timeZone: string | undefined, conditionText: (code: string) => string): MistloomSeries {
  const entries = items.slice(0, SERIES_LENGTH).map<MistloomWeatherEntry>((item) => {
    const precipitation = finiteOrNull(item.precipitationMm);
    const condition = typeof item.condition === "string" && item.condition.trim() !== "" ? conditionText(item.condition) : null;
    return {
      time: hourText(item.forecastAt, timeZone),
      precipitationMm: precipitation === null ? null : Math.max(0, precipitation),
      temperatureC: finiteOrNull(item.temperatureC),
      condition,
    };
  });
  const last = entries.at(-1) ?? EMPTY_ENTRY;
  while (entries.length < SERIES_LENGTH) entries.push({ ...last });
  return { rainfall: entries.map((entry) => entry.precipitationMm ?? 0), weather: entries };
}

// ---------------------------------------------------------------- derived values

export const smoothstep = (edge0: number, edge1: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - edge0) / (edge1 - edge0)));
  return t * t * (3 - 2 * t);
};

// Rounds up to 1, 2, 5 or 10 times the power of ten at or below x.
export function nice(x: number): number {
  if (!Number.isFinite(x) || x <= 0) return DRY_AXIS_MAXIMUM;
  const power = 10 ** Math.floor(Math.log10(x));
  const step = [1, 2, 5, 10].find((factor) => factor * power >= x * (1 - 1e-12)) ?? 10;
  return step * power;
}

export function axisMaximum(peak: number): number {
  if (peak <= 0) return DRY_AXIS_MAXIMUM;
  if (peak <= DRY_AXIS_MAXIMUM) return Math.min(DRY_AXIS_MAXIMUM, nice(peak * 1.28));
  return nice(peak);
}

export const visualReference = (peak: number) => (peak > 0 && peak <= 2 ? peak * 5 : 10);

export function strength(peak: number): number {
  const share = peak / visualReference(peak);
  return share <= 0 ? 0 : 0.05 + Math.min(1, share) ** 0.62 * 0.95;
}

function neighbours(values: readonly number[], hour: number): [number, number, number] {
  const h = Math.min(24, Math.max(0, hour));
  const left = Math.min(SERIES_LENGTH - 1, Math.floor(h));
  const right = Math.min(SERIES_LENGTH - 1, left + 1);
  return [values[left] ?? 0, values[right] ?? 0, left === right ? 0 : h - left];
}

export function interpolated(values: readonly number[], hour: number): number {
  const [a, b, f] = neighbours(values, hour);
  return a + (b - a) * f;
}

export function presence(values: readonly number[], hour: number): number {
  const [a, b, f] = neighbours(values, hour);
  if (a === 0 && b === 0) return 0;
  let weight = 1;
  if (a === 0) weight *= smoothstep(0, 0.68, f);
  if (b === 0) weight *= 1 - smoothstep(0.32, 1, f);
  return weight;
}

export const effective = (values: readonly number[], hour: number) => interpolated(values, hour) * presence(values, hour);
export const downpourWeight = (values: readonly number[], hour: number) => smoothstep(5.8, 7.8, effective(values, hour));

export type Span = [number, number];

export function downpourSpans(values: readonly number[]): Span[] {
  const raw: Span[] = [];
  let start: number | null = null;
  for (let k = 0; k <= 96; k += 1) {
    const hour = k / 4;
    const qualifies = downpourWeight(values, hour) > 0.08;
    if (qualifies && start === null) start = Math.max(0, hour - 0.25);
    else if (!qualifies && start !== null) {
      raw.push([start, Math.min(24, hour + 0.25)]);
      start = null;
    }
  }
  if (start !== null) raw.push([start, 24]);
  const joined: Span[] = [];
  for (const span of raw) {
    const previous = joined.at(-1);
    if (previous && span[0] - previous[1] <= 0.5) previous[1] = Math.max(previous[1], span[1]);
    else joined.push([span[0], span[1]]);
  }
  return joined.filter(([from, to]) => to - from >= 0.5);
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

// The rain sound's gain for a series (0 when dry).
export function rainGain(values: readonly number[]): number {
  const peak = Math.max(0, ...values);
  if (peak <= 0) return 0;
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length;
  const intensity = clamp01(mean / 10) * 0.76 + clamp01(peak / 10) * 0.24;
  if (intensity <= 0) return 0;
  return Math.min(1.8, Math.max(0, (0.18 + intensity ** 0.62 * 0.4) * 4.8));
}
