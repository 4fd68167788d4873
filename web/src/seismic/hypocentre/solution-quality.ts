// How well an accepted hypocentre explains its event: onset consistency,
// the azimuth gap and residual RMS behind the quality grade, and the rule
// that decides when a new solution replaces the current one (a deep or far
// jump must be confirmed by a short series of agreeing frames first).
import type { NativeHypEstimate } from "../../platform/contracts";
import { engineDistanceKm, engineTravelTimes } from "./engine-travel-times";
import type { EvidenceItem, HypLocationReview } from "./records";

export type SolutionGrade = "S" | "A" | "B" | "C" | "D";

interface SolutionQuality {
  grade: SolutionGrade;
  gapDegrees: number | null;
  rmsSeconds: number | null;
  stations: number;
}

const CONSISTENT_MAX_KM = 2_000;
const CONSISTENT_WITHIN_S = 12;
const RADIANS = Math.PI / 180;

// Whether an onset at a station fits the P or S arrival of a located event.
export function isConsistentOnset(
  coefficients: Float64Array | null,
  estimate: NativeHypEstimate,
  latitude: number,
  longitude: number,
  onsetAt: number,
): boolean {
  if (!coefficients) return false;
  const km = engineDistanceKm(estimate.latitude, estimate.longitude, latitude, longitude);
  if (!(km <= CONSISTENT_MAX_KM)) return false;
  const elapsed = (onsetAt - estimate.originAt) / 1000;
  if (!(elapsed >= 0)) return false;
  const times = engineTravelTimes(coefficients, km, estimate.depthKm);
  return (
    (times.p !== null && Math.abs(times.p - elapsed) <= CONSISTENT_WITHIN_S) ||
    (times.s !== null && Math.abs(times.s - elapsed) <= CONSISTENT_WITHIN_S)
  );
}

// The share of items (0–1) whose onsets fit `estimate`.
export function explainedShare(coefficients: Float64Array | null, estimate: NativeHypEstimate, items: EvidenceItem[]): number {
  if (items.length === 0) return 0;
  let fits = 0;
  for (const item of items) if (isConsistentOnset(coefficients, estimate, item.station.latitude, item.station.longitude, item.observedAt)) fits += 1;
  return fits / items.length;
}

function azimuthDegrees(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  const phi1 = fromLatitude * RADIANS;
  const phi2 = toLatitude * RADIANS;
  const dLambda = (toLongitude - fromLongitude) * RADIANS;
  const y = Math.sin(dLambda) * Math.cos(phi2);
  const x = Math.cos(phi1) * Math.sin(phi2) - Math.sin(phi1) * Math.cos(phi2) * Math.cos(dLambda);
  return ((Math.atan2(y, x) / RADIANS) % 360 + 360) % 360;
}

function largestGap(azimuths: number[]): number {
  const sorted = [...azimuths].sort((a, b) => a - b);
  let gap = 360 - sorted[sorted.length - 1]! + sorted[0]!;
  for (let k = 1; k < sorted.length; k += 1) gap = Math.max(gap, sorted[k]! - sorted[k - 1]!);
  return gap;
}

// Gap and RMS over the distinct evidence stations (first onset of each).
export function solutionQuality(coefficients: Float64Array | null, estimate: NativeHypEstimate, evidence: EvidenceItem[]): SolutionQuality {
  const firstOnsets = new Map<string, EvidenceItem>();
  for (const item of evidence) {
    const known = firstOnsets.get(item.station.physicalId);
    if (!known || item.observedAt < known.observedAt) firstOnsets.set(item.station.physicalId, item);
  }
  const azimuths: number[] = [];
  const residuals: number[] = [];
  for (const item of firstOnsets.values()) {
    const { latitude, longitude } = item.station;
    azimuths.push(azimuthDegrees(estimate.latitude, estimate.longitude, latitude, longitude));
    if (!coefficients) continue;
    const km = engineDistanceKm(estimate.latitude, estimate.longitude, latitude, longitude);
    const times = engineTravelTimes(coefficients, km, estimate.depthKm);
    const elapsed = (item.observedAt - estimate.originAt) / 1000;
    const candidates = [times.p, times.s].filter((t): t is number => t !== null).map((t) => Math.abs(t - elapsed));
    if (candidates.length > 0) residuals.push(Math.min(...candidates));
  }
  const stations = firstOnsets.size;
  const gapDegrees = azimuths.length > 0 ? largestGap(azimuths) : null;
  const rmsSeconds = residuals.length > 0 ? Math.sqrt(residuals.reduce((sum, r) => sum + r * r, 0) / residuals.length) : null;
  return { grade: gradeOf(stations, azimuths.length, gapDegrees, rmsSeconds), gapDegrees, rmsSeconds, stations };
}

const GRADES: Array<{ grade: SolutionGrade; stations: number; gap: number; rms: number }> = [
  { grade: "S", stations: 12, gap: 120, rms: 1 },
  { grade: "A", stations: 8, gap: 180, rms: 2 },
  { grade: "B", stations: 6, gap: 240, rms: 4 },
  { grade: "C", stations: 4, gap: 300, rms: 8 },
];

function gradeOf(stations: number, azimuths: number, gap: number | null, rms: number | null): SolutionGrade {
  if (azimuths < 4 || gap === null || rms === null) return "D";
  for (const rule of GRADES) if (stations >= rule.stations && gap <= rule.gap && rms <= rule.rms) return rule.grade;
  return "D";
}

export const isGoodGrade = (grade: SolutionGrade) => grade === "S" || grade === "A" || grade === "B";

// ---------------------------------------------------------------- stability

const LARGE_MOVE_KM = 40;
const LARGE_MOVE_STATIONS = 8;
const LARGE_MOVE_AFTER_MS = 15_000;
const DEPTH_JUMP_KM = 40;
const SERIES_GAP_MS = 3_000;
const SERIES_DEPTH_KM = 20;
const SERIES_ORIGIN_MS = 3_000;
const SERIES_SHIFT_KM = 20;
const SERIES_FRAMES = 3;
const SERIES_SPAN_MS = 2_000;

export interface SeriesFrame {
  at: number;
  estimate: NativeHypEstimate;
}

// The pending series of one event, kept between frames.
export interface StabilityState {
  series: SeriesFrame[];
}

interface StabilityInput {
  current: NativeHypEstimate | null;
  currentRms: number | null;
  firstLocatedAt: number | null;
  candidate: NativeHypEstimate;
  candidateRms: number | null;
  // C: the frame time the candidate stands for.
  at: number;
}

interface StabilityOutcome {
  accepted: boolean;
  review: HypLocationReview | null;
}

const shiftKm = (a: NativeHypEstimate, b: NativeHypEstimate) => engineDistanceKm(a.latitude, a.longitude, b.latitude, b.longitude);

function continues(last: SeriesFrame, at: number, candidate: NativeHypEstimate): boolean {
  return (
    at - last.at <= SERIES_GAP_MS &&
    Math.abs(candidate.depthKm - last.estimate.depthKm) <= SERIES_DEPTH_KM &&
    Math.abs(candidate.originAt - last.estimate.originAt) <= SERIES_ORIGIN_MS &&
    shiftKm(candidate, last.estimate) <= SERIES_SHIFT_KM
  );
}

function rmsBeats(candidate: number | null, current: number | null, largeMove: boolean): boolean {
  if (current === null) return true;
  if (candidate === null) return false;
  return largeMove ? candidate <= current - Math.max(0.5, 0.1 * current) : candidate <= current + Math.max(0.5, 0.25 * current);
}

// Whether `candidate` replaces the current solution. Updates `state`.
export function checkStability(state: StabilityState, input: StabilityInput): StabilityOutcome {
  const { current, candidate, at } = input;
  if (!current) {
    state.series = [];
    return { accepted: true, review: null };
  }
  const shift = shiftKm(current, candidate);
  const largeMove =
    current.stationCount >= LARGE_MOVE_STATIONS &&
    input.firstLocatedAt !== null &&
    at - input.firstLocatedAt >= LARGE_MOVE_AFTER_MS &&
    shift >= LARGE_MOVE_KM;
  const review = (kind: HypLocationReview["state"], frames: number): HypLocationReview => ({
    state: kind,
    previousDepthKm: current.depthKm,
    candidateDepthKm: candidate.depthKm,
    sourceFrames: frames,
    observedAt: at,
    horizontalShiftKm: shift,
  });
  if (Math.abs(candidate.depthKm - current.depthKm) < DEPTH_JUMP_KM && !largeMove) {
    state.series = [];
    return { accepted: true, review: null };
  }
  const last = state.series[state.series.length - 1];
  if (last && !(at > last.at)) return { accepted: false, review: review("pending", state.series.length) };
  if (!last || !continues(last, at, candidate)) state.series = [];
  state.series.push({ at, estimate: candidate });
  const frames = state.series.length;
  const span = at - state.series[0]!.at;
  if (frames >= SERIES_FRAMES && span >= SERIES_SPAN_MS && rmsBeats(input.candidateRms, input.currentRms, largeMove)) {
    state.series = [];
    return { accepted: true, review: review("accepted", frames) };
  }
  return { accepted: false, review: review("pending", frames) };
}

// Whether a new solution counts as a move of the old one.
export function solutionMoved(previous: NativeHypEstimate | null, next: NativeHypEstimate): boolean {
  if (!previous) return true;
  return shiftKm(previous, next) > 10 || Math.abs(previous.depthKm - next.depthKm) > 10 || Math.abs(previous.originAt - next.originAt) > 2_000;
}
