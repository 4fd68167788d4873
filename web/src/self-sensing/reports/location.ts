// Where a reported event lies, how good its solution is, and the distance
// rules the report window and the cloud merge share.
import { engineDistanceKm } from "@/seismic/hypocentre/engine-travel-times";
import type { HypEvent } from "@/seismic/hypocentre/records";
import { solutionQuality, type SolutionGrade } from "@/seismic/hypocentre/solution-quality";

export type LocationKind = "published" | "defining" | "estimate";

export interface ReportLocation {
  kind: LocationKind;
  latitude: number;
  longitude: number;
  // Unix ms.
  originAt: number;
  depthKm: number;
  // The depth travel times and intensities are computed at.
  calculationDepthKm: number;
  // An automatic estimate rather than a published or fully defined solution.
  empirical: boolean;
}

const DEFAULT_CALCULATION_DEPTH_KM = 10;
const MIN_POLYNOMIAL_DEPTH_KM = 10;
const MIN_DEFINING_STATIONS = 6;
const MIN_ESTIMATE_STATIONS = 4;
const MIN_WOLFX_STATIONS = 3;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function inRange(latitude: number, longitude: number): boolean {
  return Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;
}

function wolfxStations(event: HypEvent): number {
  const ids = new Set<string>();
  for (const item of event.evidence) if (item.station.source === "wolfx") ids.add(item.station.physicalId);
  return ids.size;
}

// The event's location in priority order: published, defined by enough
// stations, the automatic estimate; null when it has none.
export function eventLocation(event: HypEvent): ReportLocation | null {
  const { latitude, longitude, originAt, depthKm } = event;
  if (event.publishedLocation && finite(latitude) && finite(longitude) && finite(originAt) && finite(depthKm) && depthKm >= 0) {
    if (inRange(latitude, longitude)) {
      return { kind: "published", latitude, longitude, originAt, depthKm, calculationDepthKm: depthKm, empirical: false };
    }
  }
  if (event.status !== "candidate" && event.definingStationCount >= MIN_DEFINING_STATIONS && finite(originAt) && finite(latitude) && finite(longitude)) {
    if (inRange(latitude, longitude)) {
      const calculation = finite(event.calculationDepthKm) ? event.calculationDepthKm : finite(depthKm) ? depthKm : DEFAULT_CALCULATION_DEPTH_KM;
      const depth = finite(depthKm) ? depthKm : calculation;
      return { kind: "defining", latitude, longitude, originAt, depthKm: depth, calculationDepthKm: calculation, empirical: false };
    }
  }
  const estimate = event.hypEstimate;
  if (!estimate) return null;
  const enough = estimate.stationCount >= MIN_ESTIMATE_STATIONS || (estimate.stationCount >= MIN_WOLFX_STATIONS && wolfxStations(event) >= MIN_WOLFX_STATIONS);
  if (!enough) return null;
  if (![estimate.latitude, estimate.longitude, estimate.originAt, estimate.depthKm].every(finite)) return null;
  if (!inRange(estimate.latitude, estimate.longitude) || estimate.depthKm < 0) return null;
  return {
    kind: "estimate",
    latitude: estimate.latitude,
    longitude: estimate.longitude,
    originAt: estimate.originAt,
    depthKm: estimate.depthKm,
    // The engine's travel-time polynomials start at 10 km.
    calculationDepthKm: Math.max(MIN_POLYNOMIAL_DEPTH_KM, estimate.depthKm),
    empirical: true,
  };
}

export function locationDistanceKm(a: Pick<ReportLocation, "latitude" | "longitude">, b: Pick<ReportLocation, "latitude" | "longitude">): number {
  return engineDistanceKm(a.latitude, a.longitude, b.latitude, b.longitude);
}

const GRADE_BASE: Readonly<Record<SolutionGrade, number>> = { S: 0, A: 100, B: 200, C: 300, D: 400 };

interface SolutionSummary {
  grade: SolutionGrade | null;
  rmsSeconds: number | null;
  gapDegrees: number | null;
  stations: number;
}

// The computed quality of the event's automatic estimate; a published grade
// when the event came with one.
export function solutionSummary(event: HypEvent, coefficients: Float64Array | null): SolutionSummary {
  if (event.hypEstimate) {
    const quality = solutionQuality(coefficients, event.hypEstimate, event.evidence);
    return { grade: quality.grade, rmsSeconds: quality.rmsSeconds, gapDegrees: quality.gapDegrees, stations: quality.stations };
  }
  const published = event.publishedLocation?.qualityGrade;
  const grade = published === "S" || published === "A" || published === "B" || published === "C" || published === "D" ? published : null;
  return { grade, rmsSeconds: event.rmsSeconds, gapDegrees: event.azimuthGapDegrees, stations: event.stationCount };
}

// Lower is better: the grade in hundreds, then the RMS, the gap and the
// station count.
export function solutionRank(summary: SolutionSummary): number {
  const base = GRADE_BASE[summary.grade ?? "D"];
  const rms = summary.rmsSeconds === null ? 50 : Math.min(50, summary.rmsSeconds);
  const gap = summary.gapDegrees === null ? 360 : summary.gapDegrees;
  return base + rms + gap / 180 + 4 / Math.sqrt(Math.max(1, summary.stations));
}
