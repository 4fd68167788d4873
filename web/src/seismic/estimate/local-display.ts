// How the user's arrival threshold lengthens an event's display and which
// event the arrival card shows.
import type { DisplayScale } from "../intensity-scales";
import { arrivalThresholdFor, meetsArrivalThreshold, type ArrivalThresholds } from "./arrival-thresholds";
import { displayWindowOf, isEventActive } from "./display-window";
import type { EstimateEvent } from "./estimate-event";
import type { GeoPoint } from "./geodesy";
import { estimateLocalArrival, type LocalArrival } from "./local-arrival";

// After the S wave has passed the user, the card stays this long.
const AFTER_S_ARRIVAL_MS = 15_000;

// S arrival + 15 s when the threshold asks for the card and the estimate
// meets it; null otherwise ("none" never extends).
export function localArrivalDisplayUntil(arrival: LocalArrival | null, threshold: string): number | null {
  if (!arrival || threshold === "none" || arrival.event.isTest) return null;
  if (!meetsArrivalThreshold(arrival.intensity, threshold)) return null;
  return arrival.sArrivalAt + AFTER_S_ARRIVAL_MS;
}

// The event with `localDisplayUntil`: its display window, extended to the S
// arrival at the user's location where the threshold applies.
export function withLocalDisplayWindow<E extends EstimateEvent>(
  event: E,
  target: GeoPoint | null,
  scale: DisplayScale,
  threshold: string,
): E {
  const windowEnd = displayWindowOf(event);
  const extended = target && threshold !== "none" && !event.isTest
    ? localArrivalDisplayUntil(estimateLocalArrival(event, target, scale), threshold)
    : null;
  const ends = [windowEnd, extended].filter((value): value is number => value !== null);
  return { ...event, localDisplayUntil: ends.length > 0 ? Math.max(...ends) : null };
}

function compareForCard(a: LocalArrival, b: LocalArrival, nowMs: number): number {
  const aAhead = a.sArrivalAt > nowMs;
  const bAhead = b.sArrivalAt > nowMs;
  if (aAhead !== bAhead) return aAhead ? -1 : 1;
  if (a.sArrivalAt !== b.sArrivalAt) return aAhead ? a.sArrivalAt - b.sArrivalAt : b.sArrivalAt - a.sArrivalAt;
  return a.event.id < b.event.id ? -1 : a.event.id > b.event.id ? 1 : 0;
}

// The arrival the card shows: among active events whose estimate meets the
// threshold, the next S wave to come; failing that, the one that passed last.
export function pickArrivalCardEvent(
  events: readonly EstimateEvent[],
  target: GeoPoint | null,
  scale: DisplayScale,
  thresholds: ArrivalThresholds,
  nowMs: number,
): LocalArrival | null {
  const threshold = arrivalThresholdFor(thresholds, scale);
  const candidates: LocalArrival[] = [];
  for (const event of events) {
    if (!isEventActive(event, nowMs)) continue;
    const arrival = estimateLocalArrival(event, target, scale);
    if (arrival && meetsArrivalThreshold(arrival.intensity, threshold)) candidates.push(arrival);
  }
  candidates.sort((a, b) => compareForCard(a, b, nowMs));
  return candidates[0] ?? null;
}
