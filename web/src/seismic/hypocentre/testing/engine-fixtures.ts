// A scripted detector, a stub estimator and frame builders for the engine
// and hypocentre worker tests.
import type { NativeHypEstimate, NativeHypInput } from "../../../platform/contracts";
import type { DetectorEew, ReactingStation, TrackInspection } from "../../detection/detector-core";
import type { ReactionSample } from "../../detection/station-frames";
import type { EngineDetector } from "../hypocentre-engine";
import type { HypMode, HypStation, MotionObservation, StationSource } from "../records";
import { destination } from "./fixtures";

export const T0 = 1_800_000_000_000;

// Lists a station as reacting from its scripted onset on, and reports its
// signal as active until it is quieted.
export class ScriptedDetector implements EngineDetector {
  readonly onsets = new Map<string, number>();
  readonly quiet = new Set<string>();
  readonly quarantined = new Set<string>();
  private seen: ReactionSample[] = [];

  ingest(samples: readonly ReactionSample[], now: number, _eews: readonly DetectorEew[], _smart: boolean): ReactingStation[] {
    this.seen = [...samples];
    return this.seen.filter((sample) => (this.onsets.get(sample.id) ?? Infinity) <= now).map((sample) => this.view(sample));
  }

  acceptsStation(id: string): boolean {
    return !this.quarantined.has(id);
  }

  quarantinedStations(): Set<string> {
    return new Set(this.quarantined);
  }

  inspect(): TrackInspection[] {
    return this.seen.map((sample) => ({ ...this.view(sample), signalActive: this.onsets.has(sample.id) && !this.quiet.has(sample.id) }));
  }

  removeStation(id: string): void {
    this.onsets.delete(id);
  }

  reset(): void {
    this.onsets.clear();
  }

  private view(sample: ReactionSample): ReactingStation {
    return { sample, state: 5, onsetAt: this.onsets.get(sample.id) ?? sample.observedAt, confirmedAt: null, held: 1, profile: "320" };
  }
}

export function hypStation(physicalId: string, latitude: number, longitude: number, source: StationSource): HypStation {
  return { id: physicalId, physicalId, label: physicalId, source, latitude, longitude, elevationM: 10 };
}

// Stations on a ring of `km` around a point, evenly spread in azimuth.
export function ring(prefix: string, count: number, latitude: number, longitude: number, km: number, source: StationSource): HypStation[] {
  return Array.from({ length: count }, (_, k) => {
    const point = destination(latitude, longitude, (360 * k) / count, km / 111.31949);
    return hypStation(`${prefix}${k}`, point.latitude, point.longitude, source);
  });
}

export function reading(station: HypStation, at: number, intensity = 1, mode: HypMode = "live"): MotionObservation {
  return { station, observedAt: at, receivedAt: at, intensity, pgaGal: null, mode, amplitudeKind: "category" };
}

export function solution(latitude: number, longitude: number, depthKm: number, originAt: number, calculatedAt: number, stationCount = 6): NativeHypEstimate {
  return {
    method: "srev-hyp",
    longitude,
    latitude,
    depthKm,
    originAt,
    calculatedAt,
    firstOnsetAt: originAt + 3_000,
    stationCount,
    quietStationCount: 0,
    score: 1,
    bestScore: 1,
    sLikeStationCount: 0,
  };
}

// Records every input it is asked about and answers with `answer`.
export function stubEstimator(answer: (input: NativeHypInput) => NativeHypEstimate | null) {
  const inputs: NativeHypInput[] = [];
  return {
    inputs,
    estimate: async (input: NativeHypInput) => {
      inputs.push(input);
      return answer(input);
    },
  };
}
