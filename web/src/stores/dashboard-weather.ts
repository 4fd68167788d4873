// The weather part of the dashboard store: the home page's snapshot of the
// default saved place ("/v1/dashboard"), and the five-minute refresh of its
// weather warnings while the data mode is live.

import { ref, shallowRef } from "vue";
import { hazardNoticeOf, unloadedDashboardSnapshot, type DashboardSnapshot } from "@/local-api/dashboard-snapshot";
import { isAbortError } from "@/weather/weather-provider-error";
import { getWeatherPreferences } from "@/preferences/app-preferences";
import { DEFAULT_WEATHER_LOCATION_ID } from "@/preferences/weather-preferences";
import { apiJson, loadAlerts } from "@/local-api/weather-client";
import { failureMessage } from "@/platform/transfer-failure";
import { createPoller } from "@/platform/poller";

export const DASHBOARD_LOAD_FAILED = "仪表盘加载失败";
const WEATHER_WARNING_REFRESH_MS = 5 * 60_000;

function isSnapshot(value: unknown): value is DashboardSnapshot {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return ["profile", "location", "currentWeather", "hourlyForecast", "dailyForecast", "weatherWarnings", "oceanWarnings"].every(
    (key) => typeof record[key] === "object" && record[key] !== null,
  );
}

export function useDashboardWeather() {
  const snapshot = shallowRef<DashboardSnapshot>(unloadedDashboardSnapshot());
  const weatherError = ref<string | null>(null);
  let round = 0;
  const warningRefresh = createPoller(() => void refreshWeatherWarnings(), { intervalMs: WEATHER_WARNING_REFRESH_MS, pauseWhenHidden: false, startAtOnce: false });

  // Resolves false when the snapshot could not be loaded (the error is shown);
  // a load overtaken by a newer one, or aborted, is no failure of its own.
  async function loadLocation(locationId: string): Promise<boolean> {
    const mine = ++round;
    try {
      const next = await apiJson<DashboardSnapshot | null>(`/v1/dashboard?locationId=${encodeURIComponent(locationId)}`);
      if (mine !== round) return true;
      // An empty answer (no content) is no snapshot: the last one stays, with the failure.
      if (!isSnapshot(next)) throw new Error(DASHBOARD_LOAD_FAILED);
      snapshot.value = next;
      weatherError.value = null;
      return true;
    } catch (error) {
      if (mine !== round || isAbortError(error)) return true;
      weatherError.value = failureMessage(error, DASHBOARD_LOAD_FAILED);
      return false;
    }
  }

  async function defaultLocationId(): Promise<string> {
    const preferences = await getWeatherPreferences();
    const saved = preferences.savedLocations;
    return (saved.find((entry) => entry.isDefault) ?? saved[0])?.location.id ?? DEFAULT_WEATHER_LOCATION_ID;
  }

  async function loadWeather(): Promise<boolean> {
    return loadLocation(await defaultLocationId());
  }

  async function refreshWeatherWarnings(): Promise<void> {
    const locationId = snapshot.value.location.id;
    try {
      const alerts = await loadAlerts(locationId);
      if (snapshot.value.location.id !== locationId) return;
      snapshot.value = { ...snapshot.value, weatherWarnings: { ...alerts, data: alerts.data ? alerts.data.map(hazardNoticeOf) : null } };
    } catch {
      // The next round tries again.
    }
  }

  function startWeatherWarningMonitoring(mode: "remote" | "mock" = "remote"): void {
    if (warningRefresh.running || mode !== "remote") return;
    warningRefresh.start();
  }

  function stopWeatherWarningMonitoring(): void {
    warningRefresh.stop();
  }

  return { snapshot, weatherError, loadLocation, loadWeather, refreshWeatherWarnings, startWeatherWarningMonitoring, stopWeatherWarningMonitoring };
}
