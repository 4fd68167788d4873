// The weather client of the pages: the weather API (answered in the page on
// the desktop, by the maker's service in Web Preview) turned into sections
// that always arrive — a failed request becomes an unavailable section, so
// one failing part never blanks the page. All requests belong to the
// cancellation group "weather"; an abort rejects.

import { isDesktopApp } from "@/platform/bridge";
import { cancellableLocalFetch } from "@/local-api/local-fetch";
import { translateText } from "@/i18n/text-tables";
import { sortAlerts } from "@/local-api/weather-alerts";
import { isAbortError } from "@/weather/weather-provider-error";
import type {
  ApiErrorCode,
  CurrentWeather,
  DailyForecast,
  HourlyForecast,
  LocationSearchResponse,
  WeatherAlert,
  WeatherSection,
  WeatherSourceStatus,
} from "@/weather/weather-records";
import { isoTime } from "@/weather/weather-records";
import { networkNow } from "@/platform/network-clock";
import { makerApiBaseUrl } from "@/platform/service-config";
import { getWeatherPreferences, saveWeatherPreferences } from "@/preferences/app-preferences";
import type { WeatherPreferences } from "@/preferences/weather-preferences";
import { failureMessage } from "@/platform/transfer-failure";

export const WEATHER_GROUP = "weather";
const INCOMPLETE_SECTION = "天气接口返回的数据不完整";

class QuorvelApiError extends Error {
  readonly status: number;
  readonly payload: unknown;

  constructor(status: number, payload: unknown) {
    const message = (payload as { error?: { message?: unknown } } | null)?.error?.message;
    super(typeof message === "string" && message !== "" ? message : `Quorvel API request failed (${status})`);
    this.name = "QuorvelApiError";
    this.status = status;
    this.payload = payload;
  }
}

export interface WeatherPageData {
  current: WeatherSection<CurrentWeather>;
  hourly: WeatherSection<HourlyForecast[]>;
  daily: WeatherSection<DailyForecast[]>;
  alerts: WeatherSection<WeatherAlert[]>;
  sourceStatus: WeatherSourceStatus;
}

const groupFetch = cancellableLocalFetch(WEATHER_GROUP);

export async function apiJson<T>(path: string, init?: RequestInit): Promise<T> {
  const response = await groupFetch(`${makerApiBaseUrl()}${path}`, init);
  const text = await response.text();
  let payload: unknown = null;
  try {
    payload = text === "" ? null : JSON.parse(text);
  } catch {
    payload = null;
  }
  if (!response.ok) throw new QuorvelApiError(response.status, payload);
  return payload as T;
}

function unavailable<Data>(code: ApiErrorCode, message: string, retryable: boolean, traceId: string): WeatherSection<Data> {
  return {
    status: "unavailable",
    data: null,
    source: null,
    attribution: "",
    updatedAt: null,
    fetchedAt: isoTime(networkNow()),
    freshness: null,
    error: { code, message, retryable, traceId },
  };
}

function failedSection<Data>(error: unknown): WeatherSection<Data> {
  const detail = error instanceof QuorvelApiError ? (error.payload as { error?: Record<string, unknown> } | null)?.error : undefined;
  const code = typeof detail?.code === "string" ? (detail.code as ApiErrorCode) : "UPSTREAM_UNAVAILABLE";
  const message = failureMessage(error, translateText("weather.dataUnavailable"));
  const retryable = typeof detail?.retryable === "boolean" ? detail.retryable : code !== "PROTOCOL_INCOMPATIBLE";
  const traceId = typeof detail?.traceId === "string" ? detail.traceId : "desktop";
  return unavailable<Data>(code, message, retryable, traceId);
}

async function section<Data>(path: string): Promise<WeatherSection<Data>> {
  try {
    const answer = await apiJson<{ section?: WeatherSection<Data> }>(path);
    const value = answer?.section;
    if (typeof value !== "object" || value === null || !("data" in value)) {
      return unavailable<Data>("PROTOCOL_INCOMPATIBLE", INCOMPLETE_SECTION, false, "desktop");
    }
    return value;
  } catch (error) {
    if (isAbortError(error)) throw error;
    return failedSection<Data>(error);
  }
}

const UNKNOWN_SOURCE: WeatherSourceStatus = {
  providerId: "unknown",
  displayName: "天气数据源",
  status: "unavailable",
  lastSuccessAt: null,
  cacheStatus: "empty",
  attribution: [],
  message: "无法读取数据源状态",
};

async function sourceStatus(): Promise<WeatherSourceStatus> {
  try {
    return await apiJson<WeatherSourceStatus>("/v1/weather/source-status");
  } catch (error) {
    if (isAbortError(error)) throw error;
    return { ...UNKNOWN_SOURCE, attribution: [] };
  }
}

const at = (locationId: string) => `locationId=${encodeURIComponent(locationId)}`;

export async function loadAlerts(locationId: string): Promise<WeatherSection<WeatherAlert[]>> {
  const alerts = await section<WeatherAlert[]>(`/v1/weather/alerts?${at(locationId)}`);
  return alerts.data ? { ...alerts, data: sortAlerts(alerts.data) } : alerts;
}

export async function loadWeatherPage(locationId: string, preferences: WeatherPreferences): Promise<WeatherPageData> {
  const [current, hourly, daily, alerts, status] = await Promise.all([
    section<CurrentWeather>(`/v1/weather/current?${at(locationId)}`),
    section<HourlyForecast[]>(`/v1/weather/hourly?${at(locationId)}&hours=${preferences.hourlyForecastHours}`),
    section<DailyForecast[]>(`/v1/weather/daily?${at(locationId)}`),
    loadAlerts(locationId),
    sourceStatus(),
  ]);
  return { current, hourly, daily, alerts, sourceStatus: status };
}

export function searchLocations(query: string): Promise<LocationSearchResponse> {
  return apiJson<LocationSearchResponse>(`/v1/locations/search?q=${encodeURIComponent(query)}`);
}

let previewPush: Promise<unknown> = Promise.resolve();

// Desktop: the app preferences. Web Preview: the local ones, each read also
// pushed to the API (one push after another, failures ignored).
export async function getPreferences(): Promise<WeatherPreferences> {
  const local = await getWeatherPreferences();
  if (!isDesktopApp()) {
    previewPush = previewPush
      .then(() => apiJson("/v1/preferences/weather", { method: "PUT", headers: { "content-type": "application/json" }, body: JSON.stringify(local) }))
      .catch(() => {});
  }
  return local;
}

export function updatePreferences(preferences: WeatherPreferences, chosen: boolean): Promise<WeatherPreferences> {
  return saveWeatherPreferences(preferences, chosen);
}
