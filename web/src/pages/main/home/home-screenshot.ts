// The home page as screenshot mode composes it: the populated sample with
// real-looking place names and no test marks, with every live part that has
// data put in its place, every section "ready" and no source or demo marks.
// The own station shows the live one when it is online with a valid reading;
// otherwise a station whose values follow the shown EEW's estimate.

import { translateText, type TextKey } from "@/i18n/text-tables";
import type { DashboardSnapshot } from "@/local-api/dashboard-snapshot";
import type { HazardNotice } from "@/weather/weather-records";
import type { WeatherSection } from "@/weather/weather-records";
import type { EewCardModel } from "@/eew/warning-types";
import type { HomeSensor } from "../../../stores/dashboard-providers";
import type { EarthquakeSection, HomeSample, NoticeSection } from "../../../stores/dashboard-providers";
import { homePreviewSample } from "../../../stores/home-preview-sample";

// What the page has live when screenshot mode composes.
export interface LiveHome {
  weather: DashboardSnapshot;
  earthquakes: EarthquakeSection;
  oceanWarnings: NoticeSection;
  sensor: HomeSensor;
  warning: EewCardModel | null;
}

const SHOT_PLACES: readonly TextKey[] = [
  "preview.shotPlace0",
  "preview.shotPlace1",
  "preview.shotPlace2",
  "preview.shotPlace3",
  "preview.shotPlace4",
  "preview.shotPlace5",
  "preview.shotPlace6",
  "preview.shotPlace7",
];

// Typical peak ground acceleration (gal) for each whole step of the shown intensity.
const PGA_BY_STEP = [0.08, 0.8, 3.2, 9.6, 32, 85, 160] as const;

function intensityNumber(value: string | number | null | undefined): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const parsed = Number.parseFloat(value);
  return Number.isFinite(parsed) ? parsed : null;
}

// The station reading a warning of this estimate would show at a typical site.
export function estimatedStationValues(warning: EewCardModel | null): { pgaGal: number; maxPgaGal: number; intensity: number } {
  const estimate = intensityNumber(warning?.estimatedIntensity);
  const a = estimate === null ? 0 : Math.min(6, Math.max(0, estimate - 1.8));
  const pgaGal = PGA_BY_STEP[Math.floor(a)]!;
  return { pgaGal, maxPgaGal: Math.round(pgaGal * 1.25 * 100) / 100, intensity: Math.round(a * 10) / 10 };
}

function shown<Data>(section: WeatherSection<Data>): WeatherSection<Data> {
  return { ...section, status: "ready", source: null, attribution: "", freshness: section.freshness ?? "live", error: null };
}

function hasData<Data>(section: WeatherSection<Data>): boolean {
  const data = section.data;
  return section.status !== "unavailable" && data !== null && (!Array.isArray(data) || data.length > 0);
}

const untested = (notices: HazardNotice[] | null) => (notices ?? []).map((notice) => ({ ...notice, isTest: false }));

function validReading(sensor: HomeSensor): boolean {
  return typeof sensor.pgaGal === "number" && Number.isFinite(sensor.pgaGal) && typeof sensor.intensity === "number" && Number.isFinite(sensor.intensity);
}

function composedSensor(live: HomeSensor, warning: EewCardModel | null, base: HomeSensor, nowMs: number): HomeSensor {
  if (live.state === "online" && validReading(live)) return live;
  const values = estimatedStationValues(warning);
  if (live.state === "online") return { ...live, ...values, name: translateText("preview.shotStation"), lastSeenAtMs: nowMs };
  return { ...base, id: "anyshake-screenshot", name: "AnyShake Explorer", state: "online", lastSeenAtMs: nowMs, sampleRateHz: base.sampleRateHz ?? 100, ...values };
}

export function screenshotHome(live: LiveHome, nowMs: number): HomeSample {
  const sample = homePreviewSample("populated", nowMs);
  const city = translateText("preview.shotCity");
  const place = (i: number) => translateText(SHOT_PLACES[i % SHOT_PLACES.length]!);

  const sampleWarning = sample.warning ? { ...sample.warning, epicenter: place(0) } : null;
  const sampleQuakes = (sample.earthquakes.data ?? []).map((event, i) => ({ ...event, epicenter: place(i), sourceLabels: [] }));
  const sampleWeatherWarning = (sample.weather.weatherWarnings.data ?? []).map((notice) => ({
    ...notice,
    title: translateText("preview.shotWeatherWarning"),
    region: city,
    isTest: false,
  }));
  const sampleOcean = (sample.oceanWarnings.data ?? []).map((notice) => ({
    ...notice,
    title: translateText("preview.shotOceanWarning"),
    region: translateText("preview.shotCoast"),
    isTest: false,
  }));

  const liveWeather = live.weather;
  const liveCurrent = liveWeather.currentWeather;
  const currentLive = liveCurrent.status === "ready" && typeof liveCurrent.data?.temperatureC === "number";
  const weather: DashboardSnapshot = {
    ...sample.weather,
    profile: { ...sample.weather.profile, displayName: liveWeather.profile.displayName },
    location: currentLive ? liveWeather.location : { ...sample.weather.location, name: city },
    currentWeather: shown(currentLive ? liveCurrent : sample.weather.currentWeather),
    dailyForecast: shown(hasData(liveWeather.dailyForecast) ? liveWeather.dailyForecast : sample.weather.dailyForecast),
    hourlyForecast: shown(hasData(liveWeather.hourlyForecast) ? liveWeather.hourlyForecast : sample.weather.hourlyForecast),
    weatherWarnings: shown({
      ...sample.weather.weatherWarnings,
      data: hasData(liveWeather.weatherWarnings) ? untested(liveWeather.weatherWarnings.data) : sampleWeatherWarning,
    }),
  };
  const warning = live.warning ?? sampleWarning;
  return {
    weather,
    earthquakes: shown({ ...sample.earthquakes, data: hasData(live.earthquakes) ? live.earthquakes.data : sampleQuakes }),
    oceanWarnings: shown({ ...sample.oceanWarnings, data: hasData(live.oceanWarnings) ? untested(live.oceanWarnings.data) : sampleOcean }),
    sensor: composedSensor(live.sensor, warning, sample.sensor, nowMs),
    warning,
  };
}
