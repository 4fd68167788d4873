// The QWeather adapter: signed requests go through the weather bridge with
// provider "qweather", the API path and the query; the back end holds the
// credentials and the host. Numbers arrive as text and are read strictly.

import type { WeatherBridge } from "../bridges";
import { sortAlerts } from "../weather-alerts";
import { WeatherProviderError } from "../../weather/weather-provider-error";
import {
  isoTime,
  locationIdOf,
  parseLocationId,
  type CurrentWeather,
  type DailyForecast,
  type DataSourceRef,
  type HourlyForecast,
  type LocationSearchResult,
  type ProviderResult,
  type WarningSeverity,
  type WeatherAlert,
} from "../../weather/weather-records";
import type { WeatherProvider } from "../weather-service";

const QWEATHER_HOMEPAGE = "https://www.qweather.com/";
const POWERED_BY = "天气服务由和风天气驱动";
const SEVERITIES: readonly WarningSeverity[] = ["info", "minor", "moderate", "severe", "extreme"];

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The error of a refused answer, by the HTTP status or the body's `code`.
function qweatherStatusError(code: number): WeatherProviderError {
  if (code === 401 || code === 403) return new WeatherProviderError("AUTH_REQUIRED", "和风天气身份认证失败", false);
  if (code === 402) return new WeatherProviderError("ENTITLEMENT_REQUIRED", "当前和风套餐不包含此数据", false);
  if (code === 404) return new WeatherProviderError("NOT_FOUND", "和风天气未找到该地点", false);
  if (code === 429) return new WeatherProviderError("RATE_LIMITED", "和风天气请求配额受限", true);
  return new WeatherProviderError("UPSTREAM_UNAVAILABLE", "和风天气服务暂时不可用", true);
}

function protocolError(message: string): WeatherProviderError {
  return new WeatherProviderError("PROTOCOL_INCOMPATIBLE", message, false);
}

function qweatherNumber(value: unknown, field: string): number {
  const text = typeof value === "number" ? String(value) : value;
  if (typeof text !== "string" || !/^\s*-?(\d+(\.\d*)?|\.\d+)\s*$/.test(text)) {
    throw protocolError(`和风天气字段 ${field} 不是有效数字`);
  }
  return Number(text);
}

function time(value: unknown, field: string): string {
  const ms = typeof value === "string" && /^\d{4}-\d{2}-\d{2}T/.test(value) ? Date.parse(value) : NaN;
  if (!Number.isFinite(ms)) throw protocolError(`和风天气字段 ${field} 不是有效时间`);
  return isoTime(ms);
}

function text(value: unknown, field: string): string {
  if (typeof value !== "string") throw protocolError(`和风天气字段 ${field} 无效`);
  return value;
}

function optionalText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function list(body: Json, name: string): Json[] {
  const value = body[name];
  if (!Array.isArray(value)) throw protocolError(`和风天气字段 ${name} 无效`);
  return value.map((entry) => {
    if (!isObject(entry)) throw protocolError(`和风天气字段 ${name} 无效`);
    return entry;
  });
}

function referSources(body: Json): string[] {
  const refer = body.refer;
  const sources = isObject(refer) ? refer.sources : undefined;
  return Array.isArray(sources) ? sources.filter((item): item is string => typeof item === "string") : [];
}

function alertAttributions(body: Json): string[] {
  const metadata = body.metadata;
  const items = isObject(metadata) ? metadata.attributions : undefined;
  return Array.isArray(items) ? items.filter((item): item is string => typeof item === "string") : [];
}

async function request(bridge: WeatherBridge, path: string, query: Record<string, string>, signal: AbortSignal): Promise<Json> {
  let body: unknown;
  try {
    const response = await bridge("qweather", path, query, signal);
    if (!response.ok) throw qweatherStatusError(response.status);
    const raw = await response.text();
    try {
      body = JSON.parse(raw);
    } catch {
      throw protocolError("无法读取和风天气数据");
    }
  } catch (error) {
    if (error instanceof WeatherProviderError) throw error;
    if (signal.aborted) throw error;
    const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    const shown = message || "无法连接和风天气服务";
    if (shown.includes("超时")) throw new WeatherProviderError("UPSTREAM_TIMEOUT", shown, true);
    throw new WeatherProviderError("NETWORK_OFFLINE", shown, true);
  }
  if (!isObject(body)) throw protocolError("无法读取和风天气数据");
  if (body.code !== undefined && String(body.code) !== "200") throw qweatherStatusError(Number(body.code));
  return body;
}

function readLocation(entry: Json): LocationSearchResult {
  const latitude = qweatherNumber(entry.lat, "location.lat");
  const longitude = qweatherNumber(entry.lon, "location.lon");
  if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) throw protocolError("和风天气字段 location.lat 不是有效数字");
  const admin2 = optionalText(entry.adm2);
  return {
    location: {
      id: locationIdOf(longitude, latitude),
      name: text(entry.name, "location.name"),
      admin1: optionalText(entry.adm1),
      ...(admin2 ? { admin2 } : {}),
      countryCode: "CN",
      latitude,
      longitude,
      timezone: text(entry.tz, "location.tz"),
    },
    providerLocationId: optionalText(entry.id),
  };
}

function readCurrent(now: Json): CurrentWeather {
  return {
    observedAt: time(now.obsTime, "now.obsTime"),
    temperatureC: qweatherNumber(now.temp, "now.temp"),
    apparentTemperatureC: qweatherNumber(now.feelsLike, "now.feelsLike"),
    condition: text(now.text, "now.text"),
    weatherCode: text(now.icon, "now.icon"),
    humidityPct: qweatherNumber(now.humidity, "now.humidity"),
    precipitationMm: qweatherNumber(now.precip, "now.precip"),
    pressureHpa: qweatherNumber(now.pressure, "now.pressure"),
    visibilityKm: qweatherNumber(now.vis, "now.vis"),
    windDirectionDeg: qweatherNumber(now.wind360, "now.wind360"),
    windDirection: text(now.windDir, "now.windDir"),
    windSpeedKph: qweatherNumber(now.windSpeed, "now.windSpeed"),
  };
}

function readHourly(entry: Json): HourlyForecast {
  return {
    forecastAt: time(entry.fxTime, "hourly.fxTime"),
    temperatureC: qweatherNumber(entry.temp, "hourly.temp"),
    precipitationProbabilityPct: qweatherNumber(entry.pop ?? "0", "hourly.pop"),
    precipitationMm: qweatherNumber(entry.precip, "hourly.precip"),
    condition: text(entry.text, "hourly.text"),
    weatherCode: text(entry.icon, "hourly.icon"),
    windSpeedKph: qweatherNumber(entry.windSpeed, "hourly.windSpeed"),
  };
}

function readDaily(entry: Json): DailyForecast {
  const date = text(entry.fxDate, "daily.fxDate");
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw protocolError("和风天气字段 daily.fxDate 不是有效时间");
  return {
    forecastDate: date,
    temperatureMinC: qweatherNumber(entry.tempMin, "daily.tempMin"),
    temperatureMaxC: qweatherNumber(entry.tempMax, "daily.tempMax"),
    precipitationProbabilityPct: null,
    precipitationMm: qweatherNumber(entry.precip, "daily.precip"),
    conditionDay: text(entry.textDay, "daily.textDay"),
    weatherCodeDay: text(entry.iconDay, "daily.iconDay"),
    conditionNight: text(entry.textNight, "daily.textNight"),
    weatherCodeNight: text(entry.iconNight, "daily.iconNight"),
  };
}

interface QWeatherOptions {
  bridge: WeatherBridge;
  now: () => number;
}

export function createQWeatherProvider(options: QWeatherOptions): WeatherProvider {
  const source: DataSourceRef = {
    id: "qweather",
    name: "和风天气",
    kind: "qweather",
    homepageUrl: QWEATHER_HOMEPAGE,
    attributionRequired: true,
  };

  function point(locationId: string): { longitude: number; latitude: number } {
    const parsed = parseLocationId(locationId);
    if (!parsed) throw new WeatherProviderError("NOT_FOUND", `无效的地点标识 ${locationId}`, false);
    return parsed;
  }

  const located = (locationId: string) => {
    const p = point(locationId);
    return `${p.longitude},${p.latitude}`;
  };

  const result = <Data>(data: Data, updatedAt: string | null, sources: string[]): ProviderResult<Data> => ({
    data,
    attribution: [POWERED_BY, ...sources],
    updatedAt,
  });

  return {
    id: "qweather",
    displayName: "和风天气",
    source,
    statusAttribution: [POWERED_BY, QWEATHER_HOMEPAGE],

    async searchLocations(query, signal) {
      const body = await request(options.bridge, "/geo/v2/city/lookup", { location: query.trim(), range: "cn", number: "20", lang: "zh" }, signal);
      const entries = body.location === undefined ? [] : list(body, "location");
      const now = isoTime(options.now());
      const results: LocationSearchResult[] = entries.map(readLocation);
      return result(results, now, referSources(body));
    },

    async getCurrent(locationId, signal) {
      const body = await request(options.bridge, "/v7/weather/now", { location: located(locationId), lang: "zh", unit: "m" }, signal);
      const now = body.now;
      if (!isObject(now)) throw protocolError("和风天气字段 now 无效");
      const current = readCurrent(now);
      return result(current, time(body.updateTime, "updateTime"), referSources(body));
    },

    async getHourly(locationId, hours, signal) {
      const span = hours === 72 ? 72 : 24;
      const body = await request(options.bridge, `/v7/weather/${span}h`, { location: located(locationId), lang: "zh", unit: "m" }, signal);
      const items = list(body, "hourly").map(readHourly);
      return result(items, body.updateTime === undefined ? null : time(body.updateTime, "updateTime"), referSources(body));
    },

    async getDaily(locationId, signal) {
      const body = await request(options.bridge, "/v7/weather/7d", { location: located(locationId), lang: "zh", unit: "m" }, signal);
      const days = list(body, "daily").map(readDaily);
      return result(days, body.updateTime === undefined ? null : time(body.updateTime, "updateTime"), referSources(body));
    },

    async getAlerts(locationId, signal) {
      const p = point(locationId);
      const body = await request(options.bridge, `/weatheralert/v1/current/${p.latitude}/${p.longitude}`, { localTime: "false", lang: "zh" }, signal);
      const now = options.now();
      const entries = body.alerts === undefined ? [] : list(body, "alerts");
      const alerts = sortAlerts(entries.map((entry) => readAlert(entry, now)));
      return result(alerts, alerts[0]?.issuedAt ?? isoTime(now), alertAttributions(body));
    },
  };
}

function codeOf(value: unknown): string | null {
  return isObject(value) && typeof value.code === "string" ? value.code : null;
}

export function readAlert(entry: Json, now: number): WeatherAlert {
  const messageType = codeOf(entry.messageType);
  const expiresAt = entry.expireTime == null ? null : time(entry.expireTime, "alerts.expireTime");
  const status =
    messageType === "cancel"
      ? "cancelled"
      : messageType === "test"
        ? "test"
        : expiresAt !== null && Date.parse(expiresAt) < now
          ? "expired"
          : "active";
  const severityText = typeof entry.severity === "string" ? entry.severity.toLowerCase() : "";
  const severity = (SEVERITIES as readonly string[]).includes(severityText) ? (severityText as WarningSeverity) : "unknown";
  const eventType = isObject(entry.eventType) ? entry.eventType : {};
  const eventName = typeof eventType.name === "string" ? eventType.name : "";
  const senderName = optionalText(entry.senderName);
  return {
    id: text(entry.id, "alerts.id"),
    senderName,
    issuedAt: time(entry.issuedTime, "alerts.issuedTime"),
    effectiveAt: entry.effectiveTime == null ? null : time(entry.effectiveTime, "alerts.effectiveTime"),
    expiresAt,
    status,
    severity,
    eventCode: typeof eventType.code === "string" ? eventType.code : "",
    eventName,
    headline: text(entry.headline, "alerts.headline"),
    description: typeof entry.description === "string" ? entry.description : "",
    instruction: optionalText(entry.instruction),
    region: senderName ?? eventName,
    color: codeOf(entry.color),
    isTest: messageType === "test",
  };
}
