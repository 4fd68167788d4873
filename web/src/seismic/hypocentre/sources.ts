// The station sources the hypocentre engine knows, with what each is worth:
// its evidence weight, whether its readings feed motion detection, how long a
// reading stays fresh and how uncertain its onsets are. A station of any other
// source is refused.
import type { HypStation, MotionObservation, StationSource } from "./records";

interface SourceProperties {
  weight: number;
  detectsMotion: boolean;
  freshnessMs: number;
  onsetUncertaintySeconds: number;
}

export const SOURCE_TABLE: Readonly<Record<StationSource, SourceProperties>> = Object.freeze({
  "historical-strong-motion": { weight: 0.5, detectsMotion: true, freshnessMs: 2_000, onsetUncertaintySeconds: 6 },
  "local-waveform": { weight: 0.9, detectsMotion: true, freshnessMs: 30_000, onsetUncertaintySeconds: 0.5 },
  wolfx: { weight: 0.55, detectsMotion: true, freshnessMs: 30_000, onsetUncertaintySeconds: 4 },
  nied: { weight: 0.2, detectsMotion: true, freshnessMs: 30_000, onsetUncertaintySeconds: 6 },
  kma: { weight: 0.1, detectsMotion: true, freshnessMs: 60_000, onsetUncertaintySeconds: 10 },
  trem: { weight: 0.4, detectsMotion: true, freshnessMs: 30_000, onsetUncertaintySeconds: 3 },
  palert: { weight: 0.2, detectsMotion: true, freshnessMs: 30_000, onsetUncertaintySeconds: 5 },
  snet: { weight: 0, detectsMotion: false, freshnessMs: 180_000, onsetUncertaintySeconds: 20 },
});

// A reading may lie this far ahead of the frame (clock skew between feeds).
const FRESH_AHEAD_MS = 2_000;
const MAX_PHYSICAL_ID_LENGTH = 192;

function isKnownSource(source: unknown): source is StationSource {
  return typeof source === "string" && Object.prototype.hasOwnProperty.call(SOURCE_TABLE, source);
}

// Whether readings of `source` take part in motion detection in an engine of
// this kind; historical strong-motion stations only replay.
export function acceptedForMotion(source: StationSource, kind: "live" | "replay"): boolean {
  if (source === "historical-strong-motion") return kind === "replay";
  return SOURCE_TABLE[source].detectsMotion;
}

export function isFresh(source: StationSource, at: number, now: number): boolean {
  return Number.isFinite(at) && at <= now + FRESH_AHEAD_MS && now - at <= SOURCE_TABLE[source].freshnessMs;
}

export function isFreshObservation(observation: MotionObservation, now: number): boolean {
  return isFresh(observation.station.source, observation.observedAt, now);
}

// The weight of an onset as evidence: the source's, three quarters of it for KMA.
export function evidenceWeight(source: StationSource): number {
  const weight = SOURCE_TABLE[source].weight;
  return source === "kma" ? weight * 0.75 : weight;
}

const finiteIn = (value: unknown, low: number, high: number) => typeof value === "number" && Number.isFinite(value) && value >= low && value <= high;

// A station is usable when it names a known source, has a physical id of
// 1–192 characters and a finite position and elevation within range.
export function isValidStation(value: unknown): value is HypStation {
  if (typeof value !== "object" || value === null) return false;
  const station = value as Record<string, unknown>;
  return (
    typeof station.id === "string" &&
    station.id.length > 0 &&
    station.id.length <= MAX_PHYSICAL_ID_LENGTH &&
    typeof station.physicalId === "string" &&
    station.physicalId.length > 0 &&
    station.physicalId.length <= MAX_PHYSICAL_ID_LENGTH &&
    typeof station.label === "string" &&
    station.label.length <= 512 &&
    isKnownSource(station.source) &&
    finiteIn(station.latitude, -90, 90) &&
    finiteIn(station.longitude, -180, 180) &&
    finiteIn(station.elevationM, -12_000, 9_000)
  );
}
