// The observed-height columns on the globe: each station's column is a 3-D
// extrusion of a 24-sided circle, its radius and height given in screen
// pixels and turned into metres at the station's latitude and the map's zoom,
// with a lighter cap on top and a white ring at the foot of the selected one.

export const GLOBE_COLUMN_SOURCE = "tsunami-height-3d";
export const GLOBE_COLUMN_LAYER = "tsunami-height-3d";
export const COLUMN_RADIUS_PX = 9;
export const COLUMN_SIDES = 24;
export const CAP_COLOUR = "#e7d6ee";
const CAP_PX = 2;
const RING_INNER_PX = 11;
const RING_OUTER_PX = 14;
const EARTH_CIRCUMFERENCE_M = 40_075_016.686;
const METRES_PER_DEGREE = EARTH_CIRCUMFERENCE_M / 360;

export interface GlobeColumn {
  key: string;
  longitude: number;
  latitude: number;
  heightPx: number;
  colour: string;
  selected: boolean;
}

// Metres one screen pixel spans at a latitude and zoom (512-pixel world tiles).
export function metresPerPixel(latitude: number, zoom: number): number {
  return (EARTH_CIRCUMFERENCE_M * Math.cos((latitude * Math.PI) / 180)) / (512 * 2 ** zoom);
}

// A closed ring of COLUMN_SIDES points around a place, `radius` metres out.
export function circleRing(longitude: number, latitude: number, radius: number): Array<[number, number]> {
  const cosLat = Math.max(1e-6, Math.cos((latitude * Math.PI) / 180));
  const ring: Array<[number, number]> = [];
  for (let i = 0; i <= COLUMN_SIDES; i++) {
    const angle = ((i % COLUMN_SIDES) / COLUMN_SIDES) * 2 * Math.PI;
    const east = Math.cos(angle) * radius;
    const north = Math.sin(angle) * radius;
    ring.push([
      Number((longitude + east / (METRES_PER_DEGREE * cosLat)).toFixed(7)),
      Number((latitude + north / METRES_PER_DEGREE).toFixed(7)),
    ]);
  }
  return ring;
}

interface ExtrusionFeature {
  type: "Feature";
  properties: { key: string; part: "column" | "cap" | "ring"; colour: string; base: number; height: number };
  geometry: { type: "Polygon"; coordinates: Array<Array<[number, number]>> };
}

// The extrusion features of the columns at a zoom: per station its column,
// its cap and, when selected, the ring at its foot (a ring with a hole).
export function globeColumnFeatures(columns: GlobeColumn[], zoom: number): { type: "FeatureCollection"; features: ExtrusionFeature[] } {
  const features: ExtrusionFeature[] = [];
  for (const column of columns) {
    if (!Number.isFinite(column.longitude) || !Number.isFinite(column.latitude)) continue;
    const perPixel = metresPerPixel(column.latitude, zoom);
    const top = Math.max(0, column.heightPx) * perPixel;
    const disc = circleRing(column.longitude, column.latitude, COLUMN_RADIUS_PX * perPixel);
    const at = (part: ExtrusionFeature["properties"]["part"], colour: string, base: number, height: number, rings: Array<Array<[number, number]>>) =>
      features.push({
        type: "Feature",
        properties: { key: column.key, part, colour, base: Math.round(base), height: Math.round(height) },
        geometry: { type: "Polygon", coordinates: rings },
      });
    at("column", column.colour, 0, top, [disc]);
    at("cap", CAP_COLOUR, top, top + CAP_PX * perPixel, [disc]);
    if (column.selected) {
      const outer = circleRing(column.longitude, column.latitude, RING_OUTER_PX * perPixel);
      const inner = circleRing(column.longitude, column.latitude, RING_INNER_PX * perPixel).reverse();
      at("ring", "#ffffff", 0, perPixel, [outer, inner]);
    }
  }
  return { type: "FeatureCollection", features };
}
