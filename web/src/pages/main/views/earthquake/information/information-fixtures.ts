// Reports and merged events for the information views' tests.

import { mergeCatalogueReports, type CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { catalogueSource } from "@/catalogue/catalogue-sources";

const ORIGIN_MS = Date.parse("2026-12-14T07:50:00Z");

export function fixtureReport(source: string, sourceEventId: string, fields: Partial<CatalogueReport> & { at?: number } = {}): CatalogueReport {
  const { at = 0, ...rest } = fields;
  const known = catalogueSource(source);
  return {
    id: `${source}-${sourceEventId}`,
    sourceEventId,
    source,
    sourceLabel: known?.label ?? source,
    provider: known?.provider ?? source,
    occurredAt: new Date(ORIGIN_MS + at * 1000).toISOString(),
    latitude: 35,
    longitude: 140,
    place: "Place",
    magnitude: 5,
    magnitudeType: "M",
    depthKm: 10,
    intensity: null,
    intensityScale: "china",
    status: "reviewed",
    ...rest,
  };
}

export function mergedEvents(reports: CatalogueReport[]): CatalogueEvent[] {
  return mergeCatalogueReports(reports, [], ["usgs", "emsc", "kma", "jma", "cenc", "cwa"]);
}
