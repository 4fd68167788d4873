// The travel times and distances of the automatic hypocentre engine: the
// JMA2001 polynomials it locates with, at distances of 111.31949 km per degree.
// Every engine rule that needs a P or S time (S windows of the magnitude,
// onset consistency, solution grades) asks here, so they all agree.
import { srevTravelTime } from "../estimate/srev-travel-times";

export const ENGINE_KM_PER_DEGREE = 111.31949;

// The polynomials cover depths of 10–700 km; a shallower source is evaluated
// at 10 km, where the rows differ from the surface by well under a second.
const SHALLOWEST_ROW_KM = 10;

export interface PhaseTimes {
  // Seconds after origin; null where the polynomial gives nothing positive.
  p: number | null;
  s: number | null;
}

const RADIANS = Math.PI / 180;

// Great-circle distance in the engine's km (haversine angle × 111.31949).
export function engineDistanceKm(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  const dLatitude = (toLatitude - fromLatitude) * RADIANS;
  const dLongitude = (toLongitude - fromLongitude) * RADIANS;
  const h =
    Math.sin(dLatitude / 2) ** 2 +
    Math.cos(fromLatitude * RADIANS) * Math.cos(toLatitude * RADIANS) * Math.sin(dLongitude / 2) ** 2;
  const angle = (2 * Math.asin(Math.sqrt(Math.min(1, Math.max(0, h))))) / RADIANS;
  return angle * ENGINE_KM_PER_DEGREE;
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
