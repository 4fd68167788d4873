// Scripted shaking, a stub estimator and frame builders for the engine and
// hypocentre worker tests. The tests run the real reaction-detection core with
// smart station selection on: a station becomes an onset when the readings it
// sends rise as an earthquake's would.
import type { NativeHypEstimate, NativeHypInput } from "../../../platform/contracts";
import type { HypMode, HypStation, MotionObservation, StationSource } from "../records";
import { destination } from "./fixtures";

export const T0 = 1_800_000_000_000;
export const QUIET_INTENSITY = -1;
// Readings a station needs before the quality selector has learned it (6 s and 6 samples), with room.
export const LEAD_IN_MS = 10_000;

// Each station reads quiet except while it shakes, at the frame's level; a
// station never shaken stays quiet.
export class ShakeScript {
  private readonly spans = new Map<string, Array<[number, number]>>();

  // The stations shake from `from` until just before `until`.
  shake(stations: readonly HypStation[], from: number, until = Infinity): void {
    for (const station of stations) this.spans.set(station.physicalId, [...(this.spans.get(station.physicalId) ?? []), [from, until]]);
  }

  // Ends every span of the stations at `from`.
  quiet(stations: readonly HypStation[], from: number): void {
    for (const station of stations) {
      const spans = this.spans.get(station.physicalId) ?? [];
      this.spans.set(station.physicalId, spans.map(([start, end]) => [start, Math.min(end, from)]));
    }
  }

  shaking(physicalId: string, at: number): boolean {
    return (this.spans.get(physicalId) ?? []).some(([from, until]) => at >= from && at < until);
  }

  reading(station: HypStation, at: number, level = 1, mode: HypMode = "live"): MotionObservation {
    return reading(station, at, this.shaking(station.physicalId, at) ? level : QUIET_INTENSITY, mode);
  }
}

// Whole-second frame times of the lead-in that ends at `at` (included).
export function leadInTimes(at: number): number[] {
  return Array.from({ length: LEAD_IN_MS / 1000 + 1 }, (_, k) => at - LEAD_IN_MS + k * 1000);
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
