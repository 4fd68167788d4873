// The dashboard's earthquake section built from the merged events, and what
// the agencies' health means for it.

import { translateText } from "@/i18n/text-tables";
import type { DashboardSection, SectionError, SectionSource } from "@/platform/feed-section";
import type { CatalogueSourceHealth } from "./catalogue-loader";
import { mergeCatalogueReports, type CatalogueEvent } from "./catalogue-merge";
import type { CatalogueReport } from "./catalogue-report";
import { CATALOGUE_HOMEPAGES, catalogueSource } from "./catalogue-sources";

export interface CatalogueSectionItem {
  source: SectionSource;
  sourceEventId: string;
  occurredAt: string;
  updatedAt: string;
  latitude: number;
  longitude: number;
  depthKm: number | null;
  depthCondition?: "very-shallow";
  magnitude: number | null;
  magnitudeType: string | null;
  observedIntensity: string | null;
  intensityScale: string;
  place: string;
  distanceKm: null;
  status: string;
}

export type CatalogueSection = DashboardSection<CatalogueSectionItem[]>;
export type CatalogueConnectionState = "idle" | "connecting" | "reconnecting" | "connected";

const CATALOGUE_SECTION_SOURCE: SectionSource = Object.freeze({
  id: "multi-source-earthquake-catalogue",
  name: "多源地震信息",
  kind: "earthquake-catalogue",
  homepageUrl: null,
  attributionRequired: true,
});

const CATALOGUE_TRACE_ID = "desktop-earthquake-catalogue-websocket";

function itemSource(sourceId: string): SectionSource {
  if (sourceId === "cenc" || sourceId === "jma") {
    return {
      id: `wolfx-${sourceId}-catalogue`,
      name: sourceId === "cenc" ? "中国地震台网" : "日本气象厅",
      kind: `wolfx-${sourceId}`,
      homepageUrl: CATALOGUE_HOMEPAGES.wolfx,
      attributionRequired: true,
    };
  }
  const source = catalogueSource(sourceId);
  return {
    id: `${sourceId}-catalogue`,
    name: source?.label ?? sourceId,
    kind: `${sourceId}-earthquake`,
    homepageUrl: source?.homepage ?? null,
    attributionRequired: true,
  };
}

function attributionOf(events: readonly CatalogueEvent[]): string | null {
  const seen = new Set<string>();
  for (const event of events) for (const report of event.reports) seen.add(report.source);
  const parts = [...seen].map((id) => {
    const source = catalogueSource(id);
    if (!source) return id;
    return source.provider === source.shortName ? source.shortName : `${source.shortName} · ${source.provider}`;
  });
  return parts.length > 0 ? parts.join(" | ") : null;
}

const isMerged = (list: ReadonlyArray<CatalogueReport | CatalogueEvent>): list is CatalogueEvent[] =>
  list.every((item) => Array.isArray((item as CatalogueEvent).reports));

export function earthquakeCatalogueToSection(
  list: ReadonlyArray<CatalogueReport | CatalogueEvent>,
  minimumMagnitude: number,
  nowMs: number,
): CatalogueSection {
  const events = isMerged(list) ? list : mergeCatalogueReports(list);
  const kept = events.filter((event) => event.magnitude === null || event.magnitude >= minimumMagnitude);
  const nowText = new Date(nowMs).toISOString();
  return {
    status: kept.length > 0 ? "ready" : "empty",
    data: kept.map((event) => ({
      source: itemSource(event.source),
      sourceEventId: event.id,
      occurredAt: event.occurredAt,
      updatedAt: event.updatedAt ?? event.occurredAt,
      latitude: event.latitude,
      longitude: event.longitude,
      depthKm: event.depthKm,
      ...(event.depthCondition ? { depthCondition: event.depthCondition } : {}),
      magnitude: event.magnitude,
      magnitudeType: event.magnitudeType ?? null,
      observedIntensity: event.intensity,
      intensityScale: event.intensityScale,
      place: event.place,
      distanceKm: null,
      status: event.status,
    })),
    source: { ...CATALOGUE_SECTION_SOURCE },
    attribution: attributionOf(events),
    updatedAt: kept[0]?.occurredAt ?? nowText,
    fetchedAt: nowText,
    freshness: "live",
    error: null,
  };
}

const active = (health: readonly CatalogueSourceHealth[]) => health.filter((entry) => entry.status !== "disabled");
const failing = (health: readonly CatalogueSourceHealth[]) =>
  active(health).filter((entry) => entry.status === "stale" || entry.status === "unavailable");

export function catalogueConnectionState(health: readonly CatalogueSourceHealth[]): CatalogueConnectionState {
  const enabled = active(health);
  if (enabled.length === 0) return "idle";
  if (failing(health).length > 0) return "reconnecting";
  return enabled.every((entry) => entry.status === "ready") ? "connected" : "connecting";
}

// The section with the failing agencies named, or unchanged when none fails.
export function withUnavailableSources(section: CatalogueSection, health: readonly CatalogueSourceHealth[]): CatalogueSection {
  const down = failing(health);
  if (down.length === 0) return section;
  const error: SectionError = {
    code: "UPSTREAM_UNAVAILABLE",
    message: translateText("catalogue.sourcesUnavailable", { sources: down.map((entry) => entry.source.toUpperCase()).join(" / ") }),
    retryable: true,
    traceId: CATALOGUE_TRACE_ID,
  };
  const held = (section.data?.length ?? 0) > 0;
  return { ...section, status: held ? "stale" : "unavailable", freshness: held ? "stale" : null, error };
}
