// Which holiday a moment falls on, as a calendar date in China (UTC+8 all
// year, no daylight saving), with the Chinese lunisolar month and day of that
// date and of the next one. The first rule that matches wins.

import { Solar } from "lunar-javascript";
import { HOLIDAY_PREVIEWS } from "@/relay/developer-preview";

export const HOLIDAYS = ["spring", "qixi", "midAutumn", "lantern", "newYear", "christmas"] as const;
export type Holiday = (typeof HOLIDAYS)[number];
type HolidayPreview = (typeof HOLIDAY_PREVIEWS)[number];

const CHINA_OFFSET_MS = 8 * 3_600_000;
const DAY_MS = 86_400_000;

interface CalendarDay {
  month: number;
  day: number;
  lunarMonth: number; // negative for a leap month
  lunarDay: number;
}

function calendarDay(chinaMs: number): CalendarDay {
  const date = new Date(chinaMs);
  const [year, month, day] = [date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate()];
  const lunar = Solar.fromYmd(year, month, day).getLunar();
  return { month, day, lunarMonth: lunar.getMonth(), lunarDay: lunar.getDay() };
}

export function holidayOn(epochMs: number): Holiday | null {
  const today = calendarDay(epochMs + CHINA_OFFSET_MS);
  const tomorrow = calendarDay(epochMs + CHINA_OFFSET_MS + DAY_MS);
  const lunar = (month: number, from: number, to: number) => today.lunarMonth === month && today.lunarDay >= from && today.lunarDay <= to;
  if (lunar(1, 1, 7) || (tomorrow.lunarMonth === 1 && tomorrow.lunarDay === 1)) return "spring";
  if (lunar(8, 15, 17)) return "midAutumn";
  if (lunar(7, 7, 7)) return "qixi";
  if (lunar(1, 14, 16)) return "lantern";
  if ((today.month === 12 && today.day === 31) || (today.month === 1 && today.day <= 2)) return "newYear";
  if (today.month === 12 && today.day >= 24 && today.day <= 26) return "christmas";
  return null;
}

// The holiday shown: the developer preview's choice first, then the date's when the effects are on.
export function shownHoliday(preview: HolidayPreview, effectsEnabled: boolean, epochMs: number): Holiday | null {
  if (preview === "off") return null;
  if (preview !== "auto") return preview;
  return effectsEnabled ? holidayOn(epochMs) : null;
}

// ---------------------------------------------------------------- rainbow

const RAINBOW_PERIOD_MS = 30_000;
export const RAINBOW_STEP_MS = 125;

// The rainbow theme's hue in degrees after `elapsedMs` of running animation.
export function rainbowHue(elapsedMs: number): number {
  return 48 - ((elapsedMs % RAINBOW_PERIOD_MS) / RAINBOW_PERIOD_MS) * 360;
}

export function rainbowTitlebar(hue: number): string {
  return `linear-gradient(90deg, oklch(52.5% 0.1 ${hue - 20}), oklch(52.5% 0.1 ${hue}) 50%, oklch(52.5% 0.1 ${hue + 20}))`;
}
