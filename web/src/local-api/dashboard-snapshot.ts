// The dashboard snapshot the home page reads, and the built-in demo snapshot
// (Beijing, fixed sample data) that is the template of every remote snapshot
// and the home page's value before its first load.

import type { HazardNotice, LocationRef, WeatherAlert, WeatherSection, CurrentWeather, DailyForecast, HourlyForecast } from "../weather/weather-records";

export interface DashboardSnapshot {
  schemaVersion: "1.0.0";
  generatedAt: string;
  dataMode: "mock" | "remote";
  profile: { id: string; displayName: string; avatarAsset: string | null };
  location: LocationRef;
  currentWeather: WeatherSection<CurrentWeather>;
  hourlyForecast: WeatherSection<HourlyForecast[]>;
  dailyForecast: WeatherSection<DailyForecast[]>;
  weatherWarnings: WeatherSection<HazardNotice[]>;
  oceanWarnings: WeatherSection<HazardNotice[]>;
  earthquakeWarning: WeatherSection<unknown>;
  earthquakes: WeatherSection<unknown[]>;
  sensorStatus: WeatherSection<unknown>;
}

const DEMO_SOURCE = {
  id: "quorvel-demo",
  name: "雀维天气演示天气源",
  kind: "demo",
  homepageUrl: null,
  attributionRequired: false,
} as const;

const DEMO_ATTRIBUTION = "演示数据，不代表实时天气或灾害信息";
const DEMO_TIME = "2026-01-01T00:00:00Z";

function demoSection<Data>(data: Data | null, status: WeatherSection<Data>["status"] = "ready"): WeatherSection<Data> {
  return {
    status,
    data,
    source: { ...DEMO_SOURCE },
    attribution: DEMO_ATTRIBUTION,
    updatedAt: DEMO_TIME,
    fetchedAt: DEMO_TIME,
    freshness: status === "ready" ? "cached" : null,
    error: null,
  };
}

const BEIJING: LocationRef = {
  id: "geo:116.41,39.9",
  name: "北京市",
  admin1: "北京市",
  countryCode: "CN",
  latitude: 39.9042,
  longitude: 116.4074,
  timezone: "Asia/Shanghai",
};

export function demoDashboardSnapshot(): DashboardSnapshot {
  const hours: HourlyForecast[] = Array.from({ length: 24 }, (_, i) => ({
    forecastAt: new Date(Date.parse(DEMO_TIME) + i * 3_600_000).toISOString().replace(".000Z", "Z"),
    temperatureC: 2 + Math.round(4 * Math.sin((i / 24) * Math.PI)),
    precipitationProbabilityPct: 10,
    precipitationMm: 0,
    condition: "晴",
    weatherCode: "100",
    windSpeedKph: 9,
  }));
  const days: DailyForecast[] = Array.from({ length: 7 }, (_, i) => ({
    forecastDate: `2026-01-0${i + 1}`,
    temperatureMinC: -6 + i,
    temperatureMaxC: 4 + i,
    precipitationProbabilityPct: 10,
    precipitationMm: 0,
    conditionDay: "晴",
    weatherCodeDay: "100",
    conditionNight: "晴",
    weatherCodeNight: "150",
  }));
  return {
    schemaVersion: "1.0.0",
    generatedAt: DEMO_TIME,
    dataMode: "mock",
    profile: { id: "demo", displayName: "雀维用户", avatarAsset: null },
    location: { ...BEIJING },
    currentWeather: demoSection<CurrentWeather>({
      observedAt: DEMO_TIME,
      temperatureC: 3,
      apparentTemperatureC: 0,
      condition: "晴",
      weatherCode: "100",
      humidityPct: 35,
      precipitationMm: 0,
      pressureHpa: 1024,
      visibilityKm: 20,
      windDirectionDeg: 315,
      windDirection: "西北风",
      windSpeedKph: 9,
    }),
    hourlyForecast: demoSection(hours),
    dailyForecast: demoSection(days),
    weatherWarnings: demoSection<HazardNotice[]>([]),
    oceanWarnings: demoSection<HazardNotice[]>([]),
    earthquakeWarning: demoSection<unknown>(null, "empty"),
    earthquakes: demoSection<unknown[]>([]),
    sensorStatus: demoSection<unknown>(null, "empty"),
  };
}

// The snapshot before anything was loaded: the place and profile of the demo,
// every section without data and "unavailable".
export function unloadedDashboardSnapshot(): DashboardSnapshot {
  const demo = demoDashboardSnapshot();
  const unavailable = <Data>(): WeatherSection<Data> => ({
    status: "unavailable",
    data: null,
    source: null,
    attribution: "",
    updatedAt: null,
    fetchedAt: DEMO_TIME,
    freshness: null,
    error: null,
  });
  return {
    ...demo,
    currentWeather: unavailable(),
    hourlyForecast: unavailable(),
    dailyForecast: unavailable(),
    weatherWarnings: unavailable(),
    oceanWarnings: unavailable(),
    earthquakeWarning: unavailable(),
    earthquakes: unavailable(),
    sensorStatus: unavailable(),
  };
}

export function hazardNoticeOf(alert: WeatherAlert): HazardNotice {
  return {
    id: alert.id,
    hazard: "weather",
    title: alert.headline,
    region: alert.region,
    severity: alert.severity,
    issuedAt: alert.issuedAt,
    expiresAt: alert.expiresAt,
    isTest: alert.isTest,
  };
}
