// The travel times and distances of the automatic hypocentre engine: the
// JMA2001 polynomials it locates with, at distances of 111.31949 km per degree.
// Every engine rule that needs a P or S time (S windows of the magnitude,
// onset consistency, solution grades) asks here, so they all agree.
import { centralAngleDegrees } from "../estimate/geodesy";
import { srevTravelTime } from "../estimate/srev-travel-times";

export const ENGINE_KM_PER_DEGREE = 111.31949;

// The polynomials are used for depths of 10–700 km; a shallower source is
// evaluated at 10 km.
const SHALLOWEST_ROW_KM = 10;

interface PhaseTimes {
  // Seconds after origin; null where the polynomial gives nothing positive.
  p: number | null;
  s: number | null;
}

// Great-circle distance in the engine's km (haversine angle × 111.31949).
export function engineDistanceKm(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  return centralAngleDegrees(fromLatitude, fromLongitude, toLatitude, toLongitude) * ENGINE_KM_PER_DEGREE;
}

// P and S times to an epicentral distance (km) from a source `depthKm` deep.
// Both null for a depth that is not finite, negative or deeper than 700 km.
export function engineTravelTimes(coefficients: Float64Array, distanceKm: number, depthKm: number): PhaseTimes {
  if (!(depthKm >= 0) || !Number.isFinite(distanceKm)) return { p: null, s: null };
  const depth = Math.max(SHALLOWEST_ROW_KM, depthKm);
  return {
    p: srevTravelTime(coefficients, "p", distanceKm, depth),
    s: srevTravelTime(coefficients, "s", distanceKm, depth),
  };
}
