// The window between two reports of one event. The engine revises its
// solution every second; the window keeps the best solution it saw, waits a
// minimum interval since the previous report (shorter after a big change or
// while the event is young) and then reports only a change a reader would
// notice, so the numbered reports do not flicker.
import type { HypEvent } from "@/seismic/hypocentre/records";
import { eventLocation, locationDistanceKm, solutionRank, solutionSummary } from "./location";
import type { HypReport, HypSelection } from "./report-types";

const BIG_SHIFT_KM = 20;
const BIG_DEPTH_KM = 20;
const BIG_MAGNITUDE = 0.3;
const AFTER_BIG_CHANGE_MS = 800;
const YOUNG_MS = 10_000;
const YOUNG_INTERVAL_MS = 1_000;
const GROWING_MS = 30_000;
const GROWING_INTERVAL_MS = 1_500;
const SETTLED_INTERVAL_MS = 2_500;
const SIGNIFICANT_SHIFT_KM = 1.5;
const SIGNIFICANT_DEPTH_KM = 10;
const SIGNIFICANT_ORIGIN_MS = 1_000;
const SIGNIFICANT_UNCERTAINTY = 0.2;

export interface WindowState {
  windowStartedAt: number;
  best: HypEvent | null;
  bestRank: number;
  selectedAt: number;
  candidateCount: number;
  // The revision and calculation time of the newest candidate.
  lastKey: string | null;
}

export function openWindow(startedAt: number): WindowState {
  return { windowStartedAt: startedAt, best: null, bestRank: Number.POSITIVE_INFINITY, selectedAt: startedAt, candidateCount: 0, lastKey: null };
}

const ACTIVITY_FIELDS = [
  "hypLastEvidenceAt",
  "hypLastGrowthAt",
  "hypLastObservationAt",
  "hypQuietSince",
  "hypActivity",
  "hypPeakActiveStations",
  "hypLocationReview",
  "hypCompletion",
  "hypTimedOut",
] as const;

// Copies the activity fields of the newest engine event onto a stored one.
export function copyActivity(target: HypEvent, source: HypEvent): void {
  for (const field of ACTIVITY_FIELDS) (target as unknown as Record<string, unknown>)[field] = source[field];
}

const MAGNITUDE_FIELDS = [
  "magnitude",
  "magnitudeType",
  "magnitudeStationCount",
  "magnitudeUncertainty",
  "magnitudeZhaoRange",
  "magnitudeCalculatedAt",
  "magnitudeEstimateLocation",
  "magnitudeRetained",
] as const;

function copyMagnitude(target: HypEvent, source: HypEvent): void {
  for (const field of MAGNITUDE_FIELDS) (target as unknown as Record<string, unknown>)[field] = source[field];
}

function evidenceIds(event: HypEvent): Set<string> {
  return new Set(event.evidence.map((item) => item.id));
}

function lacksEvidenceOf(newer: HypEvent, best: HypEvent): boolean {
  const ids = evidenceIds(newer);
  return best.evidence.some((item) => !ids.has(item.id));
}

function isTerminal(event: HypEvent): boolean {
  return event.status === "finalized" || event.status === "retracted";
}

function bigChange(previous: HypEvent, next: HypEvent): boolean {
  const a = eventLocation(previous);
  const b = eventLocation(next);
  if (a && b && (locationDistanceKm(a, b) >= BIG_SHIFT_KM || Math.abs(a.depthKm - b.depthKm) >= BIG_DEPTH_KM)) return true;
  return previous.magnitude !== null && next.magnitude !== null && Math.abs(previous.magnitude - next.magnitude) >= BIG_MAGNITUDE;
}

// The minimum time between the previous report and the next one.
function minimumInterval(previous: HypEvent, next: HypEvent, now: number): number {
  if (bigChange(previous, next)) return AFTER_BIG_CHANGE_MS;
  const age = now - (next.hypFirstLocatedAt ?? next.firstDetectedAt);
  if (age < YOUNG_MS) return YOUNG_INTERVAL_MS;
  return age < GROWING_MS ? GROWING_INTERVAL_MS : SETTLED_INTERVAL_MS;
}

function significantChange(previous: HypEvent, next: HypEvent, coefficients: Float64Array | null): boolean {
  const a = eventLocation(previous);
  const b = eventLocation(next);
  if ((a === null) !== (b === null)) return true;
  if (a && b) {
    if (locationDistanceKm(a, b) >= SIGNIFICANT_SHIFT_KM) return true;
    if (Math.abs(a.depthKm - b.depthKm) >= SIGNIFICANT_DEPTH_KM) return true;
    if (Math.abs(a.originAt - b.originAt) >= SIGNIFICANT_ORIGIN_MS) return true;
  }
  if (previous.magnitude !== next.magnitude) return true;
  if (solutionSummary(previous, coefficients).grade !== solutionSummary(next, coefficients).grade) return true;
  const stations = previous.stationCount;
  if (Math.abs(next.stationCount - stations) >= Math.max(3, Math.ceil(0.1 * stations))) return true;
  const u0 = previous.magnitudeUncertainty;
  const u1 = next.magnitudeUncertainty;
  return u0 !== null && u1 !== null && Math.abs(u0 - u1) >= SIGNIFICANT_UNCERTAINTY;
}

interface WindowOutcome {
  event: HypEvent;
  selection: HypSelection;
}

// Takes the event's newest engine revision into the window. Answers the
// event to report, or null while nothing is to be reported yet.
export function decideWindow(window: WindowState, previous: HypReport, event: HypEvent, now: number, coefficients: Float64Array | null): WindowOutcome | null {
  const key = `${event.revision}|${event.hypEstimate?.calculatedAt ?? ""}`;
  if (key !== window.lastKey || window.best === null) {
    if (key !== window.lastKey) window.candidateCount += 1;
    window.lastKey = key;
    const rank = solutionRank(solutionSummary(event, coefficients));
    if (window.best === null || rank <= window.bestRank || lacksEvidenceOf(event, window.best)) {
      window.best = event;
      window.bestRank = rank;
      window.selectedAt = now;
    }
  }
  const selection: HypSelection = { windowStartedAt: previous.reportedAt, selectedAt: window.selectedAt, candidateCount: window.candidateCount };
  if (event.status === "retracted") return { event: { ...event }, selection };

  const prior = previous.event;
  const firstMagnitude = prior.magnitude === null && event.magnitude !== null;
  const magnitudeLost = prior.magnitude !== null && event.magnitude === null && !event.magnitudeRetained;
  const exempt = isTerminal(event) || firstMagnitude || magnitudeLost;
  const best = window.best!;
  if (!exempt && now - previous.reportedAt < minimumInterval(prior, best, now)) return null;

  const chosen: HypEvent = { ...best, status: event.status, revision: event.revision, updatedAt: event.updatedAt, supersededBy: event.supersededBy };
  copyActivity(chosen, event);
  if (event.magnitude === null && !event.magnitudeRetained && prior.magnitude !== null) {
    copyMagnitude(chosen, prior);
    chosen.magnitudeRetained = true;
  } else {
    copyMagnitude(chosen, event);
  }
  Object.assign(window, openWindow(now));
  if (isTerminal(chosen) || firstMagnitude || significantChange(prior, chosen, coefficients)) return { event: chosen, selection };
  return null;
}
