// First-arrival times of the IASP91 model by depth and epicentral angle, and
// the front radius they give.
import { EARTH_RADIUS_KM } from "./geodesy";
import { bracketOf } from "./grid-lookup";
import type { AngleTravelTimeGrid, Phase } from "./travel-time-tables";

const NEGLIGIBLE_WEIGHT = 1e-12;
const RADIUS_STEP_DEGREES = 0.25;
const MAX_ANGLE_DEGREES = 180;
const KM_PER_DEGREE = (Math.PI / 180) * EARTH_RADIUS_KM;

// Bilinear lookup; corners of negligible weight are skipped, so a missing
// time there does not matter; a missing time that counts gives null.
export function iasp91TravelTime(grid: AngleTravelTimeGrid, phase: Phase, depthKm: number, angleDegrees: number): number | null {
  const depths = grid.depthsKm;
  const angles = grid.anglesDegrees;
  if (!(depthKm >= depths[0]! && depthKm <= depths[depths.length - 1]!)) return null;
  if (!(angleDegrees >= angles[0]! && angleDegrees <= angles[angles.length - 1]!)) return null;
  const times = phase === "p" ? grid.pSeconds : grid.sSeconds;
  const depth = bracketOf(depths, depthKm);
  const angle = bracketOf(angles, angleDegrees);
  const width = angles.length;
  let sum = 0;
  for (const [row, rowWeight] of [[depth.lower, 1 - depth.fraction], [depth.upper, depth.fraction]] as const) {
    for (const [column, columnWeight] of [[angle.lower, 1 - angle.fraction], [angle.upper, angle.fraction]] as const) {
      const weight = rowWeight * columnWeight;
      if (weight < NEGLIGIBLE_WEIGHT) continue;
      // The same corner may come twice at an end of the grid; the weights still sum to 1.
      const time = times[row * width + column]!;
      if (Number.isNaN(time)) return null;
      sum += weight * time;
    }
  }
  return sum;
}

// Front radius in km, or null when the front has not yet reached the surface,
// has gone past 180°, or meets a missing time on the way.
export function iasp91FrontRadius(grid: AngleTravelTimeGrid, phase: Phase, depthKm: number, elapsedSeconds: number): number | null {
  const surfaceTime = iasp91TravelTime(grid, phase, depthKm, 0);
  if (surfaceTime === null || !(elapsedSeconds > surfaceTime)) return null;
  let previousAngle = 0;
  let previousTime = surfaceTime;
  for (let step = 1; step * RADIUS_STEP_DEGREES <= MAX_ANGLE_DEGREES; step += 1) {
    const angle = step * RADIUS_STEP_DEGREES;
    const time = iasp91TravelTime(grid, phase, depthKm, angle);
    if (time === null) return null;
    if (time >= elapsedSeconds) {
      const span = time - previousTime;
      const ratio = span > 0 ? Math.min(1, Math.max(0, (elapsedSeconds - previousTime) / span)) : 1;
      return (previousAngle + ratio * (angle - previousAngle)) * KM_PER_DEGREE;
    }
    previousAngle = angle;
    previousTime = time;
  }
  return null;
}
