// The early-warning event as the estimate reads it: an EEW record or an
// automatic hypocentre, reduced to the fields that place and time it.
import { FifoCache } from "./fifo-cache";

export type TravelTimeModel = "srev-jma2001" | "iasp91";

export interface EstimateEvent {
  id: string;
  latitude: number;
  longitude: number;
  depthKm: number;
  // JMA or other local magnitude as delivered.
  magnitude: number;
  // RFC 3339 text.
  originAt: string;
  // Used in place of depthKm for the local estimate when present.
  regionalDepthKm?: number | null;
  areaCountry?: "JP" | "CN" | string | null;
  travelTimeModel?: TravelTimeModel | string | null;
  // A JMA class that caps the local estimate in Japan.
  jmaMaximumGrade?: string | null;
  isTest?: boolean;
  isFinal?: boolean;
  finalReportedAt?: string | null;
  requiresFinalReport?: boolean;
  observationDurationSeconds?: number | null;
  lifecycleManaged?: boolean;
  // Unix ms.
  localDisplayUntil?: number | null;
  cardNumber?: number | null;
  waveColors?: { p: string; s: string } | null;
}

// Origin texts parsed lately: the map asks for the same few events every frame.
const parsedOrigins = new FifoCache<string, number>(64);

// Origin time in Unix ms, or NaN when the text does not parse.
export function originMs(event: Pick<EstimateEvent, "originAt">): number {
  const text = event.originAt;
  if (typeof text !== "string") return Number.NaN;
  let parsed = parsedOrigins.get(text);
  if (parsed === undefined) {
    parsed = Date.parse(text);
    parsedOrigins.set(text, parsed);
  }
  return parsed;
}

// Seconds since origin, never below 0; NaN without a valid origin or clock.
export function elapsedSecondsAt(event: Pick<EstimateEvent, "originAt">, nowMs: number): number {
  const origin = originMs(event);
  if (!Number.isFinite(origin) || !Number.isFinite(nowMs)) return Number.NaN;
  return Math.max(0, (nowMs - origin) / 1000);
}
