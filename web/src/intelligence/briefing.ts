// The briefing the intelligence page sends with every question: a local
// summary written from the dashboard (risks first, then the situation, the
// next 24 hours and what to do) and the dashboard itself as pretty-printed
// JSON (the context).
//
// Contract: pure; the texts come from the text tables in the page's language.

import { translateText } from "@/i18n/text-tables";
import type { HazardNotice } from "@/weather/weather-records";
import type { CurrentWeather, DailyForecast, HourlyForecast, WeatherSection } from "@/weather/weather-records";

const BRIEFING_HOURS = 24;

export interface BriefingEarthquakeWarning {
  place: string;
  intensity: string | number | null;
}

export interface BriefingStation {
  state: "online" | "connecting" | "offline";
  name: string;
  configured: boolean;
}

export interface BriefingInput {
  generatedAt: number;
  placeName: string;
  currentWeather: WeatherSection<CurrentWeather>;
  hourlyForecast: WeatherSection<HourlyForecast[]>;
  dailyForecast: WeatherSection<DailyForecast[]>;
  weatherWarnings: readonly HazardNotice[];
  oceanWarnings: readonly HazardNotice[];
  earthquakeWarning: BriefingEarthquakeWarning | null;
  recentEarthquakes: readonly unknown[];
  station: BriefingStation | null;
  // Each section's status ("ready", "unavailable", …) by name.
  sectionStatus: Readonly<Record<string, string>>;
}

export interface Briefing {
  summary: string;
  context: string;
}

function clock(ms: number): string {
  const date = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

function hourLabel(iso: string): string {
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return iso;
  const date = new Date(ms);
  return `${String(date.getHours()).padStart(2, "0")}:00`;
}

// The first 24 hours, the wettest of them and the temperature range.
export function outlookOf(hours: readonly HourlyForecast[]) {
  const next = hours.slice(0, BRIEFING_HOURS);
  let wettest: { time: string; probability: number } = { time: translateText("aiBriefing.next24h"), probability: 0 };
  let low = Infinity;
  let high = -Infinity;
  for (const hour of next) {
    const probability = Number.isFinite(hour.precipitationProbabilityPct) ? hour.precipitationProbabilityPct : 0;
    if (probability > wettest.probability) wettest = { time: hourLabel(hour.forecastAt), probability };
    if (Number.isFinite(hour.temperatureC)) {
      low = Math.min(low, hour.temperatureC);
      high = Math.max(high, hour.temperatureC);
    }
  }
  return { hours: next, wettest, low: Number.isFinite(low) ? low : null, high: Number.isFinite(high) ? high : null };
}

const STATION_STATE_KEYS = {
  online: "aiBriefing.stationState.online",
  connecting: "aiBriefing.stationState.connecting",
  offline: "aiBriefing.stationState.offline",
} as const;

const bullets = (lines: readonly string[]) => lines.map((line) => `• ${line}`).join("\n");

export function buildBriefing(input: BriefingInput): Briefing {
  const hourly = input.hourlyForecast.data ?? [];
  const outlook = outlookOf(hourly);
  const warnings = [...input.weatherWarnings, ...input.oceanWarnings];
  const priorities: string[] = [];
  const actions: string[] = [];

  if (input.earthquakeWarning) {
    const intensity = input.earthquakeWarning.intensity;
    priorities.push(
      translateText("aiBriefing.eew", {
        place: input.earthquakeWarning.place,
        intensity: intensity === null || intensity === "" ? translateText("aiBriefing.pending") : intensity,
      }),
    );
    actions.push(translateText("aiBriefing.eewAction"));
  }
  if (warnings.length > 0) {
    priorities.push(translateText("aiBriefing.warnings", { count: warnings.length }));
    actions.push(translateText("aiBriefing.warningsAction"));
  }
  if (outlook.wettest.probability >= 50) {
    priorities.push(translateText("aiBriefing.rain", { time: outlook.wettest.time, probability: Math.round(outlook.wettest.probability) }));
    actions.push(translateText("aiBriefing.rainAction"));
  }
  if (outlook.low !== null && outlook.high !== null && outlook.high - outlook.low >= 8) actions.push(translateText("aiBriefing.rangeAction"));
  if (input.station && input.station.configured && input.station.state !== "online") {
    priorities.push(translateText("aiBriefing.stationOffline"));
    actions.push(translateText("aiBriefing.stationAction"));
  }
  if (priorities.length === 0) priorities.push(translateText("aiBriefing.calm"));
  if (actions.length === 0) actions.push(translateText("aiBriefing.calmAction"));

  const current = input.currentWeather.data;
  const situation: string[] = [];
  if (current) {
    situation.push(translateText("aiBriefing.current", { place: input.placeName, temperature: Math.round(current.temperatureC), condition: current.condition }));
  } else situation.push(translateText("aiBriefing.currentMissing", { place: input.placeName }));
  situation.push(translateText("aiBriefing.earthquakes", { count: input.recentEarthquakes.length }));
  situation.push(
    input.station?.configured
      ? translateText("aiBriefing.stationState", { name: input.station.name, state: translateText(STATION_STATE_KEYS[input.station.state]) })
      : translateText("aiBriefing.stationMissing"),
  );

  const outlookLines: string[] = [];
  if (outlook.low !== null && outlook.high !== null) outlookLines.push(translateText("aiBriefing.range", { low: Math.round(outlook.low), high: Math.round(outlook.high) }));
  outlookLines.push(translateText("aiBriefing.wettest", { time: outlook.wettest.time, probability: Math.round(outlook.wettest.probability) }));

  const summary = translateText("aiBriefing.summary", {
    priorities: bullets(priorities),
    situation: bullets(situation),
    outlook: bullets(outlookLines),
    actions: bullets(actions),
    time: clock(input.generatedAt),
  });

  const context = JSON.stringify(
    {
      generatedAt: new Date(input.generatedAt).toISOString(),
      weather: current,
      hourlyForecast: outlook.hours,
      dailyForecast: input.dailyForecast.data ?? [],
      weatherAndOceanWarnings: warnings,
      activeEarthquakeWarning: input.earthquakeWarning,
      recentEarthquakes: input.recentEarthquakes,
      station: input.station,
      dataSectionStatus: input.sectionStatus,
    },
    null,
    2,
  );
  return { summary, context };
}
