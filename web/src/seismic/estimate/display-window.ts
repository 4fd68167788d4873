// How long an event stays on screen, and whether it is still active.
import type { EstimateEvent } from "./estimate-event";
import { originMs } from "./estimate-event";

const LATEST_END_SECONDS = 330;
const UNKNOWN_MAGNITUDE_SECONDS = 240;
const CANCEL_LINGER_MS = 10_000;
const FINAL_LINGER_MS = 15_000;

interface DisplayWindowInput {
  // Unix ms, or date-time text.
  originAt: number | string;
  magnitude?: number | null;
  // When the latest report came in (Unix ms or date-time text); the origin when absent.
  receivedAt?: number | string | null;
  isFinal?: boolean;
  awaitingFinal?: boolean;
  cancelled?: boolean;
}

function timeMs(value: number | string | null | undefined): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") return Date.parse(value);
  return Number.NaN;
}

// Unix ms at which the event leaves the screen, or null without a valid origin.
export function eventDisplayUntil(input: DisplayWindowInput): number | null {
  const origin = timeMs(input.originAt);
  if (!Number.isFinite(origin)) return null;
  const received = Number.isFinite(timeMs(input.receivedAt)) ? timeMs(input.receivedAt) : origin;
  const latestEnd = origin + LATEST_END_SECONDS * 1000;
  const magnitude = input.magnitude;
  const nominalSeconds =
    typeof magnitude === "number" && Number.isFinite(magnitude) ? 15 * magnitude + 130 : UNKNOWN_MAGNITUDE_SECONDS;
  const nominalEnd = origin + nominalSeconds * 1000;
  let end: number;
  if (input.cancelled) end = received + CANCEL_LINGER_MS;
  else if (input.isFinal) end = nominalEnd <= received ? received + FINAL_LINGER_MS : nominalEnd;
  else if (input.awaitingFinal) end = latestEnd;
  else end = nominalEnd;
  return Math.min(end, latestEnd);
}

// The event's own display window: received at its final report (or origin),
// awaiting a final report unless it is final or needs none.
export function displayWindowOf(event: EstimateEvent): number | null {
  return eventDisplayUntil({
    originAt: event.originAt,
    magnitude: event.magnitude,
    receivedAt: event.finalReportedAt ?? null,
    isFinal: event.isFinal === true,
    awaitingFinal: event.isFinal !== true && event.requiresFinalReport !== false,
    cancelled: false,
  });
}

export function isEventActive(event: EstimateEvent, nowMs: number): boolean {
  const origin = originMs(event);
  if (!Number.isFinite(origin) || !Number.isFinite(nowMs)) return false;
  const elapsedMs = nowMs - origin;
  if (elapsedMs < 0) return false;
  if (typeof event.localDisplayUntil === "number" && Number.isFinite(event.localDisplayUntil)) {
    return nowMs < event.localDisplayUntil;
  }
  if (event.lifecycleManaged) return true;
  const observation = event.observationDurationSeconds;
  if (typeof observation === "number" && Number.isFinite(observation)) return elapsedMs < observation * 1000;
  const until = displayWindowOf(event);
  return until !== null && nowMs < until;
}
