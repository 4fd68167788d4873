// The motion engine's place in the station engine pair: what the station
// worker asks of reaction detection. Until the detector is built into it,
// `createMotionEngine` answers no events, covers no station and quarantines
// none, so that the quality engine's work reaches the page unchanged.

import type { ReactionEvent, ReactionSample, StationWarning } from "./station-frames";

export interface MotionInput {
  enabled: boolean;
  samples: readonly ReactionSample[];
  observedAt: number;
  warnings: readonly StationWarning[];
  smart: boolean;
  thresholds: readonly [number, number, number];
}

export interface MotionEngine {
  step(input: MotionInput): ReactionEvent[];
  quarantinedStations(): ReadonlySet<string>;
  coveredStations(): ReadonlySet<string>;
  removeStation(id: string): void;
  reset(): void;
}

export function createMotionEngine(): MotionEngine {
  const none: ReadonlySet<string> = new Set<string>();
  return {
    step: () => [],
    quarantinedStations: () => none,
    coveredStations: () => none,
    removeStation: () => {},
    reset: () => {},
  };
}
