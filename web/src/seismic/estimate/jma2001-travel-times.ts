// Travel times from the JMA2001 table (0–700 km deep, 0–2,000 km away), their
// inverse (time → front radius), and the distant curve that carries a front on
// past 2,000 km with the Jeffreys–Bullen table.
import { FifoCache } from "./fifo-cache";
import { bracketOf, firstIndexReaching, lerp, type Bracket } from "./grid-lookup";
import type { Phase, TravelTimeGrid } from "./travel-time-tables";

const JMA2001_MAX_DEPTH_KM = 700;
const JMA2001_MAX_DISTANCE_KM = 2000;
const DISTANT_MAX_DEPTH_KM = 600;
const CACHE_CAPACITY = 64;

function timesOf(grid: TravelTimeGrid, phase: Phase): Float64Array {
  return phase === "p" ? grid.pSeconds : grid.sSeconds;
}

// The time at one table distance, interpolated between the two depth rows.
function timeAtDistanceIndex(grid: TravelTimeGrid, times: Float64Array, depth: Bracket, distanceIndex: number): number {
  const width = grid.distancesKm.length;
  return lerp(times[depth.lower * width + distanceIndex]!, times[depth.upper * width + distanceIndex]!, depth.fraction);
}

// Bilinear lookup; null outside the table's depth and distance range.
export function jma2001TravelTime(grid: TravelTimeGrid, phase: Phase, distanceKm: number, depthKm: number): number | null {
  if (!(depthKm >= 0 && depthKm <= JMA2001_MAX_DEPTH_KM)) return null;
  if (!(distanceKm >= 0 && distanceKm <= JMA2001_MAX_DISTANCE_KM)) return null;
  const times = timesOf(grid, phase);
  const depth = bracketOf(grid.depthsKm, depthKm);
  const distance = bracketOf(grid.distancesKm, distanceKm);
  const lower = timeAtDistanceIndex(grid, times, depth, distance.lower);
  const upper = timeAtDistanceIndex(grid, times, depth, distance.upper);
  return lerp(lower, upper, distance.fraction);
}

// One depth's times at every table distance, and their running maximum (the
// monotone column the inverse searches).
interface TimeColumn {
  raw: number[];
  rising: number[];
}

// Cache key of a (phase, depth) pair: the depth for P, −1 − depth for S. A
// number, so a lookup allocates nothing.
function phaseDepthKey(phase: Phase, depthKm: number): number {
  return phase === "p" ? depthKm : -1 - depthKm;
}

const columns = new FifoCache<number, TimeColumn>(CACHE_CAPACITY);
let columnsGrid: TravelTimeGrid | null = null;

function columnFor(grid: TravelTimeGrid, phase: Phase, depthKm: number): TimeColumn {
  if (columnsGrid !== grid) {
    columns.clear();
    columnsGrid = grid;
  }
  const key = phaseDepthKey(phase, depthKm);
  const cached = columns.get(key);
  if (cached) return cached;
  const times = timesOf(grid, phase);
  const depth = bracketOf(grid.depthsKm, depthKm);
  const count = grid.distancesKm.length;
  // Plain arrays: many small typed arrays cost more to allocate and collect.
  const raw: number[] = [];
  const rising: number[] = [];
  for (let index = 0; index < count; index += 1) {
    const time = timeAtDistanceIndex(grid, times, depth, index);
    raw.push(time);
    rising.push(index === 0 ? time : Math.max(rising[index - 1]!, time));
  }
  const column = { raw, rising };
  columns.set(key, column);
  return column;
}

// The front's radius after `elapsedSeconds`: 0 before it reaches the surface,
// null when it has left the table (beyond 2,000 km) or the depth is outside it.
export function jma2001FrontRadius(grid: TravelTimeGrid, phase: Phase, depthKm: number, elapsedSeconds: number): number | null {
  if (!(depthKm >= 0 && depthKm <= JMA2001_MAX_DEPTH_KM)) return null;
  if (!(elapsedSeconds > 0)) return 0;
  const { raw, rising } = columnFor(grid, phase, depthKm);
  if (elapsedSeconds <= raw[0]!) return 0;
  if (elapsedSeconds > rising[rising.length - 1]!) return null;
  const index = Math.max(1, firstIndexReaching(rising, elapsedSeconds));
  const before = raw[index - 1]!;
  const span = raw[index]! - before;
  const ratio = span > 0 ? Math.min(1, Math.max(0, (elapsedSeconds - before) / span)) : 1;
  return lerp(grid.distancesKm[index - 1]!, grid.distancesKm[index]!, ratio);
}

// The combined curve 2,000 km (JMA2001) and then the distant table, or null
// when it is not usable at this depth (not finite or not strictly rising).
interface DistantCurve {
  distancesKm: number[];
  times: number[];
}

const curves = new FifoCache<number, DistantCurve | null>(CACHE_CAPACITY);
let curvesTables: readonly [TravelTimeGrid, TravelTimeGrid] | null = null;

function buildDistantCurve(jma2001: TravelTimeGrid, distant: TravelTimeGrid, phase: Phase, depthKm: number): DistantCurve | null {
  const start = jma2001TravelTime(jma2001, phase, JMA2001_MAX_DISTANCE_KM, depthKm);
  const count = distant.distancesKm.length + 1;
  const distancesKm: number[] = [JMA2001_MAX_DISTANCE_KM];
  const times: number[] = [start ?? Number.NaN];
  const distantTimes = timesOf(distant, phase);
  const depth = bracketOf(distant.depthsKm, depthKm);
  for (let index = 1; index < count; index += 1) {
    distancesKm.push(distant.distancesKm[index - 1]!);
    times.push(timeAtDistanceIndex(distant, distantTimes, depth, index - 1));
  }
  for (let index = 0; index < count; index += 1) {
    if (!Number.isFinite(times[index]!)) return null;
    if (index > 0 && !(times[index]! > times[index - 1]!)) return null;
  }
  return { distancesKm, times };
}

function distantCurveFor(jma2001: TravelTimeGrid, distant: TravelTimeGrid, phase: Phase, depthKm: number): DistantCurve | null {
  if (!curvesTables || curvesTables[0] !== jma2001 || curvesTables[1] !== distant) {
    curves.clear();
    curvesTables = [jma2001, distant];
  }
  const key = phaseDepthKey(phase, depthKm);
  if (curves.has(key)) return curves.get(key) ?? null;
  const curve = buildDistantCurve(jma2001, distant, phase, depthKm);
  curves.set(key, curve);
  return curve;
}

// The radius of a front that has passed 2,000 km, from the distant curve; null
// when the curve does not apply (depth outside 0–600 km, unusable curve, or a
// time outside the curve).
export function distantFrontRadius(
  jma2001: TravelTimeGrid,
  distant: TravelTimeGrid,
  phase: Phase,
  depthKm: number,
  elapsedSeconds: number,
): number | null {
  if (!(depthKm >= 0 && depthKm <= DISTANT_MAX_DEPTH_KM)) return null;
  const curve = distantCurveFor(jma2001, distant, phase, depthKm);
  if (!curve) return null;
  const { distancesKm, times } = curve;
  if (!(elapsedSeconds > times[0]!) || elapsedSeconds > times[times.length - 1]!) return null;
  const index = firstIndexReaching(times, elapsedSeconds);
  const ratio = (elapsedSeconds - times[index - 1]!) / (times[index]! - times[index - 1]!);
  return lerp(distancesKm[index - 1]!, distancesKm[index]!, ratio);
}
