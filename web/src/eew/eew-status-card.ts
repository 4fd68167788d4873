// What the EEW status card shows for a model and a section: the variant, the
// intensity block (value, tone, colour), the metrics, the advisory lines, the
// badges and the idle state. Pure functions; the component only draws them.

import { translateText, type TextKey } from "@/i18n/text-tables";
import { METRIC_FALLBACK_COLOR, metricColor } from "@/seismic/intensity-colors";
import { convertReportedIntensity, type DisplayScale, type IntensityRecord, type SourceScale } from "@/seismic/intensity-scales";
import type { EewCardModel, EewCardSection, EewCardVariant, EewMessageMarker } from "./warning-types";

type EewIntensityTone = "unknown" | "sensor" | "provisional" | "extreme" | "severe" | "moderate" | "light";

const CANCELLED_INTENSITY_COLOR = "#3F3F3F";

const MARKER_KEYS: Readonly<Record<EewCardVariant, TextKey>> = {
  forecast: "eewCard.marker.forecast",
  alert: "eewCard.marker.alert",
  "plum-forecast": "eewCard.marker.forecast",
  "plum-alert": "eewCard.marker.alert",
  cancel: "eewCard.marker.cancel",
  unknown: "eewCard.marker.unknown",
  provisional: "eewCard.marker.provisional",
  sensor: "eewCard.marker.sensor",
};

const ADVICE_KEYS: Readonly<Record<EewCardVariant, readonly TextKey[]>> = {
  forecast: ["eewCard.advice.shaking", "eewCard.advice.takeCover"],
  alert: ["eewCard.advice.strongShaking", "eewCard.advice.takeCover"],
  "plum-forecast": ["eewCard.advice.plum", "eewCard.advice.staySafe"],
  "plum-alert": ["eewCard.advice.plum", "eewCard.advice.staySafe"],
  cancel: ["eewCard.advice.followUp"],
  unknown: ["eewCard.advice.followUp", "eewCard.advice.possibleShaking"],
  provisional: ["eewCard.advice.provisional", "eewCard.advice.possibleShaking"],
  sensor: ["eewCard.advice.sensor", "eewCard.advice.official"],
};

// The variant: the prop, else the model's, else by the marker.
export function resolveCardVariant(warning: EewCardModel, variant?: EewCardVariant | null): EewCardVariant {
  if (variant) return variant;
  if (warning.cardVariant) return warning.cardVariant;
  return variantOfMarker(warning.messageMarker);
}

function variantOfMarker(marker: EewMessageMarker | string): EewCardVariant {
  if (marker === "取消") return "cancel";
  if (marker === "警") return "alert";
  return "forecast";
}

export function markerText(variant: EewCardVariant): string {
  return translateText(MARKER_KEYS[variant]);
}

export function advisoryLines(variant: EewCardVariant): string[] {
  return ADVICE_KEYS[variant].map((key) => translateText(key));
}

function sourceScaleOf(scale: EewCardModel["estimatedIntensityScale"]): SourceScale {
  return scale ?? "jma";
}

// The estimated maximum in the user's scale (magnitude-aware, as for report maxima).
function cardIntensity(warning: EewCardModel, targetScale: DisplayScale): IntensityRecord | null {
  if (warning.estimatedIntensity === null || warning.estimatedIntensity === undefined) return null;
  return convertReportedIntensity(warning.estimatedIntensity, sourceScaleOf(warning.estimatedIntensityScale), targetScale, warning.magnitude);
}

function intensityTone(variant: EewCardVariant, record: IntensityRecord | null): EewIntensityTone {
  if (variant === "cancel" || variant === "unknown" || !record) return "unknown";
  if (variant === "sensor" || variant === "provisional") return variant;
  const level = record.numericLevel;
  if (level >= 9) return "extreme";
  if (level >= 7) return "severe";
  if (level >= 5) return "moderate";
  if (level === 4) return "light";
  return "sensor";
}

interface IntensityDisplay {
  // The value without a trailing sign, "-" when there is none.
  value: string;
  // "+" or "-" shown smaller, or "".
  suffix: string;
  color: string;
  tone: EewIntensityTone;
  record: IntensityRecord | null;
}

export function intensityDisplay(variant: EewCardVariant, warning: EewCardModel, targetScale: DisplayScale): IntensityDisplay {
  const record = variant === "unknown" ? null : cardIntensity(warning, targetScale);
  const tone = intensityTone(variant, record);
  const color = variant === "cancel" || !record ? CANCELLED_INTENSITY_COLOR : record.color;
  if (!record) return { value: "-", suffix: "", color, tone, record };
  const sign = /[+-]$/.exec(record.value)?.[0] ?? "";
  return { value: sign ? record.value.slice(0, -1) : record.value, suffix: sign, color, tone, record };
}

export function intensityLabel(targetScale: DisplayScale): { estimated: string; maximum: string } {
  return {
    estimated: translateText("eewCard.estimated"),
    maximum: translateText(targetScale === "jma" ? "native.maxShindo" : "native.maxIntensity"),
  };
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

interface MetricDisplay {
  text: string;
  color: string;
}

export function magnitudeMetric(magnitude: number | null | undefined): MetricDisplay {
  if (!isNumber(magnitude)) return { text: "M-.-", color: METRIC_FALLBACK_COLOR };
  return { text: `M${magnitude.toFixed(1)}`, color: metricColor("magnitude", magnitude) };
}

export function depthMetric(depthKm: number | null | undefined, condition?: string | null): MetricDisplay {
  if (condition === "very-shallow") return { text: translateText("eewCard.veryShallow"), color: metricColor("depth", 0) };
  if (!isNumber(depthKm)) return { text: "---km", color: METRIC_FALLBACK_COLOR };
  return { text: `${Number(depthKm.toFixed(2))}km`, color: metricColor("depth", depthKm) };
}

export function showsLongPeriodBadge(variant: EewCardVariant): boolean {
  return variant !== "cancel" && variant !== "sensor" && variant !== "provisional";
}

export function hasConnectionProblem(section: EewCardSection): boolean {
  return section.status === "stale" || section.status === "unavailable";
}

interface IdleDisplay {
  eyebrow: string;
  title: string;
  message: string;
  status: string;
}

export function idleDisplay(section: EewCardSection): IdleDisplay {
  const waiting = translateText("eewCard.waiting");
  let message: string;
  if (section.status === "unavailable" || section.status === "planned") {
    message = section.errorMessage || translateText("eewCard.unavailable");
  } else if (section.status === "empty") {
    message = waiting;
  } else {
    message = section.errorMessage || section.attribution || waiting;
  }
  return {
    eyebrow: translateText("eewCard.monitor"),
    title: translateText(section.status === "empty" ? "eewCard.noWarning" : "eewCard.unavailableTitle"),
    message,
    status: statusWord(section),
  };
}

function statusWord(section: EewCardSection): string {
  switch (section.status) {
    case "ready":
      return translateText(section.isDemo ? "eewCard.status.demo" : "eewCard.status.ready");
    case "empty":
      return translateText("eewCard.status.empty");
    case "stale":
      return translateText("eewCard.status.stale");
    case "unavailable":
      return translateText("eewCard.status.unavailable");
    default:
      return translateText("eewCard.status.planned");
  }
}

// The report badge's revision text: "#" and the revision, "—" when it is not a whole number.
export function revisionText(revision: unknown): string {
  return `#${typeof revision === "number" && Number.isInteger(revision) ? revision : "—"}`;
}
