// The records of self-sensing: stations, motion observations, evidence items,
// events, official references and the evidence bundles that decide whether an
// official warning explains an event. Shared by the hypocentre engine, the page
// runtime and the cloud self-detection client; plain data, no behaviour.
import type { NativeHypEstimate } from "../../platform/contracts";

export type HypMode = "live" | "replay";

export type StationSource =
  | "historical-strong-motion"
  | "local-waveform"
  | "wolfx"
  | "nied"
  | "kma"
  | "trem"
  | "palert"
  | "snet";

export interface HypStation {
  id: string;
  // "nied:<code>", "own:<net>.<sta>", ...: 1–192 characters.
  physicalId: string;
  label: string;
  source: StationSource;
  latitude: number;
  longitude: number;
  elevationM: number;
}

export type AmplitudeKind = "instrument" | "image" | "category" | "unavailable";

export interface MotionReconstruction {
  timingBasis: string;
  [key: string]: unknown;
}

export interface MotionObservation {
  station: HypStation;
  observedAt: number;
  receivedAt: number;
  intensity: number | null;
  pgaGal: number | null;
  pgaObservedAt?: number;
  mode: HypMode;
  amplitudeKind: AmplitudeKind;
  reconstruction?: MotionReconstruction;
}

// One detected station onset.
export interface EvidenceItem {
  // "motion:<physicalId>:<onsetAt>"
  id: string;
  station: HypStation;
  // The onset.
  observedAt: number;
  uncertaintySeconds: number;
  kind: "motion";
  weight: number;
  pick: null;
  motion: MotionObservation;
  motionSignalActive: boolean;
}

export type HypEventStatus = "candidate" | "finalized" | "retracted" | "tracking";

export interface HypActivity {
  state: "active" | "quiet" | "data-gap";
  activeStations: number;
  freshStations: number;
  requiredStations: number;
}

export interface HypLocationReview {
  state: "pending" | "accepted";
  previousDepthKm: number | null;
  candidateDepthKm: number | null;
  sourceFrames: number;
  observedAt: number;
  horizontalShiftKm: number | null;
}

export interface HypCompletion {
  reason: string;
  observedAt: number;
  activeStations?: number;
  freshStations?: number;
  requiredStations?: number;
  magnitudeStations?: number;
  decayedStations?: number;
}

export const MAGNITUDE_TYPE_ORDINARY = "Mw · PGA 经验估算";
export const MAGNITUDE_TYPE_DEEP = "Mw · 深震 PGA 预估";

export interface MagnitudeRange {
  low: number;
  high: number;
  stationCount: number;
}

// The hypocentre a magnitude was computed for.
export interface MagnitudeLocation {
  latitude: number;
  longitude: number;
  depthKm: number;
  originAt: number;
}

// A location published by a service (cloud events), shown as it came.
export interface PublishedLocation {
  provenance: string;
  epicenter: string;
  expiresAt: number | string;
  maximumIntensity: number | null;
  intensityScale: string;
  isFinal: boolean;
  qualityGrade: string | null;
}

// One candidate earthquake.
export interface HypEvent {
  id: string;
  revision: number;
  status: HypEventStatus;
  mode: HypMode;
  firstDetectedAt: number;
  updatedAt: number;
  originAt: number | null;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  calculationDepthKm: number | null;
  depthMode: string;
  magnitude: number | null;
  magnitudeType: string | null;
  magnitudeStationCount: number | null;
  magnitudeUncertainty: number | null;
  magnitudeZhaoRange: MagnitudeRange | null;
  magnitudeCalculatedAt: number | null;
  magnitudeEstimateLocation: MagnitudeLocation | null;
  magnitudeRetained: boolean;
  stationCount: number;
  sources: string[];
  definingStationCount: number;
  rmsSeconds: number | null;
  azimuthGapDegrees: number | null;
  horizontalUncertaintyKm: number | null;
  depthUncertaintyKm: number | null;
  travelTimeModel: string | null;
  evidence: EvidenceItem[];
  reasons: string[];
  hypEstimate: NativeHypEstimate | null;
  hypFirstLocatedAt: number | null;
  hypActivity?: HypActivity | null;
  hypPeakActiveStations?: number;
  hypLastEvidenceAt?: number | null;
  hypLastGrowthAt?: number | null;
  hypLastObservationAt?: number | null;
  hypQuietSince?: number | null;
  hypCompletion?: HypCompletion | null;
  hypTimedOut?: boolean;
  hypLocationReview?: HypLocationReview | null;
  // A merge target (another event's id) or an official reference ("official:…").
  supersededBy: string | null;
  presentationEvidence?: EvidenceBundle | null;
  publishedLocation?: PublishedLocation | null;
  reconstruction?: Record<string, unknown> | null;
}

// An official early warning that may explain a self-sensed event.
export interface OfficialReference {
  // "official:…"
  id: string;
  latitude: number;
  longitude: number;
  originAt: number;
  issuedAt: number;
  receivedAt?: number;
  magnitude: number | null;
  depthKm: number | null;
  expiresAt: number;
}

// A hypocentre as the official matching sees it.
export interface EvidenceSource {
  latitude: number;
  longitude: number;
  originAt: number;
  depthKm: number;
}

// One station onset an event rests on.
export interface EvidenceSite {
  physicalId: string;
  latitude: number;
  longitude: number;
  observedAt: number;
  uncertaintySeconds: number;
}

// An earlier solution of an event (or of one sharing its stations).
export interface SourceBranch {
  eventId: string;
  revision: number;
  source: EvidenceSource;
  sites: EvidenceSite[];
}

export interface SourceHistory {
  complete: boolean;
  branches: SourceBranch[];
}

// Which station onsets an event rests on, at one revision.
export interface EvidenceBundle {
  schemaVersion: 1;
  eventId: string;
  revision: number;
  generatedAt: number;
  totalPhysicalStations: number;
  complete: boolean;
  competingSource?: EvidenceSource;
  sourceHistory?: SourceHistory;
  sites: EvidenceSite[];
}
