// What the earthquake information list shows of the merged catalogue: its
// counters, its filters and its order. Pure functions of the events, the
// sources' health and the user's settings.

import type { CatalogueSourceHealth } from "@/catalogue/catalogue-loader";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";

export const LIST_PAGE = 80;
// A search text longer than any place name or id is cut to this.
export const SEARCH_LIMIT = 120;

export type ListOrder = "newest" | "magnitude";

export interface ListFilter {
  search: string;
  source: string | null;
  order: ListOrder;
  minimumMagnitude: number;
}

interface ListCounters {
  events: number;
  merged: number;
  ready: number;
  enabled: number;
}

export function listCounters(
  events: readonly CatalogueEvent[],
  health: readonly CatalogueSourceHealth[],
  enabledSources: readonly string[],
): ListCounters {
  const enabled = new Set(enabledSources);
  return {
    events: events.length,
    merged: events.filter((event) => event.reports.length > 1).length,
    ready: health.filter((entry) => entry.status === "ready" && enabled.has(entry.source)).length,
    enabled: enabled.size,
  };
}

// The text a search is matched against, one per report.
function searchText(report: CatalogueReport): string {
  return `${report.place} ${report.sourceLabel} ${report.sourceEventId || report.id}`.toLowerCase();
}

const magnitudeKey = (event: CatalogueEvent) => event.magnitude ?? -99;
const originKey = (event: CatalogueEvent) => {
  const ms = Date.parse(event.occurredAt);
  return Number.isFinite(ms) ? ms : -Infinity;
};

export function filterEvents(events: readonly CatalogueEvent[], filter: ListFilter): CatalogueEvent[] {
  const needle = filter.search.slice(0, SEARCH_LIMIT).trim().toLowerCase();
  const kept = events.filter((event) => {
    if (event.magnitude !== null && event.magnitude < filter.minimumMagnitude) return false;
    if (filter.source !== null && !event.reports.some((report) => report.source === filter.source)) return false;
    return needle === "" || event.reports.some((report) => searchText(report).includes(needle));
  });
  const byTime = (a: CatalogueEvent, b: CatalogueEvent) => originKey(b) - originKey(a);
  return kept.sort(filter.order === "magnitude" ? (a, b) => magnitudeKey(b) - magnitudeKey(a) || byTime(a, b) : byTime);
}

// The JMA long-period class of a report, 1–4, or null when it has none worth showing.
function longPeriodClass(value: unknown): number | null {
  const text = typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
  const match = /^\s*([1-4])\s*$/.exec(text);
  return match ? Number(match[1]) : null;
}

interface LongPeriodSummary {
  maximum: number;
  areas: Array<{ name: string; grade: number }>;
}

// A JMA report's observed long-period ground motion: its maximum class and the
// areas with a class of 1 or more; null without a meaningful maximum.
export function longPeriodSummary(report: CatalogueReport): LongPeriodSummary | null {
  const raw = report.jmaLongPeriod;
  if (report.source !== "jma" || typeof raw !== "object" || raw === null) return null;
  const record = raw as { maximum?: unknown; areas?: unknown };
  const maximum = longPeriodClass(record.maximum);
  if (maximum === null) return null;
  const areas = Array.isArray(record.areas) ? record.areas.slice(0, 500) : [];
  return {
    maximum,
    areas: areas.flatMap((area) => {
      if (typeof area !== "object" || area === null) return [];
      const { name, longPeriod } = area as { name?: unknown; longPeriod?: unknown };
      const grade = longPeriodClass(longPeriod);
      return typeof name === "string" && grade !== null ? [{ name, grade }] : [];
    }),
  };
}
