// The sample the home page shows while the developer previews the overview:
// "populated" (weather, 8 earthquakes, one warning of each kind, an online
// station), "empty" (weather but no events) or "unavailable" (every section
// unavailable), all built at the time given and marked as sample data.

import { translateText } from "@/i18n/text-tables";
import { demoDashboardSnapshot, type DashboardSnapshot } from "@/local-api/dashboard-snapshot";
import type { HazardNotice } from "@/weather/weather-records";
import type { CurrentWeather, DailyForecast, HourlyForecast, WeatherSection } from "@/weather/weather-records";
import type { EewCardModel } from "@/eew/warning-types";
import type { HomeEarthquake, HomePreviewKind, HomeSample } from "./dashboard-providers";

const HOUR_MS = 3_600_000;

function two(value: number): string {
  return String(value).padStart(2, "0");
}

function localDate(ms: number): string {
  const at = new Date(ms);
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

// The sample's shown names are in the page's language at the time it is built.
function sampleSection<Data>(kind: HomePreviewKind, data: Data | null, nowIso: string): WeatherSection<Data> {
  if (kind === "unavailable") {
    return {
      status: "unavailable",
      data: null,
      source: null,
      attribution: "",
      updatedAt: null,
      fetchedAt: nowIso,
      freshness: null,
      error: { code: "UPSTREAM_UNAVAILABLE", message: translateText("home.sourceUnavailable"), retryable: true, traceId: "" },
    };
  }
  const hasData = data !== null && (!Array.isArray(data) || data.length > 0);
  return {
    status: hasData ? "ready" : "empty",
    data: hasData ? data : null,
    source: { id: "developer-preview", name: translateText("preview.sourceName"), kind: "demo", homepageUrl: null, attributionRequired: false },
    attribution: translateText("preview.sourceName"),
    updatedAt: nowIso,
    fetchedAt: nowIso,
    freshness: hasData ? "live" : null,
    error: null,
  };
}

function sampleNotice(hazard: "weather" | "ocean", title: string, nowIso: string): HazardNotice {
  return { id: `preview-${hazard}`, hazard, title, region: translateText("preview.place"), severity: "moderate", issuedAt: nowIso, expiresAt: null, isTest: true };
}

function sampleEarthquakes(nowMs: number): HomeEarthquake[] {
  const place = translateText("preview.place");
  const source = translateText("preview.sourceName");
  return Array.from({ length: 8 }, (_, i) => {
    const originTimeIso = new Date(nowMs - i * HOUR_MS).toISOString();
    return {
      id: `preview-earthquake-${i}`,
      epicenter: place,
      originTime: null,
      originTimeIso,
      magnitude: Math.round((4.8 - i / 10) * 10) / 10,
      depthKm: i === 2 ? null : 20 + 5 * i,
      depthCondition: null,
      intensity: "3",
      intensityScale: "jma",
      latitude: 38.3,
      longitude: 142.4,
      sourceLabels: [source],
    };
  });
}

// The populated sample's EEW card: a forecast of a test event.
function sampleWarning(nowMs: number): EewCardModel {
  const originTimeIso = new Date(nowMs).toISOString();
  return {
    eventId: "overview-preview",
    epicenter: translateText("preview.place"),
    originTime: null,
    originTimeIso,
    magnitude: 5.2,
    depthKm: 30,
    estimatedIntensity: 4,
    estimatedIntensityScale: "jma",
    revision: 3,
    isFinal: false,
    messageMarker: "预",
    cardVariant: "forecast",
  };
}

export function homePreviewSample(kind: HomePreviewKind, nowMs: number): HomeSample {
  const nowIso = new Date(nowMs).toISOString();
  const template = demoDashboardSnapshot();
  const available = kind !== "unavailable";
  const current: CurrentWeather = {
    observedAt: nowIso,
    temperatureC: 24,
    apparentTemperatureC: 24,
    condition: "多云",
    weatherCode: "101",
    humidityPct: 60,
    precipitationMm: 0,
    pressureHpa: 1010,
    visibilityKm: 15,
    windDirectionDeg: 90,
    windDirection: "东风",
    windSpeedKph: 8,
  };
  const daily: DailyForecast[] = Array.from({ length: 4 }, (_, d) => ({
    forecastDate: localDate(nowMs + d * 24 * HOUR_MS),
    temperatureMinC: 18 + d,
    temperatureMaxC: 27 - d,
    precipitationProbabilityPct: 10,
    precipitationMm: 0,
    conditionDay: d % 2 === 0 ? "多云" : "晴",
    weatherCodeDay: d % 2 === 0 ? "101" : "100",
    conditionNight: "多云",
    weatherCodeNight: "151",
  }));
  const hourly: HourlyForecast[] = Array.from({ length: 6 }, (_, h) => ({
    forecastAt: new Date(nowMs + (h + 1) * HOUR_MS).toISOString(),
    temperatureC: 24 - h,
    precipitationProbabilityPct: (5 * h) % 100,
    precipitationMm: 0,
    condition: "多云",
    weatherCode: "101",
    windSpeedKph: 8,
  }));
  const populated = kind === "populated";
  const weather: DashboardSnapshot = {
    ...template,
    generatedAt: nowIso,
    profile: { ...template.profile, displayName: translateText("preview.sourceName") },
    location: { ...template.location, name: translateText("preview.place") },
    currentWeather: sampleSection(kind, available ? current : null, nowIso),
    dailyForecast: sampleSection(kind, available ? daily : null, nowIso),
    hourlyForecast: sampleSection(kind, available ? hourly : null, nowIso),
    weatherWarnings: sampleSection<HazardNotice[]>(kind, populated ? [sampleNotice("weather", translateText("preview.weatherWarning"), nowIso)] : [], nowIso),
  };
  return {
    weather,
    earthquakes: sampleSection<HomeEarthquake[]>(kind, populated ? sampleEarthquakes(nowMs) : [], nowIso),
    oceanWarnings: sampleSection<HazardNotice[]>(kind, populated ? [sampleNotice("ocean", translateText("preview.oceanWarning"), nowIso)] : [], nowIso),
    warning: populated ? sampleWarning(nowMs) : null,
    // Without a station (unavailable) the card shows an unlinked one.
    sensor: {
      id: available ? "anyshake-preview" : "anyshake-unconfigured",
      name: available ? translateText("preview.stationName") : "AnyShake Explorer",
      location: translateText("preview.place"),
      state: populated ? "online" : "offline",
      lastSeenAtMs: populated ? nowMs - 24 : null,
      pgaGal: populated ? 2.4 : null,
      intensity: populated ? 1 : null,
      sampleRateHz: available ? 100 : null,
    },
  };
}
