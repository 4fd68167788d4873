// Self-detected events as the maker's service sends them, for tests.
import type { SelfDetectedEvent } from "../self-detected-schema";

export const CLOUD_EVENT_ID = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";

export const isoTime = (ms: number) => new Date(ms).toISOString();

// An active manual event occurred 5 s and issued 1 s before `now`, valid 200 s more.
export function cloudEvent(fields: Partial<SelfDetectedEvent> = {}, now = Date.now()): SelfDetectedEvent {
  return {
    id: CLOUD_EVENT_ID,
    revision: 1,
    status: "active",
    occurredAt: isoTime(now - 5_000),
    issuedAt: isoTime(now - 1_000),
    expiresAt: isoTime(now + 200_000),
    epicenter: "宫城县近海",
    latitude: 38.3,
    longitude: 142.0,
    depthKm: 40,
    magnitude: null,
    maxIntensity: 4,
    intensityScale: "jma",
    isFinal: false,
    qualityGrade: "B",
    cancelReason: null,
    provenance: "manual-cloud",
    ...fields,
  };
}

export const cloudSnapshot = (events: SelfDetectedEvent[]) => ({ serverTime: isoTime(Date.now()), events });
