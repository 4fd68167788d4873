// The records that travel between the map page and the station worker: the
// reaction sample of one station reading, the three frame kinds, and the
// result the page relies on. Plain data only, so that every one of them
// survives a structured clone unchanged (Sets included).

// One station reading. `intensity` is the JMA instrumental intensity and may
// be NaN in quality samples that carry only a PGA.
export interface ReactionSample {
  id: string;
  label?: string;
  region?: string;
  longitude: number;
  latitude: number;
  intensity: number;
  observedAt: number;
  network?: string;
  pgaGal?: number;
  pgaObservedAt?: number;
  detectionProfile?: string;
}

// An EEW record as the map holds it (wave colours stripped); the fields the
// engines read.
export interface StationWarning {
  latitude: number;
  longitude: number;
  depthKm: number;
  magnitude?: number | null;
  originAt: string;
  isTest?: boolean;
  travelTimeModel?: unknown;
  localDisplayUntil?: number | string | null;
  lifecycleManaged?: boolean;
  observationDurationSeconds?: number | null;
  finalReportedAt?: string | null;
  isFinal?: boolean;
  requiresFinalReport?: boolean;
  [key: string]: unknown;
}

export type ReactionLevel = "weak" | "detected" | "strong";

export interface ReactionEventSample extends ReactionSample {
  reactionOnsetAt: number;
  reactionIntensity: number;
}

export interface ReactionEvent {
  id: string;
  level: ReactionLevel;
  samples: ReactionEventSample[];
}

export interface RemoveFrame {
  kind: "remove";
  id: string;
}

export interface MotionFrame {
  kind: "motion";
  enabled: boolean;
  samples: ReactionSample[];
  observedAt: number;
  smart: boolean;
  warnings: StationWarning[];
  qualitySamples: ReactionSample[];
  // Weak, detected and strong thresholds in JMA instrumental intensity.
  thresholds: readonly [number, number, number];
}

export interface QualityFrame {
  kind: "quality";
  observedAt: number;
  smart: true;
  qualitySamples: ReactionSample[];
}

export type StationFrame = RemoveFrame | MotionFrame | QualityFrame;

export interface StationResult {
  events: ReactionEvent[];
  // Stations the map hides: the motion engine's and the quality engine's together.
  quarantined: Set<string>;
  // Stations whose reactions the map suppresses (under a shown EEW, or S-net).
  covered: Set<string>;
}

// Page to worker, and worker to page ("remove" frames are answered with `id` alone).
export interface StationRequest {
  id: number;
  frame: StationFrame;
}

export interface StationReply {
  id: number;
  result?: StationResult;
}

// Worker to page, once, when the worker's module has loaded and it takes frames.
export interface StationWorkerReady {
  ready: true;
}

// Default reaction alert thresholds (bands "shindo0", "shindo1", "shindo2").
export const DEFAULT_REACTION_THRESHOLDS: readonly [number, number, number] = [-0.2, 1.5, 4.5];
