// Where the P and S fronts of an event are: travel times by region and model,
// front radii with the distant continuation, and the rings at the epicentre.
import type { EstimateEvent } from "./estimate-event";
import { elapsedSecondsAt } from "./estimate-event";
import { isFiniteNumber, isValidLatitude, isValidLongitude } from "./geodesy";
import { iasp91FrontRadius, iasp91TravelTime } from "./iasp91-travel-times";
import { distantFrontRadius, jma2001FrontRadius, jma2001TravelTime } from "./jma2001-travel-times";
import { srevFrontRadius, srevTravelTime } from "./srev-travel-times";
import { travelTimeTables } from "./travel-time-loader";
import { AVERAGED_SPEEDS, selectTravelTimeRegion } from "./travel-time-regions";
import type { Phase } from "./travel-time-tables";

interface WaveRadii {
  elapsedSeconds: number;
  pRadiusKm: number;
  sRadiusKm: number;
  pAvailable: boolean;
  sAvailable: boolean;
  pDistantEstimate: boolean;
  sDistantEstimate: boolean;
}

export interface SurfaceArrival {
  arrivalSeconds: number | null;
  progress: number;
  arrived: boolean;
}

export interface SurfaceArrivalProgress {
  elapsedSeconds: number;
  p: SurfaceArrival;
  s: SurfaceArrival;
}

// Travel time in seconds for the region of the given epicentre, or null.
export function travelTimeSeconds(
  phase: Phase,
  distanceKm: number,
  depthKm: number,
  latitude: number,
  longitude: number,
): number | null {
  if (phase !== "p" && phase !== "s") return null;
  if (!isFiniteNumber(distanceKm) || !isFiniteNumber(depthKm)) return null;
  const region = selectTravelTimeRegion(latitude, longitude);
  if (region === "jma2001") {
    const grid = travelTimeTables()?.jma2001;
    return grid ? jma2001TravelTime(grid, phase, distanceKm, depthKm) : null;
  }
  const speed = AVERAGED_SPEEDS[region][phase];
  return Math.hypot(Math.max(0, distanceKm), Math.max(0, depthKm)) / speed;
}

interface Front {
  radiusKm: number;
  available: boolean;
  distant: boolean;
}

const UNAVAILABLE: Front = { radiusKm: 0, available: false, distant: false };

function frontOf(radiusKm: number | null, distant = false): Front {
  return radiusKm === null || !Number.isFinite(radiusKm) ? UNAVAILABLE : { radiusKm, available: true, distant };
}

function averagedFront(speed: number, depthKm: number, elapsed: number): Front {
  if (!(elapsed > 0)) return frontOf(0);
  const reach = elapsed * speed;
  const depth = Math.max(0, depthKm);
  return frontOf(reach <= depth ? 0 : Math.sqrt(reach * reach - depth * depth));
}

function jma2001Front(phase: Phase, depthKm: number, elapsed: number): Front {
  const tables = travelTimeTables();
  if (!tables?.jma2001) return UNAVAILABLE;
  const radius = jma2001FrontRadius(tables.jma2001, phase, depthKm, elapsed);
  if (radius !== null) return frontOf(radius);
  if (!tables.distant) return UNAVAILABLE;
  return frontOf(distantFrontRadius(tables.jma2001, tables.distant, phase, depthKm, elapsed), true);
}

function frontFor(event: EstimateEvent, phase: Phase, elapsed: number): Front {
  const depth = event.depthKm;
  if (event.travelTimeModel === "srev-jma2001") {
    const coefficients = travelTimeTables()?.srevCoefficients;
    return coefficients ? frontOf(srevFrontRadius(coefficients, phase, depth, elapsed)) : UNAVAILABLE;
  }
  if (event.travelTimeModel === "iasp91") {
    const grid = travelTimeTables()?.iasp91;
    return grid ? frontOf(iasp91FrontRadius(grid, phase, depth, elapsed)) : UNAVAILABLE;
  }
  const region = selectTravelTimeRegion(event.latitude, event.longitude);
  if (region === "jma2001") return jma2001Front(phase, depth, elapsed);
  return averagedFront(AVERAGED_SPEEDS[region][phase], depth, elapsed);
}

function hasPlace(event: EstimateEvent): boolean {
  return isValidLatitude(event.latitude) && isValidLongitude(event.longitude) && isFiniteNumber(event.depthKm);
}

export function waveRadii(event: EstimateEvent, nowMs: number): WaveRadii {
  const elapsed = elapsedSecondsAt(event, nowMs);
  if (!hasPlace(event) || !Number.isFinite(elapsed)) {
    return { elapsedSeconds: 0, pRadiusKm: 0, sRadiusKm: 0, pAvailable: false, sAvailable: false, pDistantEstimate: false, sDistantEstimate: false };
  }
  const p = frontFor(event, "p", elapsed);
  const s = frontFor(event, "s", elapsed);
  return {
    elapsedSeconds: elapsed,
    pRadiusKm: p.radiusKm,
    sRadiusKm: s.radiusKm,
    pAvailable: p.available,
    sAvailable: s.available,
    pDistantEstimate: p.distant,
    sDistantEstimate: s.distant,
  };
}

// Time from origin until the phase reaches the surface above the hypocentre.
function surfaceTravelTime(event: EstimateEvent, phase: Phase): number | null {
  if (event.travelTimeModel === "srev-jma2001") {
    const coefficients = travelTimeTables()?.srevCoefficients;
    return coefficients ? srevTravelTime(coefficients, phase, 0, event.depthKm) : null;
  }
  if (event.travelTimeModel === "iasp91") {
    const grid = travelTimeTables()?.iasp91;
    return grid ? iasp91TravelTime(grid, phase, event.depthKm, 0) : null;
  }
  return travelTimeSeconds(phase, 0, event.depthKm, event.latitude, event.longitude);
}

function surfaceArrival(arrivalSeconds: number | null, elapsed: number): SurfaceArrival {
  if (arrivalSeconds === null) return { arrivalSeconds: null, progress: 0, arrived: false };
  const progress = arrivalSeconds <= 0 ? 1 : Math.min(1, elapsed / arrivalSeconds);
  return { arrivalSeconds, progress, arrived: elapsed >= arrivalSeconds };
}

export function surfaceArrivalProgress(event: EstimateEvent, nowMs: number): SurfaceArrivalProgress {
  const measured = elapsedSecondsAt(event, nowMs);
  const elapsed = Number.isFinite(measured) ? measured : 0;
  const placed = hasPlace(event) && Number.isFinite(measured);
  return {
    elapsedSeconds: elapsed,
    p: surfaceArrival(placed ? surfaceTravelTime(event, "p") : null, elapsed),
    s: surfaceArrival(placed ? surfaceTravelTime(event, "s") : null, elapsed),
  };
}
