// The Open-Meteo adapter: keyless forecasts and place search, reached through
// the weather bridge with provider "open-meteo" and the full request address.
// One forecast call per location serves current, hourly and daily answers; it
// is kept 10 minutes for at most 20 locations, and concurrent asks share it.
// Open-Meteo has no official alerts.

import type { WeatherBridge } from "../bridges";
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
  type WeatherAlert,
} from "../../weather/weather-records";
import type { WeatherProvider } from "../weather-service";
import { windDirectionName, wmoCondition } from "./wmo-codes";
import { timedSignal } from "@/platform/bounded-fetch";

const OPEN_METEO_HOMEPAGE = "https://open-meteo.com/";
const OPEN_METEO_NO_ALERTS = "Open-Meteo 不提供官方气象预警；可配置和风天气获取预警";
const OPEN_METEO_TIME_LIMIT_MS = 10_000;
const FORECAST_KEEP_MS = 10 * 60_000;
const FORECAST_LOCATIONS = 20;

const UNREADABLE = "无法读取 Open-Meteo 天气数据";
const ATTRIBUTION = ["Open-Meteo · 天气模型数据", OPEN_METEO_HOMEPAGE, "CC BY 4.0"];

const CURRENT_FIELDS =
  "temperature_2m,apparent_temperature,relative_humidity_2m,precipitation,pressure_msl,visibility,wind_direction_10m,wind_speed_10m,weather_code,is_day";
const HOURLY_FIELDS = "temperature_2m,precipitation_probability,precipitation,wind_speed_10m,weather_code,is_day";
const DAILY_FIELDS = "temperature_2m_min,temperature_2m_max,precipitation_probability_max,precipitation_sum,weather_code";

type Json = Record<string, unknown>;

function fieldError(field: string): WeatherProviderError {
  return new WeatherProviderError("PROTOCOL_INCOMPATIBLE", `Open-Meteo 数据字段无效：${field}`, false);
}

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function numberIn(value: unknown, field: string, min = -Infinity, max = Infinity): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value < min || value > max) throw fieldError(field);
  return value;
}

function objectField(body: Json, field: string): Json {
  const value = body[field];
  if (!isObject(value)) throw fieldError(field);
  return value;
}

function arrayField(block: Json, name: string, field: string, length?: number): unknown[] {
  const value = block[name];
  if (!Array.isArray(value) || (length !== undefined && value.length !== length)) throw fieldError(field);
  return value;
}

const MAX_UNIX_SECONDS = 8.64e10;

function unixTime(value: unknown, field: string): number {
  return numberIn(value, field, 0, MAX_UNIX_SECONDS) * 1000;
}

interface OpenMeteoOptions {
  bridge: WeatherBridge;
  forecastOrigin: string;
  geocodingOrigin: string;
  now: () => number;
  timeLimitMs?: number;
}

interface KeptForecast {
  at: number;
  body: Promise<Json>;
}

export function createOpenMeteoProvider(options: OpenMeteoOptions): WeatherProvider {
  const source: DataSourceRef = {
    id: "open-meteo",
    name: "Open-Meteo",
    kind: "open-meteo",
    homepageUrl: OPEN_METEO_HOMEPAGE,
    attributionRequired: true,
  };
  const limit = options.timeLimitMs ?? OPEN_METEO_TIME_LIMIT_MS;
  const forecasts = new Map<string, KeptForecast>();

  async function request(address: string, query: Record<string, string>, signal: AbortSignal): Promise<Json> {
    if (signal.aborted) throw signal.reason;
    const timed = timedSignal(limit, signal);
    let text: string;
    try {
      const response = await options.bridge("open-meteo", address, query, timed.signal);
      if (!response.ok) {
        if (response.status === 429) throw new WeatherProviderError("RATE_LIMITED", "Open-Meteo 请求频率受限，请稍后重试", true);
        throw new WeatherProviderError("UPSTREAM_UNAVAILABLE", "Open-Meteo 暂时不可用", true);
      }
      text = await response.text();
    } catch (error) {
      if (error instanceof WeatherProviderError) throw error;
      if (timed.timedOut()) throw new WeatherProviderError("UPSTREAM_TIMEOUT", "Open-Meteo 请求超时", true);
      if (signal.aborted) throw error;
      throw new WeatherProviderError("NETWORK_OFFLINE", UNREADABLE, true);
    } finally {
      timed.done();
    }
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      throw new WeatherProviderError("PROTOCOL_INCOMPATIBLE", UNREADABLE, false);
    }
    if (!isObject(body) || "error" in body) throw new WeatherProviderError("PROTOCOL_INCOMPATIBLE", UNREADABLE, false);
    return body;
  }

  function coordinates(locationId: string): { longitude: number; latitude: number } {
    const point = parseLocationId(locationId);
    if (!point) throw new WeatherProviderError("NOT_FOUND", "天气地点缺少有效经纬度", false);
    return point;
  }

  function forecast(locationId: string, signal: AbortSignal): Promise<Json> {
    const point = coordinates(locationId);
    const now = options.now();
    for (const [key, kept] of forecasts) if (kept.at + FORECAST_KEEP_MS <= now) forecasts.delete(key);
    const kept = forecasts.get(locationId);
    if (kept) return kept.body;
    const body = request(
      `${options.forecastOrigin}/v1/forecast`,
      {
        latitude: String(point.latitude),
        longitude: String(point.longitude),
        timezone: "auto",
        timeformat: "unixtime",
        forecast_days: "7",
        temperature_unit: "celsius",
        wind_speed_unit: "kmh",
        precipitation_unit: "mm",
        current: CURRENT_FIELDS,
        hourly: HOURLY_FIELDS,
        daily: DAILY_FIELDS,
      },
      signal,
    );
    forecasts.set(locationId, { at: now, body });
    while (forecasts.size > FORECAST_LOCATIONS) forecasts.delete(forecasts.keys().next().value as string);
    body.catch(() => {
      if (forecasts.get(locationId)?.body === body) forecasts.delete(locationId);
    });
    return body;
  }

  const result = <Data>(data: Data, updatedAt: string | null, attribution = ATTRIBUTION): ProviderResult<Data> => ({
    data,
    attribution: [...attribution],
    updatedAt,
  });

  return {
    id: "open-meteo",
    displayName: "Open-Meteo",
    source,
    statusAttribution: ["Open-Meteo", OPEN_METEO_HOMEPAGE, "天气模型数据 · CC BY 4.0"],
    alertsUnavailableReason: OPEN_METEO_NO_ALERTS,

    async getCurrent(locationId, signal) {
      const current = readCurrent(objectField(await forecast(locationId, signal), "current"));
      return result(current, current.observedAt);
    },

    async getHourly(locationId, hours, signal) {
      const items = readHourly(objectField(await forecast(locationId, signal), "hourly"), hours, options.now());
      return result(items, null);
    },

    async getDaily(locationId, signal) {
      return result(readDaily(await forecast(locationId, signal)), null);
    },

    async getAlerts(): Promise<ProviderResult<WeatherAlert[]>> {
      throw new WeatherProviderError("ENTITLEMENT_REQUIRED", OPEN_METEO_NO_ALERTS, false);
    },

    async searchLocations(query, signal) {
      const body = await request(
        `${options.geocodingOrigin}/v1/search`,
        { name: query.trim(), count: "20", language: "zh", format: "json" },
        signal,
      );
      return result(readSearch(body), null, [...ATTRIBUTION, "GeoNames"]);
    },
  };
}

function readCurrent(current: Json): CurrentWeather {
  const observedAt = isoTime(unixTime(current.time, "current.time"));
  const code = numberIn(current.weather_code, "current.weather_code");
  const isDay = numberIn(current.is_day, "current.is_day", 0, 1);
  const { condition, icon } = wmoCondition(code, isDay !== 0);
  const windDirectionDeg = numberIn(current.wind_direction_10m, "current.wind_direction_10m", 0, 360);
  return {
    observedAt,
    temperatureC: numberIn(current.temperature_2m, "current.temperature_2m", -100, 70),
    apparentTemperatureC: numberIn(current.apparent_temperature, "current.apparent_temperature", -100, 80),
    condition,
    weatherCode: icon,
    humidityPct: numberIn(current.relative_humidity_2m, "current.relative_humidity_2m", 0, 100),
    precipitationMm: numberIn(current.precipitation, "current.precipitation", 0),
    pressureHpa: numberIn(current.pressure_msl, "current.pressure_msl", 800, 1200),
    visibilityKm: numberIn(current.visibility, "current.visibility", 0) / 1000,
    windDirectionDeg,
    windDirection: windDirectionName(windDirectionDeg),
    windSpeedKph: numberIn(current.wind_speed_10m, "current.wind_speed_10m", 0),
  };
}

const HOUR_MS = 3_600_000;

export function readHourly(hourly: Json, hours: number, now: number): HourlyForecast[] {
  const times = arrayField(hourly, "time", "hourly.time");
  const column = (name: string) => arrayField(hourly, name, `hourly.${name}`, times.length);
  const temperature = column("temperature_2m");
  const probability = column("precipitation_probability");
  const precipitation = column("precipitation");
  const wind = column("wind_speed_10m");
  const codes = column("weather_code");
  const day = column("is_day");
  const items: HourlyForecast[] = [];
  for (let i = 0; i < times.length && items.length < hours; i += 1) {
    const at = unixTime(times[i], "hourly.time");
    // The hour under way still counts; hours already over are skipped.
    if (at + HOUR_MS <= now) continue;
    const { condition, icon } = wmoCondition(numberIn(codes[i], "hourly.weather_code"), numberIn(day[i], "hourly.is_day", 0, 1) !== 0);
    items.push({
      forecastAt: isoTime(at),
      temperatureC: numberIn(temperature[i], "hourly.temperature_2m", -100, 70),
      precipitationProbabilityPct: numberIn(probability[i], "hourly.precipitation_probability", 0, 100),
      precipitationMm: numberIn(precipitation[i], "hourly.precipitation", 0),
      condition,
      weatherCode: icon,
      windSpeedKph: numberIn(wind[i], "hourly.wind_speed_10m", 0),
    });
  }
  if (items.length < hours) throw fieldError("hourly.time");
  return items;
}

function readDaily(body: Json): DailyForecast[] {
  const offsetSeconds = numberIn(body.utc_offset_seconds, "utc_offset_seconds", -86_400, 86_400);
  const daily = objectField(body, "daily");
  const times = arrayField(daily, "time", "daily.time");
  const column = (name: string) => arrayField(daily, name, `daily.${name}`, times.length);
  const minimum = column("temperature_2m_min");
  const maximum = column("temperature_2m_max");
  const probability = column("precipitation_probability_max");
  const precipitation = column("precipitation_sum");
  const codes = column("weather_code");
  return times.map((time, i) => {
    const local = unixTime(time, "daily.time") + offsetSeconds * 1000;
    const code = numberIn(codes[i], "daily.weather_code");
    const dayPart = wmoCondition(code, true);
    const nightPart = wmoCondition(code, false);
    return {
      forecastDate: new Date(local).toISOString().slice(0, 10),
      temperatureMinC: numberIn(minimum[i], "daily.temperature_2m_min", -100, 70),
      temperatureMaxC: numberIn(maximum[i], "daily.temperature_2m_max", -100, 70),
      precipitationProbabilityPct: numberIn(probability[i], "daily.precipitation_probability_max", 0, 100),
      precipitationMm: numberIn(precipitation[i], "daily.precipitation_sum", 0),
      conditionDay: dayPart.condition,
      weatherCodeDay: dayPart.icon,
      conditionNight: nightPart.condition,
      weatherCodeNight: nightPart.icon,
    };
  });
}

function isTimeZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat("en", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

function optionalAdmin(entry: Json, name: string, field: string): string | undefined {
  const value = entry[name];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string" || value === "") throw fieldError(field);
  return value;
}

function readSearch(body: Json): LocationSearchResult[] {
  if (body.results === undefined) return [];
  const results = arrayField(body, "results", "results");
  return results.map((entry) => {
    if (!isObject(entry)) throw fieldError("results");
    const latitude = numberIn(entry.latitude, "results.latitude", -90, 90);
    const longitude = numberIn(entry.longitude, "results.longitude", -180, 180);
    const countryCode = entry.country_code;
    if (typeof countryCode !== "string" || !/^[A-Z]{2}$/.test(countryCode)) throw fieldError("results.country_code");
    const timezone = entry.timezone;
    if (typeof timezone !== "string" || !isTimeZone(timezone)) throw fieldError("results.timezone");
    const name = entry.name;
    if (typeof name !== "string" || name.trim() === "") throw fieldError("results.name");
    const admin1 = entry.admin1;
    if (admin1 !== undefined && admin1 !== null && typeof admin1 !== "string") throw fieldError("results.admin1");
    const admins: Record<string, string> = {};
    for (const level of ["admin2", "admin3", "admin4"]) {
      const value = optionalAdmin(entry, level, `results.${level}`);
      if (value !== undefined) admins[level] = value;
    }
    const id = numberIn(entry.id, "results.id", 0);
    return {
      location: {
        id: locationIdOf(longitude, latitude),
        name,
        admin1: typeof admin1 === "string" ? admin1 : null,
        ...admins,
        countryCode,
        latitude,
        longitude,
        timezone,
      },
      providerLocationId: String(id),
    };
  });
}
