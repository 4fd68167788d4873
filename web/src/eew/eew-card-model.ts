// The card model of an EEW record and the card's section status, as the home
// card and the map's card stack draw them.

import { DATE_TIME_WITH_SECONDS, formatDateTime, translateText } from "@/i18n/text-tables";
import type {
  EewCardModel,
  EewCardSection,
  EewCardVariant,
  EewMessageMarker,
  WarningRevision,
  WarningSection,
} from "./warning-types";

function isAlertSeverity(severity: string | null | undefined): boolean {
  return severity === "severe" || severity === "extreme";
}

function isCancelType(messageType: string): boolean {
  return messageType === "cancel" || messageType === "expire";
}

function messageMarkerOf(record: Pick<WarningRevision, "messageType" | "severity">): EewMessageMarker {
  if (isCancelType(record.messageType)) return "取消";
  return isAlertSeverity(record.severity) ? "警" : "预";
}

function cardVariantOf(
  record: Pick<WarningRevision, "messageType" | "severity" | "maximumIntensity" | "calculationMethod">,
): EewCardVariant {
  if (isCancelType(record.messageType)) return "cancel";
  if (record.maximumIntensity === null || record.maximumIntensity === undefined) return "unknown";
  const alert = isAlertSeverity(record.severity);
  if (record.calculationMethod === "plum") return alert ? "plum-alert" : "plum-forecast";
  return alert ? "alert" : "forecast";
}

// Local date and time with seconds on a 24-hour clock; null for unreadable text.
export function formatOriginTime(iso: string | null | undefined): string | null {
  if (!iso) return null;
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return null;
  return formatDateTime(ms, DATE_TIME_WITH_SECONDS);
}

export function buildEewCardModel(record: WarningRevision): EewCardModel {
  const originTimeIso = record.originAt || record.issuedAt || null;
  return {
    eventId: record.sourceEventId,
    epicenter: record.epicenter || translateText("seismic.epicenterPending"),
    originTime: formatOriginTime(originTimeIso),
    originTimeIso,
    magnitude: record.magnitude,
    depthKm: record.depthKm,
    depthCondition: record.depthCondition ?? null,
    estimatedIntensity: record.maximumIntensity,
    estimatedIntensityScale: record.intensityScale ?? "jma",
    jmaLongPeriodIntensity: record.jmaLongPeriodIntensity ?? null,
    revision: record.revision,
    isFinal: record.isFinal === true,
    messageMarker: messageMarkerOf(record),
    cardVariant: cardVariantOf(record),
    sourceSummary: [record.source?.name, record.rawSourceLabel].filter(Boolean).join(" · ") || null,
    hypQuality: record.qualityGrade ?? null,
    hypQualityReported: Boolean(record.qualityGrade),
  };
}

// The card's section status of a pipeline section.
export function cardSectionOf(section: WarningSection, isDemo = false): EewCardSection {
  return {
    status: section.status,
    attribution: section.attribution,
    sourceName: section.source?.name ?? null,
    isDemo,
    errorMessage: section.error?.message ?? null,
    ...(section.error?.text ? { errorText: section.error.text } : {}),
  };
}
