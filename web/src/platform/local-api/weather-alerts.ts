// How weather alerts are ranked: the level of an alert from its colour, else
// its severity, and the order lists show them in.

import type { WeatherAlert } from "./weather-records";

const COLOUR_LEVELS: ReadonlyArray<[readonly string[], number]> = [
  [["red", "红", "红色"], 5],
  [["orange", "橙", "橙色"], 4],
  [["yellow", "黄", "黄色"], 3],
  [["blue", "蓝", "蓝色"], 2],
  [["white", "白", "白色"], 1],
];

const SEVERITY_LEVELS: Record<string, number> = { extreme: 5, severe: 4, moderate: 3, minor: 2, info: 1, unknown: 0 };

export function alertLevel(alert: Pick<WeatherAlert, "color" | "severity">): number {
  const colour = alert.color?.trim().toLowerCase();
  if (colour) {
    for (const [names, level] of COLOUR_LEVELS) if (names.includes(colour)) return level;
  }
  return SEVERITY_LEVELS[alert.severity] ?? 0;
}

const STATUS_ORDER: Record<string, number> = { active: 0, test: 1, cancelled: 2, expired: 3 };

// Active first, then tests, cancelled and expired; within each the higher
// level first, then the newest issue.
export function compareAlerts(a: WeatherAlert, b: WeatherAlert): number {
  const status = (STATUS_ORDER[a.status] ?? 4) - (STATUS_ORDER[b.status] ?? 4);
  if (status !== 0) return status;
  const level = alertLevel(b) - alertLevel(a);
  if (level !== 0) return level;
  return (Date.parse(b.issuedAt) || 0) - (Date.parse(a.issuedAt) || 0);
}

export function sortAlerts(alerts: readonly WeatherAlert[]): WeatherAlert[] {
  return [...alerts].sort(compareAlerts);
}
