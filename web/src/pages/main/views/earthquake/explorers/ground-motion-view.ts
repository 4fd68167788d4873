// What the ground-motion explorer shows of its records: the three metrics
// with their colours and legends, the station list's filter, order and pages,
// and the texts of failures.

import { isTextKey, translateText, type TextKey } from "@/i18n/text-tables";
import { metricColor, METRIC_FALLBACK_COLOR } from "@/seismic/intensity-colors";
import { niedColorAtPosition } from "@/seismic/nied-color-scale";
import { makerApiBaseUrl } from "@/platform/service-config";
import { GroundMotionError, type GroundMotionRecord } from "../../../../../local-api/ground-motion-records";
import { GroundMotionArchive } from "../../../../../local-api/ground-motion-sources";

export type GroundMotionMetric = "intensity" | "pga" | "pgv";

interface MetricInfo {
  label: TextKey;
  unit: TextKey;
  legend: readonly number[];
  decimals: number;
}

export const METRICS: Readonly<Record<GroundMotionMetric, MetricInfo>> = {
  intensity: { label: "groundMotion.metricIntensity", unit: "groundMotion.unitIntensity", legend: [1, 3, 5, 7, 9, 12], decimals: 1 },
  pga: { label: "groundMotion.metricPga", unit: "groundMotion.unitPga", legend: [0.1, 1, 10, 100, 1000], decimals: 2 },
  pgv: { label: "groundMotion.metricPgv", unit: "groundMotion.unitPgv", legend: [0.01, 0.1, 1, 10, 100], decimals: 2 },
};

export const NO_VALUE_COLOR = METRIC_FALLBACK_COLOR;
export const STATIONS_PER_PAGE = 50;

export function metricValue(record: GroundMotionRecord, metric: GroundMotionMetric): number | null {
  return record[metric];
}

export function metricColour(metric: GroundMotionMetric, value: number | null): string {
  if (value === null || !Number.isFinite(value)) return NO_VALUE_COLOR;
  if (metric === "intensity") return metricColor("macroseismic-intensity", value);
  if (metric === "pga") return metricColor("pga", value);
  return niedColorAtPosition((Math.log10(Math.max(0.01, value)) + 2) / 4);
}

export function metricText(metric: GroundMotionMetric, value: number | null): string {
  return value === null ? "--" : value.toFixed(METRICS[metric].decimals);
}

// The stations of an event matching the search (network, station or name) and site, by value, no value last.
export function stationList(records: readonly GroundMotionRecord[], metric: GroundMotionMetric, search: string, site: string): GroundMotionRecord[] {
  const needle = search.trim().toLowerCase();
  return records
    .filter((record) => site === "" || record.site === site)
    .filter((record) => needle === "" || [record.network, record.station, record.stationName].some((text) => text.toLowerCase().includes(needle)))
    .sort((a, b) => {
      const left = metricValue(a, metric);
      const right = metricValue(b, metric);
      if (left === null || right === null) return left === null ? (right === null ? 0 : 1) : -1;
      return right - left;
    });
}

export function siteLabels(records: readonly GroundMotionRecord[]): string[] {
  return [...new Set(records.map((record) => record.site).filter((site) => site !== ""))].sort();
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / STATIONS_PER_PAGE));
}

// The text of a failure: a ground-motion error's own text (a row error with its inner text), else the fallback.
export function groundMotionErrorText(error: unknown, fallback: TextKey): string {
  if (!(error instanceof GroundMotionError)) return translateText(fallback);
  if (error.key === "groundMotion.importRow") {
    const inner = error.parameters.message;
    const innerText = isTextKey(inner) ? translateText(inner, error.parameters.parameters as Record<string, unknown> | undefined) : String(inner);
    return translateText("groundMotion.importRow", { row: error.parameters.row, message: innerText });
  }
  return translateText(error.key, error.parameters);
}

// A Beijing wall-clock text ("2024-01-05 03:04:05") of an instant.
export function beijingTime(iso: string): string {
  return new Date(Date.parse(iso) + 8 * 3_600_000).toISOString().slice(0, 19).replace("T", " ");
}

let archive: GroundMotionArchive | null = null;

// The page's one archive client (under the maker's API base): its month cache outlives the view.
export function sharedGroundMotionArchive(): GroundMotionArchive {
  archive ??= new GroundMotionArchive({ base: makerApiBaseUrl });
  return archive;
}
