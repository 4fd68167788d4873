// How weather alerts are ranked: the level of an alert from its colour, else
// its severity, and the order lists show them in.

import { weatherWarningLevel } from "../weather/warning-level";
import type { WeatherAlert } from "../weather/weather-records";

// The level of an alert: its colour word when it names one, else its severity.
const alertLevel = (alert: Pick<WeatherAlert, "color" | "severity">): number => weatherWarningLevel(alert);

const STATUS_ORDER: Record<string, number> = { active: 0, test: 1, cancelled: 2, expired: 3 };

// Active first, then tests, cancelled and expired; within each the higher
// level first, then the newest issue.
function compareAlerts(a: WeatherAlert, b: WeatherAlert): number {
  const status = (STATUS_ORDER[a.status] ?? 4) - (STATUS_ORDER[b.status] ?? 4);
  if (status !== 0) return status;
  const level = alertLevel(b) - alertLevel(a);
  if (level !== 0) return level;
  return (Date.parse(b.issuedAt) || 0) - (Date.parse(a.issuedAt) || 0);
}

export function sortAlerts(alerts: readonly WeatherAlert[]): WeatherAlert[] {
  return [...alerts].sort(compareAlerts);
}
