// Intensity areas in packed form: every polygon ring's coordinates of one file
// in a single array of doubles, and per area only its properties and ring
// lengths. Parsing (which may run in the area-boundaries worker) checks the
// file field by field; point tests run on the packed rings directly.

export const INVALID_BOUNDARIES = "Invalid boundaries";
// Bounds of one area file: more would be a wrong file, not a bigger map.
const MAX_AREAS_PER_FILE = 20_000;
const MAX_POINTS_PER_FILE = 4_000_000;
// A point this close to an edge counts as inside.
const EDGE_TOLERANCE = 1e-10;

export type AreaSite = [number, number, number] | [number, number];

export interface PackedArea {
  id: string;
  code: string;
  name: string;
  country: string;
  center: [number, number];
  bbox: [number, number, number, number];
  // Ring lengths in points, per polygon: the outer ring first, then the holes.
  polygons: number[][];
  // Index of the area's first coordinate pair in the file's array (in pairs).
  start: number;
  sites?: AreaSite[];
  // Other properties (Chinese areas' `areaKm2`, `adminLevel`, …), kept as given.
  extra?: Record<string, unknown>;
}

export interface PackedAreaFile {
  areas: PackedArea[];
  coordinates: Float64Array;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function invalid(): never {
  throw new Error(INVALID_BOUNDARIES);
}

function position(value: unknown): [number, number] {
  if (!Array.isArray(value) || value.length < 2 || !isFiniteNumber(value[0]) || !isFiniteNumber(value[1])) invalid();
  if (Math.abs(value[0]) > 180 || Math.abs(value[1]) > 90) invalid();
  return [value[0], value[1]];
}

function polygonsOf(geometry: unknown): unknown[][] {
  if (!isRecord(geometry) || !Array.isArray(geometry.coordinates)) invalid();
  if (geometry.type === "Polygon") return [geometry.coordinates];
  if (geometry.type === "MultiPolygon") return geometry.coordinates.map((polygon) => (Array.isArray(polygon) ? polygon : invalid()));
  return invalid();
}

function sitesOf(value: unknown): AreaSite[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const sites: AreaSite[] = [];
  for (const site of value.slice(0, 10_000)) {
    if (!Array.isArray(site) || !isFiniteNumber(site[0]) || !isFiniteNumber(site[1])) continue;
    sites.push(isFiniteNumber(site[2]) && site[2] > 0 ? [site[0], site[1], site[2]] : [site[0], site[1]]);
  }
  return sites;
}

const KNOWN_PROPERTIES = new Set(["code", "name", "country", "center", "sites"]);

// Parses one area file (already JSON-decoded) into its packed form; throws
// "Invalid boundaries" unless it is a non-empty FeatureCollection of areas.
export function packAreaFile(raw: unknown): PackedAreaFile {
  if (!isRecord(raw) || raw.type !== "FeatureCollection" || !Array.isArray(raw.features)) invalid();
  const features = raw.features;
  if (features.length === 0 || features.length > MAX_AREAS_PER_FILE) invalid();
  let total = 0;
  const chunks: number[] = [];
  const areas: PackedArea[] = [];
  for (const feature of features) {
    if (!isRecord(feature) || !isRecord(feature.properties) || typeof feature.id !== "string") invalid();
    const properties = feature.properties;
    const polygons: number[][] = [];
    const start = total;
    let west = Infinity, south = Infinity, east = -Infinity, north = -Infinity;
    for (const polygon of polygonsOf(feature.geometry)) {
      const lengths: number[] = [];
      for (const ring of polygon) {
        if (!Array.isArray(ring) || ring.length < 4) invalid();
        total += ring.length;
        if (total > MAX_POINTS_PER_FILE) invalid();
        for (const point of ring) {
          const [x, y] = position(point);
          chunks.push(x, y);
          if (x < west) west = x;
          if (x > east) east = x;
          if (y < south) south = y;
          if (y > north) north = y;
        }
        lengths.push(ring.length);
      }
      if (lengths.length > 0) polygons.push(lengths);
    }
    if (polygons.length === 0) invalid();
    const bbox = Array.isArray(feature.bbox) && feature.bbox.length === 4 && feature.bbox.every(isFiniteNumber)
      ? (feature.bbox as [number, number, number, number])
      : ([west, south, east, north] as [number, number, number, number]);
    const center = Array.isArray(properties.center) ? position(properties.center) : [(west + east) / 2, (south + north) / 2] as [number, number];
    const extra: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(properties)) if (!KNOWN_PROPERTIES.has(key)) extra[key] = value;
    const area: PackedArea = {
      id: feature.id,
      code: typeof properties.code === "string" ? properties.code : "",
      name: typeof properties.name === "string" ? properties.name : "",
      country: typeof properties.country === "string" ? properties.country : "",
      center,
      bbox,
      polygons,
      start,
    };
    const sites = sitesOf(properties.sites);
    if (sites) area.sites = sites;
    if (Object.keys(extra).length > 0) area.extra = extra;
    areas.push(area);
  }
  return { areas, coordinates: Float64Array.from(chunks) };
}

function onSegment(px: number, py: number, ax: number, ay: number, bx: number, by: number): boolean {
  const dx = bx - ax;
  const dy = by - ay;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / lengthSquared));
  const cx = ax + t * dx - px;
  const cy = ay + t * dy - py;
  return cx * cx + cy * cy <= EDGE_TOLERANCE * EDGE_TOLERANCE;
}

// -1 on an edge, 1 inside, 0 outside (even-odd).
function ringSide(coordinates: Float64Array, startPair: number, length: number, x: number, y: number): number {
  let inside = false;
  const base = startPair * 2;
  for (let i = 0, j = length - 1; i < length; j = i++) {
    const ax = coordinates[base + i * 2]!, ay = coordinates[base + i * 2 + 1]!;
    const bx = coordinates[base + j * 2]!, by = coordinates[base + j * 2 + 1]!;
    if (onSegment(x, y, ax, ay, bx, by)) return -1;
    if (ay > y !== by > y && x < ((bx - ax) * (y - ay)) / (by - ay) + ax) inside = !inside;
  }
  return inside ? 1 : 0;
}

// Whether the area contains the point: bbox first, then each polygon's outer
// ring minus its holes; within 1e-10 of an edge counts as inside.
export function areaContains(coordinates: Float64Array, area: PackedArea, longitude: number, latitude: number): boolean {
  const [west, south, east, north] = area.bbox;
  if (
    longitude < west - EDGE_TOLERANCE || longitude > east + EDGE_TOLERANCE ||
    latitude < south - EDGE_TOLERANCE || latitude > north + EDGE_TOLERANCE
  ) return false;
  let pair = area.start;
  for (const rings of area.polygons) {
    let inside = false;
    rings.forEach((length, index) => {
      const side = ringSide(coordinates, pair, length, longitude, latitude);
      if (index === 0) inside = side !== 0;
      else if (inside && side === 1) inside = false;
      pair += length;
    });
    if (inside) return true;
  }
  return false;
}

// The area's geometry rebuilt from the packed rings, for the map source.
export function areaGeometry(coordinates: Float64Array, area: PackedArea): { type: "MultiPolygon"; coordinates: number[][][][] } {
  let pair = area.start;
  const polygons = area.polygons.map((rings) =>
    rings.map((length) => {
      const ring: number[][] = [];
      for (let i = 0; i < length; i += 1, pair += 1) ring.push([coordinates[pair * 2]!, coordinates[pair * 2 + 1]!]);
      return ring;
    }),
  );
  return { type: "MultiPolygon", coordinates: polygons };
}
