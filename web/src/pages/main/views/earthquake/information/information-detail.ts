// What the event detail derives from an event's reports: depth class, the
// agencies' ranges, the epicentre comparison plot and the report lines.

import { haversineKm, type CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { formatDateTime, translateText, type TextKey } from "@/i18n/text-tables";

type DepthClass = "unknown" | "shallow" | "intermediate" | "deep";

export function depthClass(depthKm: number | null): DepthClass {
  if (depthKm === null) return "unknown";
  if (depthKm < 70) return "shallow";
  if (depthKm < 300) return "intermediate";
  return "deep";
}

const DEPTH_CLASS_KEYS: Record<DepthClass, TextKey> = {
  unknown: "geology.depthClass.unknown",
  shallow: "geology.depthClass.shallow",
  intermediate: "geology.depthClass.intermediate",
  deep: "geology.depthClass.deep",
};

export function depthClassText(depthKm: number | null): string {
  return translateText(DEPTH_CLASS_KEYS[depthClass(depthKm)]);
}

// Two decimals at most, trailing zeros dropped.
export function shortNumber(value: number): string {
  return String(Number(value.toFixed(2)));
}

// "min – max" over the values, one value when they agree, null when none.
export function rangeText(values: ReadonlyArray<number | null | undefined>): string | null {
  const known = values.filter((value): value is number => typeof value === "number" && Number.isFinite(value));
  if (known.length === 0) return null;
  const low = shortNumber(Math.min(...known));
  const high = shortNumber(Math.max(...known));
  return low === high ? low : `${low} – ${high}`;
}

// Latest minus earliest report origin, in whole seconds.
export function originSpreadSeconds(reports: readonly CatalogueReport[]): number {
  const times = reports.map((report) => Date.parse(report.occurredAt)).filter(Number.isFinite);
  if (times.length < 2) return 0;
  return Math.round((Math.max(...times) - Math.min(...times)) / 1000);
}

const KM_PER_DEGREE = 111.2;
export const PLOT_WIDTH = 300;
export const PLOT_HEIGHT = 235;

interface PlotPoint {
  report: CatalogueReport;
  eastKm: number;
  northKm: number;
  x: number;
  y: number;
}

interface EpicentrePlot {
  extentKm: number;
  points: PlotPoint[];
}

// Every report's epicentre relative to the primary's, on the 300 × 235 plot:
// the half-extent covers the largest offset with a margin and never falls
// below 10 km.
export function epicentrePlot(primary: { latitude: number; longitude: number }, reports: readonly CatalogueReport[]): EpicentrePlot {
  const cosine = Math.cos((primary.latitude * Math.PI) / 180);
  const offsets = reports.map((report) => {
    const deltaLongitude = ((((report.longitude - primary.longitude + 540) % 360) + 360) % 360) - 180;
    return {
      report,
      eastKm: deltaLongitude * cosine * KM_PER_DEGREE,
      northKm: (report.latitude - primary.latitude) * KM_PER_DEGREE,
    };
  });
  const largest = Math.max(0, ...offsets.map((offset) => Math.max(Math.abs(offset.eastKm), Math.abs(offset.northKm))));
  const extentKm = Math.max(10, largest) * 1.35;
  return {
    extentKm,
    points: offsets.map((offset) => ({
      ...offset,
      x: 150 + (offset.eastKm / extentKm) * 100,
      y: 120 - (offset.northKm / extentKm) * 85,
    })),
  };
}

// The farthest epicentre of another agency from the primary's, in km.
function farthestOffsetKm(event: CatalogueEvent): number {
  return Math.max(0, ...event.reports.map((report) => haversineKm(event, report)));
}

export function positionText(latitude: number, longitude: number): string {
  const ns = latitude < 0 ? "S" : "N";
  const ew = longitude < 0 ? "W" : "E";
  return `${Math.abs(latitude).toFixed(3)}°${ns} · ${Math.abs(longitude).toFixed(3)}°${ew}`;
}

export function reportDepthText(report: Pick<CatalogueReport, "depthKm" | "depthCondition">): string {
  if (report.depthCondition === "very-shallow") return translateText("geology.veryShallow");
  if (report.depthKm === null) return translateText("geology.depthMissing");
  return translateText("geology.depthKm", { depth: shortNumber(report.depthKm) });
}

export function reportIntensityText(report: CatalogueReport): string {
  const reported = report.reportedIntensity;
  if (reported?.value) {
    const kind = translateText(reported.kind === "estimated" ? "geology.intensityEstimated" : "geology.intensityObserved");
    return `${reported.scale} ${reported.value} · ${kind}`;
  }
  if (report.intensity) {
    return report.intensityScale === "jma"
      ? `JMA ${report.intensity}`
      : translateText("geology.intensityChina", { value: report.intensity });
  }
  return translateText("geology.notProvided");
}

export function magnitudeValue(magnitude: number | null): string {
  return magnitude === null ? "—" : magnitude.toFixed(1);
}

export function fullTime(iso: string): string {
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return "—";
  return formatDateTime(ms, { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
}

// The analysis sentence: time, primary agency, magnitude and depth.
export function analysisSentence(event: CatalogueEvent): string {
  const magnitude = event.magnitude === null ? translateText("geology.analysis.pending") : `${event.magnitudeType ?? "M"} ${event.magnitude.toFixed(1)}`;
  let depth: string;
  if (event.depthCondition === "very-shallow") depth = translateText("geology.analysis.veryShallow");
  else if (event.depthKm === null) depth = translateText("geology.analysis.noDepth");
  else depth = translateText("geology.analysis.depth", { depth: shortNumber(event.depthKm), class: depthClassText(event.depthKm) });
  return translateText("geology.analysis.sentence", { time: fullTime(event.occurredAt), label: event.sourceLabel, magnitude }) + depth;
}

export function mergeSentence(event: CatalogueEvent): string {
  if (event.reports.length < 2) return translateText("geology.analysis.single");
  return translateText("geology.analysis.merged", { count: event.reports.length, km: farthestOffsetKm(event).toFixed(1) });
}

// Dark or light text, whichever reads better on a magnitude colour (#RRGGBB).
export function textOnColor(background: string): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(background);
  if (!match) return "#FFFFFF";
  const [r, g, b] = match.slice(1).map((part) => {
    const channel = Number.parseInt(part, 16) / 255;
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // The colour whose contrast ratio is the higher (they meet near a luminance of 0.2).
  return luminance > 0.2 ? "#111827" : "#FFFFFF";
}
