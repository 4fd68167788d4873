// Direct P and S times of the IASP91 model from the direct P/S grid: the same
// lookup the back end makes, so both sides judge an official report alike.
import type { DirectPsGrid, Phase } from "./travel-time-tables";

export { centralAngleDegrees } from "./geodesy";

// Kilometres per degree of central angle on the 6,371 km sphere the grid uses.
export const DIRECT_PS_KM_PER_DEGREE = (Math.PI / 180) * 6371;

interface AxisPosition {
  lower: number;
  upper: number;
  fraction: number;
}

// Where a value lies on an ascending axis of two or more points; null outside
// it or when not finite. The upper index is always lower + 1.
function locate(axis: Float64Array, value: number): AxisPosition | null {
  const last = axis.length - 1;
  if (!Number.isFinite(value) || value < axis[0]! || value > axis[last]!) return null;
  let lower = 0;
  let upper = last;
  while (upper - lower > 1) {
    const middle = (lower + upper) >>> 1;
    if (value >= axis[middle]!) lower = middle;
    else upper = middle;
  }
  return { lower, upper, fraction: (value - axis[lower]!) / (axis[upper]! - axis[lower]!) };
}

// Seconds from a source `depthKm` deep to a surface receiver `distanceDegrees`
// away, interpolated bilinearly. Null outside the grid, and where a corner of
// positive weight has no time; corners of weight 0 do not matter.
export function directPsTravelTime(grid: DirectPsGrid, phase: Phase, depthKm: number, distanceDegrees: number): number | null {
  const depth = locate(grid.depthsKm, depthKm);
  if (!depth) return null;
  const distance = locate(grid.distancesDegrees, distanceDegrees);
  if (!distance) return null;
  const times = phase === "p" ? grid.pSeconds : grid.sSeconds;
  const width = grid.distancesDegrees.length;
  const u = depth.fraction;
  const v = distance.fraction;
  const corners: [number, number, number][] = [
    [depth.lower, distance.lower, (1 - u) * (1 - v)],
    [depth.lower, distance.upper, (1 - u) * v],
    [depth.upper, distance.lower, u * (1 - v)],
    [depth.upper, distance.upper, u * v],
  ];
  let sum = 0;
  for (const [row, column, weight] of corners) {
    if (!(weight > 0)) continue;
    const time = times[row * width + column]!;
    if (Number.isNaN(time)) return null;
    sum += weight * time;
  }
  return sum;
}
