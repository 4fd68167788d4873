// The hypocentre engine's bookkeeping: what it keeps per event beside the
// records, a new event's record, the hash that tells an unchanged estimator
// request, and the small reads over evidence and times it shares.

import { NO_MAGNITUDE } from "./automatic-magnitude";
import type { EvidenceItem, HypEvent, HypMode, MotionObservation } from "./records";
import type { StabilityState } from "./solution-quality";

export interface Alternative {
  parentId: string;
  examinedAt: number;
  separatedSince: number | null;
}

// Per-event bookkeeping the records do not carry.
export interface EventState {
  requestedAt: number;
  requestKey: number | null;
  stability: StabilityState;
  evidenceChangedAt: number;
  movedAt: number;
  locatedAt: number | null;
  growthStations: number;
  decayStart: number | null;
  decayFrame: number | null;
  previousObservationAt: number | null;
}

export const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
export const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
export const isOpen = (event: HypEvent) => event.status === "candidate" && event.supersededBy === null;
export const measuresPga = (observation: MotionObservation) => observation.amplitudeKind === "instrument" || observation.amplitudeKind === "image";

export function distinctStations(items: EvidenceItem[]): Set<string> {
  return new Set(items.map((item) => item.station.physicalId));
}

export function hasLocationEvidence(items: EvidenceItem[]): boolean {
  const all = new Set<string>();
  const wolfx = new Set<string>();
  for (const item of items) {
    all.add(item.station.physicalId);
    if (item.station.source === "wolfx") wolfx.add(item.station.physicalId);
  }
  return all.size >= 4 || wolfx.size >= 3;
}

// The k-th newest of `times` (1-based), or null.
export function kthNewest(times: number[], k: number): number | null {
  if (k < 1 || times.length < k) return null;
  return [...times].sort((a, b) => b - a)[k - 1]!;
}

export const laterOf = (a: number | null | undefined, b: number | null) => (a === null || a === undefined ? b : b === null ? a : Math.max(a, b));

// A running 52-bit hash over numbers and texts, so an unchanged request is
// seen without keeping a copy of it.
export class RequestHash {
  private h = 0x811c9dc5;
  private l = 0x01000193;
  private readonly bits = new Float64Array(1);
  private readonly words = new Uint32Array(this.bits.buffer);

  private mix(word: number): void {
    this.l = Math.imul(this.l ^ word, 0x01000193) >>> 0;
    this.h = (Math.imul(this.h ^ (this.l >>> 7), 0x5bd1e995) + word) >>> 0;
  }

  number(value: number | null): this {
    if (value === null) {
      this.mix(0x7ff80001);
      return this;
    }
    this.bits[0] = value;
    this.mix(this.words[0]!);
    this.mix(this.words[1]!);
    return this;
  }

  text(value: string): this {
    for (let i = 0; i < value.length; i += 1) this.mix(value.charCodeAt(i));
    this.mix(0xffff_fffe);
    return this;
  }

  get value(): number {
    return (this.h & 0xfffff) * 0x100000000 + this.l;
  }
}

export function newEvent(id: string, mode: HypMode, now: number): HypEvent {
  return {
    id,
    revision: 0,
    status: "candidate",
    mode,
    firstDetectedAt: now,
    updatedAt: now,
    originAt: null,
    latitude: null,
    longitude: null,
    depthKm: null,
    calculationDepthKm: null,
    depthMode: "unresolved",
    ...NO_MAGNITUDE,
    stationCount: 0,
    sources: [],
    definingStationCount: 0,
    rmsSeconds: null,
    azimuthGapDegrees: null,
    horizontalUncertaintyKm: null,
    depthUncertaintyKm: null,
    travelTimeModel: null,
    evidence: [],
    reasons: [],
    hypEstimate: null,
    hypFirstLocatedAt: null,
    hypActivity: null,
    hypPeakActiveStations: 0,
    hypLastEvidenceAt: null,
    hypLastGrowthAt: null,
    hypLastObservationAt: null,
    hypQuietSince: null,
    hypCompletion: null,
    hypTimedOut: false,
    hypLocationReview: null,
    supersededBy: null,
  };
}
