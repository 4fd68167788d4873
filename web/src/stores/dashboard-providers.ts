// Where the dashboard's sections other than the EEW and the weather come
// from: the merged earthquake catalogue with its source health, the ocean
// notices, the self-detected hypocentre cards and the sample data of the
// previews. Each is a seam: the part of the program that owns the data sets
// its provider with `setDashboardProviders` (tests do the same); until then
// the section stays "unavailable".

import { translateText } from "@/i18n/text-tables";
import type { HazardNotice } from "@/weather/weather-records";
import type { WeatherSection } from "@/weather/weather-records";
import type { EewCardModel } from "@/eew/warning-types";
import type { SectionFeed } from "@/platform/feed-section";

export type HomeIntensityScale = "jma" | "mmi" | "cwa" | "china" | "csis";

// One report of an event in the merged catalogue.
export interface HomeEarthquakeReport {
  source: string;
  intensity: string | number | null;
  intensityScale: HomeIntensityScale | null;
}

// An earthquake as the home page's history list shows it.
export interface HomeEarthquake {
  id: string;
  epicenter: string;
  originTime: string | null;
  originTimeIso: string | null;
  magnitude: number | null;
  depthKm: number | null;
  depthCondition: "very-shallow" | null;
  intensity: string | number | null;
  intensityScale: HomeIntensityScale | null;
  latitude: number | null;
  longitude: number | null;
  sourceLabels?: string[];
  reports?: HomeEarthquakeReport[];
}

export type CatalogueSourceHealth = "ready" | "stale" | "unavailable";
export type CatalogueConnection = "idle" | "connecting" | "connected" | "reconnecting";

// What the catalogue feed hands over each time it changes.
export interface CatalogueUpdate {
  events: HomeEarthquake[];
  connection: CatalogueConnection;
  sources: Array<{ id: string; health: CatalogueSourceHealth }>;
}

export type EarthquakeSection = WeatherSection<HomeEarthquake[]>;
export type NoticeSection = WeatherSection<HazardNotice[]>;

function section<Data>(status: WeatherSection<Data>["status"], data: Data | null, fetchedAt: string): WeatherSection<Data> {
  return { status, data, source: null, attribution: "", updatedAt: data ? fetchedAt : null, fetchedAt, freshness: null, error: null };
}

export function unavailableHomeSection<Data>(fetchedAt = new Date(0).toISOString()): WeatherSection<Data> {
  return section<Data>("unavailable", null, fetchedAt);
}

// The earthquake section of a catalogue update: "ready" while every source is
// healthy; with a stale or unavailable source "stale" (or "unavailable" with
// no events) and the names of those sources in the message.
export function catalogueSection(update: CatalogueUpdate, fetchedAt: string): EarthquakeSection {
  const events = update.events;
  const troubled = update.sources.filter((source) => source.health !== "ready").map((source) => source.id.toUpperCase());
  if (troubled.length === 0) {
    const result = section<HomeEarthquake[]>(events.length > 0 ? "ready" : "empty", events, fetchedAt);
    result.freshness = "live";
    return result;
  }
  const result = section<HomeEarthquake[]>(events.length > 0 ? "stale" : "unavailable", events.length > 0 ? events : null, fetchedAt);
  result.freshness = events.length > 0 ? "stale" : null;
  result.error = {
    code: "UPSTREAM_UNAVAILABLE",
    message: translateText("catalogue.sourcesUnavailable", { sources: troubled.join(" / ") }),
    retryable: true,
    traceId: "",
  };
  return result;
}

export type HomePreviewKind = "populated" | "empty" | "unavailable";

interface DashboardProviders {
  catalogue: SectionFeed<CatalogueUpdate> | null;
  oceanNotices: (() => Promise<NoticeSection>) | null;
  selfDetectedCards: () => readonly EewCardModel[];
  // The sample the developer preview and screenshots show (null: the built-in one).
  sample: ((kind: HomePreviewKind) => HomeSample) | null;
}

// The own station as the home page's sensor card reads it.
export interface HomeSensor {
  id: string;
  name: string;
  location: string;
  state: "online" | "connecting" | "offline";
  lastSeenAtMs: number | null;
  pgaGal: number | null;
  intensity: number | null;
  sampleRateHz: number | null;
  // The largest PGA of the reading's window, where one is known.
  maxPgaGal?: number | null;
}

// What a preview replaces: the sections the home page reads.
export interface HomeSample {
  weather: import("@/local-api/dashboard-snapshot").DashboardSnapshot;
  earthquakes: EarthquakeSection;
  oceanWarnings: NoticeSection;
  // The own station as the sensor card shows it.
  sensor: HomeSensor;
  // The EEW card the sample shows (none: the warning column stays empty).
  warning?: EewCardModel | null;
}

const defaults = (): DashboardProviders => ({
  catalogue: null,
  oceanNotices: null,
  selfDetectedCards: () => [],
  sample: null,
});

let current: DashboardProviders = defaults();

export function dashboardProviders(): DashboardProviders {
  return current;
}

export function setDashboardProviders(patch: Partial<DashboardProviders>): void {
  current = { ...current, ...patch };
}

export function resetDashboardProviders(): void {
  current = defaults();
}
