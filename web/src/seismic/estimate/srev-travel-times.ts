// The hypocentre engine's travel-time polynomials, used for its automatic
// hypocentres so the fronts on the map match the times it located them with.
// Coefficient blocks of 426 (71 depth rows × 6): P radius, S radius, P time,
// S time.
import type { Phase } from "./travel-time-tables";

const BLOCK = 426;
const TIME_BLOCKS = 852;
const MIN_DEPTH_KM = 10;
const MAX_DEPTH_KM = 700;
const MAX_ELAPSED_SECONDS = 300;
const MAX_RADIUS_KM = 3000;

function rowOffset(phase: Phase, depthKm: number): number {
  return Math.round(depthKm / 10) * 6 + (phase === "s" ? BLOCK : 0);
}

function polynomial(coefficients: Float64Array, offset: number, x: number): number {
  let sum = 0;
  let power = 1;
  for (let a = 0; a < 6; a += 1) {
    power *= x;
    sum += power * coefficients[offset + a]!;
  }
  return sum;
}

function depthInRange(depthKm: number): boolean {
  return depthKm >= MIN_DEPTH_KM && depthKm <= MAX_DEPTH_KM;
}

// Front radius in km after `elapsedSeconds` (capped at 300 s); 0 outside the
// polynomials' range.
export function srevFrontRadius(coefficients: Float64Array, phase: Phase, depthKm: number, elapsedSeconds: number): number {
  if (!depthInRange(depthKm)) return 0;
  const elapsed = Math.min(elapsedSeconds, MAX_ELAPSED_SECONDS);
  if (!(elapsed > 0)) return 0;
  const reach = polynomial(coefficients, rowOffset(phase, depthKm), elapsed);
  if (!(reach > depthKm)) return 0;
  return Math.min(MAX_RADIUS_KM, Math.sqrt(reach * reach - depthKm * depthKm));
}

// Travel time to an epicentral distance, or null where the polynomial gives
// nothing positive.
export function srevTravelTime(coefficients: Float64Array, phase: Phase, distanceKm: number, depthKm: number): number | null {
  if (!depthInRange(depthKm) || !(distanceKm >= 0)) return null;
  const hypocentral = Math.sqrt(depthKm * depthKm + distanceKm * distanceKm);
  const time = polynomial(coefficients, TIME_BLOCKS + rowOffset(phase, depthKm), hypocentral);
  return Number.isFinite(time) && time > 0 ? time : null;
}
