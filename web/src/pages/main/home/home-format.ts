// The home page's own rules, kept apart from its cards so they can be checked
// alone: the greeting of the hour, the lunar date, temperatures and their
// colour scale, the order of the standing-warning groups and the intensity
// badge of an earthquake in the history list.

import { Solar } from "lunar-javascript";
import type { TextKey } from "@/i18n/text-tables";
import type { HazardNotice } from "@/weather/weather-records";
import type { WarningSeverity } from "@/weather/weather-records";
import { epicentreModelEstimate } from "@/catalogue/catalogue-presentation";
import { convertIntensity, type DisplayScale, type IntensityRecord } from "@/seismic/intensity-scales";
import { rangeBar as weekRangeBar, temperatureColour } from "@/weather/weather-format";
import type { HomeEarthquake, HomeIntensityScale } from "@/stores/dashboard-providers";

// ---------------------------------------------------------------- greeting and dates

export function greetingKey(hour: number): TextKey {
  if (hour < 5) return "clock.late";
  if (hour < 11) return "clock.morning";
  if (hour < 14) return "clock.noon";
  if (hour < 18) return "clock.afternoon";
  return "clock.evening";
}

const LUNAR_MONTHS = ["正月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "冬月", "腊月"];
const DIGITS = ["", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"];

export function lunarDayName(day: number): string {
  if (day <= 10) return `初${DIGITS[day]}`;
  if (day < 20) return `十${DIGITS[day - 10]}`;
  if (day === 20) return "二十";
  if (day < 30) return `廿${DIGITS[day - 20]}`;
  return "三十";
}

// The lunar date of a local calendar day; null when it cannot be worked out.
export function chineseLunarDate(year: number, month: number, day: number): string | null {
  try {
    const lunar = Solar.fromYmd(year, month, day).getLunar();
    const lunarMonth = lunar.getMonth();
    const lunarDay = lunar.getDay();
    const name = LUNAR_MONTHS[Math.abs(lunarMonth) - 1];
    if (!name || !(lunarDay >= 1 && lunarDay <= 30)) return null;
    return `${lunarMonth < 0 ? "闰" : ""}${name}${lunarDayName(lunarDay)}`;
  } catch {
    return null;
  }
}

// The lunar date shown for `date` (local time): the Chinese names under
// simplified Chinese, the platform's Chinese calendar elsewhere, `fallback`
// when neither works.
export function lunarDateText(date: Date, locale: string, fallback: string): string {
  if (locale === "zh-CN") return chineseLunarDate(date.getFullYear(), date.getMonth() + 1, date.getDate()) ?? fallback;
  try {
    const text = new Intl.DateTimeFormat(`${locale}-u-ca-chinese`, { month: "long", day: "numeric" }).format(date);
    return text || fallback;
  } catch {
    return fallback;
  }
}

// ---------------------------------------------------------------- temperatures

export type TemperatureUnit = "celsius" | "fahrenheit";

// The weather page's rules: whole degrees (Fahrenheit when chosen, "--" when
// missing) and the colour scale clamped to −35…40 °C.
export { formatTemperature, temperatureColour as temperatureColor } from "@/weather/weather-format";

interface RangeBar {
  // Left edge and width as shares (0–1) of the whole range.
  start: number;
  width: number;
  from: string;
  to: string;
}

// A day's bar on the scale of all shown days' lowest to highest temperature.
export function rangeBar(min: number, max: number, allMin: number, allMax: number): RangeBar {
  const bar = weekRangeBar(min, max, allMin, allMax);
  const start = Math.min(1, Math.max(0, bar.start));
  const end = Math.min(1, Math.max(start, bar.end));
  return { start, width: end - start, from: temperatureColour(min), to: temperatureColour(max) };
}

// Day and time of a notice or an event in local time ("MM/DD HH:mm"), "--" when unreadable.
export function shortDateTime(iso: string | null | undefined): string {
  const at = iso ? new Date(iso) : null;
  if (!at || Number.isNaN(at.getTime())) return "--";
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(at.getMonth() + 1)}/${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

// ---------------------------------------------------------------- standing warnings

export type LongTermGroup = "ocean" | "weather";

// Pinned groups first in pinned order, then groups with notices, then ocean before weather.
export function longTermGroupOrder(pinned: readonly LongTermGroup[], counts: Readonly<Record<LongTermGroup, number>>): LongTermGroup[] {
  const order: LongTermGroup[] = [];
  for (const group of pinned) if ((group === "ocean" || group === "weather") && !order.includes(group)) order.push(group);
  for (const group of ["ocean", "weather"] as const) if (!order.includes(group) && counts[group] > 0) order.push(group);
  for (const group of ["ocean", "weather"] as const) if (!order.includes(group)) order.push(group);
  return order;
}

// The pinned list after toggling `group`: newly pinned groups go first.
export function togglePinnedGroup(pinned: readonly LongTermGroup[], group: LongTermGroup): LongTermGroup[] {
  return pinned.includes(group) ? pinned.filter((entry) => entry !== group) : [group, ...pinned];
}

const WEATHER_LEVELS: Record<WarningSeverity, TextKey> = {
  info: "severity.attention",
  minor: "severity.blueShort",
  moderate: "severity.yellowShort",
  severe: "severity.orangeShort",
  extreme: "severity.redShort",
  unknown: "severity.info",
};

const OCEAN_LEVELS: Record<WarningSeverity, TextKey> = {
  info: "severity.attention",
  minor: "severity.blue",
  moderate: "severity.yellow",
  severe: "severity.orange",
  extreme: "severity.red",
  unknown: "severity.info",
};

export function noticeLevelKey(notice: Pick<HazardNotice, "hazard" | "severity">): TextKey {
  const table = notice.hazard === "ocean" ? OCEAN_LEVELS : WEATHER_LEVELS;
  return table[notice.severity] ?? "severity.info";
}

export function newestFirst(notices: readonly HazardNotice[]): HazardNotice[] {
  return [...notices].sort((a, b) => (Date.parse(b.issuedAt) || 0) - (Date.parse(a.issuedAt) || 0));
}

// ---------------------------------------------------------------- earthquake history

export const HISTORY_LIMIT = 50;

export function magnitudeText(magnitude: number | null | undefined): string {
  return typeof magnitude === "number" && Number.isFinite(magnitude) ? `M${magnitude.toFixed(1)}` : "M-.-";
}

interface HistoryBadge {
  record: IntensityRecord | null;
  estimated: boolean;
  // The badge's description (its tooltip and accessible label).
  description: string;
}

function sourceScaleOf(scale: HomeIntensityScale | null): "jma" | "mmi" | "china" | "csis" | null {
  if (scale === "cwa") return "jma";
  return scale;
}

function reported(value: string | number | null, scale: HomeIntensityScale | null, target: DisplayScale): IntensityRecord | null {
  const source = sourceScaleOf(scale);
  if (value === null || value === "" || !source) return null;
  const record = convertIntensity(value, source, target);
  return record && scale === "cwa" ? { ...record, approximate: true } : record;
}

interface BadgeTexts {
  estimatedMax: string;
  unknown: string;
  note: (scale: string, value: string, extrapolated: boolean) => string;
}

// The reported maximum, else the first report's, else the model's estimate at the epicentre.
export function historyBadge(event: HomeEarthquake, target: DisplayScale, texts: BadgeTexts): HistoryBadge {
  const own = reported(event.intensity, event.intensityScale, target);
  if (own) return { record: own, estimated: false, description: `${own.scaleLabel} ${own.value}` };
  for (const report of event.reports ?? []) {
    const record = reported(report.intensity, report.intensityScale, target);
    if (record) return { record, estimated: false, description: `${record.scaleLabel} ${record.value}` };
  }
  const estimate = epicentreModelEstimate({ ...event, occurredAt: event.originTimeIso }, target);
  if (estimate) {
    const description = `${texts.estimatedMax}${estimate.record.scaleLabel} ${estimate.record.value}${texts.note(
      estimate.modelScale,
      estimate.continuous.toFixed(2),
      estimate.extrapolated,
    )}`;
    return { record: estimate.record, estimated: true, description };
  }
  return { record: null, estimated: false, description: texts.unknown };
}

export function sourceText(event: HomeEarthquake, sourcesSuffix: string): string {
  const labels = event.sourceLabels ?? [];
  if (labels.length > 1) return `${labels.length}${sourcesSuffix}`;
  return labels[0] ?? "";
}
