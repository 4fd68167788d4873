// Geometry of the wave fronts on the map: the native circles' radius at zoom
// 0, the geodesic rings (split at the antimeridian, folding back past the
// antipode), the filled S disc and the two small ears on the P front.
import { EARTH_RADIUS_KM } from "../../seismic/eew-intensity-estimate";

export const RING_POINTS = 128;
const MIN_RADIUS_KM = 0.001;
const MAX_BAND_KM = 2500;
const CIRCUMFERENCE_KM = 2 * Math.PI * EARTH_RADIUS_KM;
const HALF_CIRCUMFERENCE_KM = Math.PI * EARTH_RADIUS_KM;
const RAD = Math.PI / 180;

type Position = [number, number];

// The front's radius in screen pixels at zoom 0 (512 px world).
export function radiusAtZoomZero(radiusKm: number, latitude: number): number {
  return (Math.max(radiusKm, 0) * 512) / (2 * Math.PI * EARTH_RADIUS_KM * Math.max(Math.cos(latitude * RAD), 0.01));
}

// Great-circle destination from a point at a bearing (degrees) and distance.
function destination(longitude: number, latitude: number, bearingDegrees: number, distanceKm: number): Position {
  const delta = distanceKm / EARTH_RADIUS_KM;
  const theta = bearingDegrees * RAD;
  const phi1 = latitude * RAD;
  const lambda1 = longitude * RAD;
  const sinPhi2 = Math.sin(phi1) * Math.cos(delta) + Math.cos(phi1) * Math.sin(delta) * Math.cos(theta);
  const phi2 = Math.asin(Math.max(-1, Math.min(1, sinPhi2)));
  const lambda2 = lambda1 + Math.atan2(Math.sin(theta) * Math.sin(delta) * Math.cos(phi1), Math.cos(delta) - Math.sin(phi1) * sinPhi2);
  return [normaliseLongitude(lambda2 / RAD), phi2 / RAD];
}

function normaliseLongitude(longitude: number): number {
  const wrapped = ((((longitude + 180) % 360) + 360) % 360) - 180;
  return wrapped === -180 && longitude > 0 ? 180 : wrapped;
}

interface FoldedRadius {
  // Distance from the epicentre of the ring actually drawn (0 … half circumference).
  radiusKm: number;
  // Completed trips around the Earth.
  lap: number;
  // Still moving away from the epicentre (false once past the antipode).
  outbound: boolean;
}

// A front beyond the antipode comes back towards the epicentre.
export function foldRadius(radiusKm: number): FoldedRadius {
  const radius = Math.max(radiusKm, MIN_RADIUS_KM);
  const lap = Math.floor(radius / CIRCUMFERENCE_KM);
  const within = radius - lap * CIRCUMFERENCE_KM;
  if (within <= HALF_CIRCUMFERENCE_KM) return { radiusKm: Math.max(within, MIN_RADIUS_KM), lap, outbound: true };
  return { radiusKm: Math.max(CIRCUMFERENCE_KM - within, MIN_RADIUS_KM), lap, outbound: false };
}

// The closed ring of 128 points, longitudes unwrapped (continuous, may leave ±180).
function unwrappedRing(longitude: number, latitude: number, radiusKm: number): Position[] {
  const ring: Position[] = [];
  let previous = longitude;
  for (let i = 0; i < RING_POINTS; i += 1) {
    const [lon, lat] = destination(longitude, latitude, (i * 360) / RING_POINTS, radiusKm);
    let unwrapped = lon;
    while (unwrapped - previous > 180) unwrapped -= 360;
    while (unwrapped - previous < -180) unwrapped += 360;
    ring.push([unwrapped, lat]);
    previous = unwrapped;
  }
  // The closing point continues the unwrapping: a ring round a pole ends 360° on.
  let closing = ring[0]![0];
  while (closing - previous > 180) closing -= 360;
  while (closing - previous < -180) closing += 360;
  ring.push([closing, ring[0]![1]]);
  return ring;
}

// A line of unwrapped longitudes cut into pieces inside −180…180.
function splitAtAntimeridian(line: Position[]): Position[][] {
  const pieces: Position[][] = [];
  let current: Position[] = [];
  let shift = 0;
  const push = (point: Position) => current.push([point[0] + shift, point[1]]);
  for (let i = 0; i < line.length; i += 1) {
    const point = line[i]!;
    if (i === 0) {
      shift = -360 * Math.round(point[0] / 360);
      if (point[0] + shift > 180) shift -= 360;
      push(point);
      continue;
    }
    const previous = line[i - 1]!;
    let guard = 0;
    // Crossing the edge of the current 360° window: end the piece at the edge and start the next.
    while (guard++ < 4) {
      const x = point[0] + shift;
      if (x > 180 || x < -180) {
        const edge = x > 180 ? 180 : -180;
        const px = previous[0] + shift;
        const t = (edge - px) / (x - px);
        const y = previous[1] + t * (point[1] - previous[1]);
        current.push([edge, y]);
        pieces.push(current);
        shift += x > 180 ? -360 : 360;
        current = [[-edge, y]];
      } else break;
    }
    push(point);
  }
  if (current.length > 1) pieces.push(current);
  // A closed ring cut once: join the last piece to the first.
  if (pieces.length > 1) {
    const first = pieces[0]!;
    const last = pieces[pieces.length - 1]!;
    const a = last[last.length - 1]!;
    const b = first[0]!;
    if (a[0] === b[0] && a[1] === b[1]) {
      pieces[0] = [...last, ...first.slice(1)];
      pieces.pop();
    }
  }
  return pieces;
}

// The front as lines within −180…180.
export function frontLines(longitude: number, latitude: number, radiusKm: number): Position[][] {
  return splitAtAntimeridian(unwrappedRing(longitude, latitude, foldRadius(radiusKm).radiusKm));
}

function distanceToNearerPoleKm(latitude: number): number {
  return (90 - Math.abs(latitude)) * RAD * EARTH_RADIUS_KM;
}

// Sutherland–Hodgman clip of a polygon to minX ≤ x ≤ maxX.
function clipX(polygon: Position[], bound: number, keepBelow: boolean): Position[] {
  const inside = (p: Position) => (keepBelow ? p[0] <= bound : p[0] >= bound);
  const result: Position[] = [];
  for (let i = 0; i < polygon.length; i += 1) {
    const a = polygon[i]!;
    const b = polygon[(i + 1) % polygon.length]!;
    if (inside(a)) result.push(a);
    if (inside(a) !== inside(b)) {
      const t = (bound - a[0]) / (b[0] - a[0]);
      result.push([bound, a[1] + t * (b[1] - a[1])]);
    }
  }
  return result;
}

// A polygon of unwrapped longitudes, clipped into the −180…180 window (pieces
// beyond an edge are shifted back by 360°).
function clipToWorld(polygon: Position[]): Position[][] {
  const open = polygon.slice(0, -1);
  const xs = open.map((p) => p[0]);
  const min = Math.min(...xs);
  const max = Math.max(...xs);
  const parts: Position[][] = [];
  for (let shift = -360 * Math.ceil((max - 180) / 360); min + shift < 180; shift += 360) {
    const moved = open.map((p) => [p[0] + shift, p[1]] as Position);
    if (max + shift < -180) continue;
    const clipped = clipX(clipX(moved, 180, true), -180, false);
    if (clipped.length >= 3) parts.push([...clipped, clipped[0]!]);
  }
  return parts;
}

// The filled S disc as polygons (outer rings only): the plain ring while it
// does not reach the nearer pole, else bands of triangles between rings at
// most 2,500 km apart. Only the first outbound lap is filled.
export function discPolygons(longitude: number, latitude: number, radiusKm: number): Position[][] {
  const folded = foldRadius(radiusKm);
  if (folded.lap > 0 || !folded.outbound) return [];
  const radius = folded.radiusKm;
  if (radius < distanceToNearerPoleKm(latitude)) return clipToWorld(unwrappedRing(longitude, latitude, radius));
  const bands = Math.ceil(radius / MAX_BAND_KM);
  const rings: Position[][] = [];
  for (let k = 0; k <= bands; k += 1) rings.push(unwrappedRing(longitude, latitude, Math.max((radius * k) / bands, MIN_RADIUS_KM)));
  const polygons: Position[][] = [];
  for (let k = 0; k < bands; k += 1) {
    const inner = rings[k]!;
    const outer = rings[k + 1]!;
    for (let i = 0; i < RING_POINTS; i += 1) {
      for (const triangle of [
        [inner[i]!, outer[i]!, outer[i + 1]!],
        [inner[i]!, outer[i + 1]!, inner[i + 1]!],
      ]) {
        // Each triangle on its own continuous longitudes, then clipped.
        const base = triangle[0]![0];
        const continuous = triangle.map((p) => [p[0] - 360 * Math.round((p[0] - base) / 360), p[1]] as Position);
        polygons.push(...clipToWorld([...continuous, continuous[0]!]));
      }
    }
  }
  return polygons;
}

// The outline of one ear in units of its size: x across the front, y outward.
const EAR_OUTLINE: readonly Position[] = (() => {
  const points: Position[] = [];
  for (let i = 0; i < 17; i += 1) {
    const t = i / 16; // 0 … 1 from the left foot to the right foot
    const angle = Math.PI * (1 - t);
    const x = 1.08 * Math.cos(angle);
    // A rounded ear that narrows towards its tip.
    const y = 1.05 * Math.sin(angle) ** 1.6 * (1 - 0.18 * Math.cos(angle) ** 2);
    points.push([x, y]);
  }
  return points;
})();

// Two ears at bearings ±50° just outside the P front.
export function catEarRings(longitude: number, latitude: number, pRadiusKm: number): Position[][] {
  if (!(pRadiusKm >= 0.5)) return [];
  const size = Math.min(60, Math.max(4, 0.14 * pRadiusKm));
  const rings: Position[][] = [];
  for (const bearing of [-50, 50]) {
    const [baseLon, baseLat] = destination(longitude, latitude, bearing, pRadiusKm + 0.06 * size);
    const outward = (bearing + 360) % 360;
    const ring = EAR_OUTLINE.map(([x, y]) => {
      const distance = size * Math.hypot(x, y);
      const direction = outward + Math.atan2(x, y) / RAD;
      return destination(baseLon, baseLat, direction, distance);
    });
    rings.push([...ring, ring[0]!]);
  }
  return rings;
}
