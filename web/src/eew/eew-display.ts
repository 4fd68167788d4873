// How long an EEW record stays on screen, and the event the map's estimate
// layers draw for it.

import {
  arrivalThresholdFor,
  estimateLocalArrival,
  eventDisplayUntil,
  localArrivalDisplayUntil,
  type ArrivalThresholds,
  type EstimateEvent,
  type GeoPoint,
  withLocalDisplayWindow,
} from "@/seismic/eew-intensity-estimate";
import { dmdataForecastGrades } from "@/dmdata/dmdata-store";
import { parseJmaClass, type DisplayScale } from "@/seismic/intensity-scales";
import { awaitingFinalReport, isCancelRecord } from "./eew-rules";
import type { WarningRevision } from "./warning-types";

export interface EewDisplayContext {
  location: GeoPoint | null;
  scale: DisplayScale;
  thresholds: ArrivalThresholds;
  // Whether the travel-time tables were in when the context was taken. Not
  // read here: a reactive context carries it so that what derives from the
  // context is computed again once the tables arrive.
  travelTimesReady?: boolean;
}

interface EewEstimateEvent extends EstimateEvent {
  place: string;
  revision: number;
}

const DEFAULT_DEPTH_KM = 10;

function hasPlaceAndSize(record: WarningRevision): record is WarningRevision & { latitude: number; longitude: number; magnitude: number } {
  return (
    typeof record.latitude === "number" &&
    Number.isFinite(record.latitude) &&
    typeof record.longitude === "number" &&
    Number.isFinite(record.longitude) &&
    typeof record.magnitude === "number" &&
    Number.isFinite(record.magnitude)
  );
}

function originOf(record: WarningRevision): string {
  return record.originAt || record.issuedAt;
}

// The JMA class that caps the local estimate; none while DMDATA's official
// forecast of this revision is open-ended (its maximum is "… or more").
function jmaMaximumGradeOf(record: WarningRevision): string | null {
  if (record.intensityScale !== "jma") return null;
  if (dmdataForecastGrades(record)?.openMaximum) return null;
  return parseJmaClass(record.maximumIntensity);
}

// The record as the estimate reads it, without its display window; null for
// cancels and records without a place or magnitude.
function estimateEventOf(record: WarningRevision): EewEstimateEvent | null {
  if (isCancelRecord(record) || !hasPlaceAndSize(record)) return null;
  const depth = typeof record.depthKm === "number" && record.depthKm > 0 ? record.depthKm : DEFAULT_DEPTH_KM;
  const awaiting = awaitingFinalReport(record);
  return {
    id: record.sourceEventId,
    areaCountry: record.intensityScale === "china" ? "CN" : "JP",
    place: record.epicenter ?? "",
    latitude: record.latitude,
    longitude: record.longitude,
    depthKm: depth,
    regionalDepthKm: record.calculationMethod === "plum" ? null : depth,
    jmaMaximumGrade: jmaMaximumGradeOf(record),
    magnitude: record.magnitude,
    originAt: originOf(record),
    revision: record.revision,
    isTest: record.isTest,
    isFinal: !awaiting && record.isFinal === true,
    finalReportedAt: record.receivedAt || record.issuedAt,
    requiresFinalReport: awaiting,
  };
}

// The event handed to the map's EEW layers and arrival card, with `localDisplayUntil`.
export function eewEstimateEvent(record: WarningRevision, context: EewDisplayContext): EewEstimateEvent | null {
  const event = estimateEventOf(record);
  if (!event) return null;
  return withLocalDisplayWindow(event, context.location, context.scale, arrivalThresholdFor(context.thresholds, context.scale));
}

// Unix ms at which the record leaves the screen (−∞ for "expire", null without a readable time).
export function eewDisplayUntil(record: WarningRevision, context: EewDisplayContext): number | null {
  if (record.messageType === "expire") return Number.NEGATIVE_INFINITY;
  const own = eventDisplayUntil({
    originAt: originOf(record),
    magnitude: record.magnitude,
    receivedAt: record.receivedAt || record.issuedAt,
    isFinal: record.isFinal === true,
    awaitingFinal: awaitingFinalReport(record),
    cancelled: record.messageType === "cancel",
  });
  const event = record.isTest || record.messageType === "test" ? null : estimateEventOf(record);
  const threshold = arrivalThresholdFor(context.thresholds, context.scale);
  const extended =
    event && context.location && threshold !== "none"
      ? localArrivalDisplayUntil(estimateLocalArrival(event, context.location, context.scale), threshold)
      : null;
  const ends = [own, extended].filter((value): value is number => value !== null);
  return ends.length > 0 ? Math.max(...ends) : null;
}

export function isEewDisplayed(record: WarningRevision, nowMs: number, context: EewDisplayContext): boolean {
  if (record.messageType === "expire") return false;
  const start = Date.parse(originOf(record));
  if (!Number.isFinite(start) || nowMs < start) return false;
  const until = eewDisplayUntil(record, context);
  return until !== null && nowMs < until;
}
