// Builders of stations, observations and events for the self-sensing tests.
import type { NativeHypEstimate } from "../../../platform/contracts";
import coefficientsText from "../../../../data/jma2001-coefficients.json?raw";
import directPsText from "../../../../data/iasp91-direct-ps.json?raw";
import { parseDirectPsGrid, parseSrevCoefficients, type DirectPsGrid } from "../../estimate/travel-time-tables";
import { NO_MAGNITUDE } from "../automatic-magnitude";
import type { EvidenceItem, HypEvent, HypMode, HypStation, MotionObservation, StationSource } from "../records";

export function committedCoefficients(): Float64Array {
  const result = parseSrevCoefficients(coefficientsText);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

export function committedDirectPsGrid(): DirectPsGrid {
  const result = parseDirectPsGrid(directPsText);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

const RADIANS = Math.PI / 180;

// The point `angleDegrees` of central angle from a start along a bearing.
export function destination(latitude: number, longitude: number, bearingDegrees: number, angleDegrees: number): { latitude: number; longitude: number } {
  const phi = latitude * RADIANS;
  const lambda = longitude * RADIANS;
  const theta = bearingDegrees * RADIANS;
  const delta = angleDegrees * RADIANS;
  const phi2 = Math.asin(Math.sin(phi) * Math.cos(delta) + Math.cos(phi) * Math.sin(delta) * Math.cos(theta));
  const lambda2 = lambda + Math.atan2(Math.sin(theta) * Math.sin(delta) * Math.cos(phi), Math.cos(delta) - Math.sin(phi) * Math.sin(phi2));
  return { latitude: phi2 / RADIANS, longitude: lambda2 / RADIANS };
}

export function station(physicalId: string, latitude: number, longitude: number, source: StationSource = "nied"): HypStation {
  return { id: physicalId, physicalId, label: physicalId, source, latitude, longitude, elevationM: 0 };
}

export function observation(
  of: HypStation,
  at: number,
  pgaGal: number | null,
  options: Partial<Pick<MotionObservation, "amplitudeKind" | "mode" | "intensity">> = {},
): MotionObservation {
  return {
    station: of,
    observedAt: at,
    receivedAt: at,
    intensity: options.intensity ?? 1,
    pgaGal,
    pgaObservedAt: at,
    mode: options.mode ?? "live",
    amplitudeKind: options.amplitudeKind ?? "instrument",
  };
}

export function evidence(of: HypStation, onsetAt: number, uncertaintySeconds = 6): EvidenceItem {
  return {
    id: `motion:${of.physicalId}:${onsetAt}`,
    station: of,
    observedAt: onsetAt,
    uncertaintySeconds,
    kind: "motion",
    weight: 0.2,
    pick: null,
    motion: observation(of, onsetAt, null),
    motionSignalActive: true,
  };
}

export function estimate(latitude: number, longitude: number, depthKm: number, originAt: number, calculatedAt = originAt + 10_000): NativeHypEstimate {
  return {
    method: "srev-hyp",
    longitude,
    latitude,
    depthKm,
    originAt,
    calculatedAt,
    firstOnsetAt: originAt + 5_000,
    stationCount: 4,
    quietStationCount: 0,
    score: 1,
    bestScore: 1,
    sLikeStationCount: 0,
  };
}

export function hypEvent(id: string, items: EvidenceItem[], located: NativeHypEstimate | null, mode: HypMode = "live"): HypEvent {
  const onsets = items.map((item) => item.observedAt);
  const first = items.length > 0 ? Math.min(...onsets) : 0;
  // The engine stamps an event whenever evidence joins it or it is located.
  const updatedAt = Math.max(located?.calculatedAt ?? first, ...onsets);
  return {
    id,
    revision: 1,
    status: "candidate",
    mode,
    firstDetectedAt: first,
    updatedAt,
    originAt: null,
    latitude: null,
    longitude: null,
    depthKm: null,
    calculationDepthKm: null,
    depthMode: "unresolved",
    ...NO_MAGNITUDE,
    stationCount: new Set(items.map((item) => item.station.physicalId)).size,
    sources: [...new Set(items.map((item) => item.station.source))],
    definingStationCount: 0,
    rmsSeconds: null,
    azimuthGapDegrees: null,
    horizontalUncertaintyKm: null,
    depthUncertaintyKm: null,
    travelTimeModel: null,
    evidence: items,
    reasons: [],
    hypEstimate: located,
    hypFirstLocatedAt: located?.calculatedAt ?? null,
    supersededBy: null,
  };
}
