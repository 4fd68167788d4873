// The home page's earthquake list fed by the merged catalogue: each change of
// the merged events, the agencies' health, the connection state or the
// minimum magnitude hands the home section one whole update.

import { watch, type Ref } from "vue";
import type { CatalogueSourceHealth as LoaderHealth } from "@/catalogue/catalogue-loader";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import { CWA_AS_JMA } from "@/catalogue/catalogue-presentation";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import type { CatalogueConnectionState } from "@/catalogue/catalogue-section";
import type { CatalogueSourceHealth, CatalogueUpdate, HomeEarthquake, HomeEarthquakeReport, HomeIntensityScale } from "./dashboard-providers";
import type { SectionFeed } from "@/platform/feed-section";

// The intensity a report gives: its reported value (MMI, or CWA read as the
// JMA class it matches), else its own value on its own scale.
function reportIntensity(report: CatalogueReport): { intensity: string | null; intensityScale: HomeIntensityScale | null } {
  const reported = report.reportedIntensity;
  if (reported?.value) {
    if (reported.scale === "MMI") return { intensity: reported.value, intensityScale: "mmi" };
    return { intensity: CWA_AS_JMA[reported.value] ?? reported.value, intensityScale: "cwa" };
  }
  if (report.intensity) return { intensity: report.intensity, intensityScale: report.intensityScale };
  return { intensity: null, intensityScale: null };
}

function two(value: number): string {
  return String(value).padStart(2, "0");
}

// "MM/DD HH:mm" in local time.
function originText(iso: string): string | null {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return null;
  return `${two(at.getMonth() + 1)}/${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

function homeEarthquakeOf(event: CatalogueEvent): HomeEarthquake {
  const sourceLabels: string[] = [];
  for (const report of event.reports) {
    const label = report.source.toUpperCase();
    if (!sourceLabels.includes(label)) sourceLabels.push(label);
  }
  const reports: HomeEarthquakeReport[] = event.reports.map((report) => ({ source: report.source, ...reportIntensity(report) }));
  return {
    id: event.id,
    epicenter: event.place,
    originTime: originText(event.occurredAt),
    originTimeIso: event.occurredAt,
    magnitude: event.magnitude,
    depthKm: event.depthKm,
    depthCondition: event.depthCondition ?? null,
    ...reportIntensity(event),
    latitude: event.latitude,
    longitude: event.longitude,
    sourceLabels,
    reports,
  };
}

// Agencies still connecting or switched off are not in trouble; only the
// stale and unavailable ones are named.
function homeHealth(health: readonly LoaderHealth[]): CatalogueUpdate["sources"] {
  const out: Array<{ id: string; health: CatalogueSourceHealth }> = [];
  for (const entry of health) {
    if (entry.status === "ready" || entry.status === "stale" || entry.status === "unavailable") out.push({ id: entry.source, health: entry.status });
  }
  return out;
}

function catalogueHomeUpdate(
  events: readonly CatalogueEvent[],
  health: readonly LoaderHealth[],
  connection: CatalogueConnectionState,
  minimumMagnitude: number,
): CatalogueUpdate {
  return {
    events: events.filter((event) => event.magnitude === null || event.magnitude >= minimumMagnitude).map(homeEarthquakeOf),
    connection,
    sources: homeHealth(health),
  };
}

interface MergedCatalogueState {
  earthquakeCatalogueEvents: Ref<CatalogueEvent[]>;
  earthquakeSourceHealth: Ref<LoaderHealth[]>;
  earthquakeCatalogueConnectionState: Ref<CatalogueConnectionState>;
}

// The feed: one update at once, then one per change, until it is closed.
export function mergedCatalogueFeed(state: MergedCatalogueState, minimumMagnitude: () => number): SectionFeed<CatalogueUpdate> {
  return (onUpdate) =>
    watch(
      [state.earthquakeCatalogueEvents, state.earthquakeSourceHealth, state.earthquakeCatalogueConnectionState, minimumMagnitude] as const,
      ([events, health, connection, minimum]) => onUpdate(catalogueHomeUpdate(events, health, connection, minimum)),
      { immediate: true },
    );
}
