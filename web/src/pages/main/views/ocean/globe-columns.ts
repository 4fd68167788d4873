// The observed-height columns on the globe: each station's column is a 3-D
// extrusion of a 24-sided circle, its radius and height given in screen
// pixels and turned into metres at the station's latitude and the map's zoom,
// and a white ring at the foot of the selected one. The column's style sets
// its radius and top: "srev" a lighter cap, "minimal" a thin bare column,
// "capsule" a wide column with a rounded top, "flag" a pole with a flag.

export const GLOBE_COLUMN_SOURCE = "tsunami-height-3d";
export const GLOBE_COLUMN_LAYER = "tsunami-height-3d";
export const COLUMN_SIDES = 24;
const CAP_COLOUR = "#e7d6ee";
const CAP_PX = 2;
// The selected ring lies this far outside the column.
const RING_INNER_GAP_PX = 2;
const RING_OUTER_GAP_PX = 5;
const FLAG_PX = 5.5;
const POLE_COLOUR = "#e2e8f0";

export type ColumnStyle = "srev" | "minimal" | "capsule" | "flag";
export const COLUMN_STYLES: readonly ColumnStyle[] = ["srev", "minimal", "capsule", "flag"];
export const COLUMN_STYLE_RADIUS_PX: Readonly<Record<ColumnStyle, number>> = { srev: 9, minimal: 5, capsule: 13, flag: 3 };

// How far above a column's top (pixels) its style reaches.
export function columnTopPx(heightPx: number, style: ColumnStyle = "srev"): number {
  const top = Math.max(0, heightPx);
  return style === "srev" ? top + CAP_PX : top;
}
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
  properties: { key: string; part: "column" | "cap" | "ring" | "flag"; colour: string; base: number; height: number };
  geometry: { type: "Polygon"; coordinates: Array<Array<[number, number]>> };
}

// A closed rectangle east of a place: from `from` to `to` metres east, `half`
// metres either side north and south.
function eastRectangle(longitude: number, latitude: number, from: number, to: number, half: number): Array<[number, number]> {
  const cosLat = Math.max(1e-6, Math.cos((latitude * Math.PI) / 180));
  const at = (east: number, north: number): [number, number] => [
    Number((longitude + east / (METRES_PER_DEGREE * cosLat)).toFixed(7)),
    Number((latitude + north / METRES_PER_DEGREE).toFixed(7)),
  ];
  return [at(from, -half), at(to, -half), at(to, half), at(from, half), at(from, -half)];
}

// The extrusion features of the columns at a zoom in a style: per station its
// column, the style's top and, when selected, the ring at its foot (a ring
// with a hole).
export function globeColumnFeatures(
  columns: GlobeColumn[],
  zoom: number,
  style: ColumnStyle = "srev",
): { type: "FeatureCollection"; features: ExtrusionFeature[] } {
  const features: ExtrusionFeature[] = [];
  const radiusPx = COLUMN_STYLE_RADIUS_PX[style];
  for (const column of columns) {
    if (!Number.isFinite(column.longitude) || !Number.isFinite(column.latitude)) continue;
    const perPixel = metresPerPixel(column.latitude, zoom);
    const heightPx = Math.max(0, Number.isFinite(column.heightPx) ? column.heightPx : 0);
    const top = heightPx * perPixel;
    const disc = (px: number) => circleRing(column.longitude, column.latitude, px * perPixel);
    const at = (part: ExtrusionFeature["properties"]["part"], colour: string, base: number, height: number, rings: Array<Array<[number, number]>>) =>
      features.push({
        type: "Feature",
        properties: { key: column.key, part, colour, base: Math.round(base), height: Math.round(height) },
        geometry: { type: "Polygon", coordinates: rings },
      });
    if (style === "capsule") {
      // The top rounds off in two narrower steps within the column's height.
      const step = Math.min(heightPx / 3, 4) * perPixel;
      at("column", column.colour, 0, top - 2 * step, [disc(radiusPx)]);
      at("cap", column.colour, top - 2 * step, top - step, [disc(radiusPx * 0.8)]);
      at("cap", column.colour, top - step, top, [disc(radiusPx * 0.5)]);
    } else if (style === "flag") {
      // A light pole carrying a flag of the height's colour at its top.
      const flag = Math.min(FLAG_PX, heightPx) * perPixel;
      at("column", POLE_COLOUR, 0, top, [disc(radiusPx)]);
      at("flag", column.colour, top - flag, top, [
        eastRectangle(column.longitude, column.latitude, radiusPx * perPixel * 0.5, (radiusPx + 2 * FLAG_PX) * perPixel, (FLAG_PX / 5) * perPixel),
      ]);
    } else {
      at("column", column.colour, 0, top, [disc(radiusPx)]);
      if (style === "srev") at("cap", CAP_COLOUR, top, top + CAP_PX * perPixel, [disc(radiusPx)]);
    }
    if (column.selected) {
      const outer = disc(radiusPx + RING_OUTER_GAP_PX);
      const inner = disc(radiusPx + RING_INNER_GAP_PX).reverse();
      at("ring", "#ffffff", 0, perPixel, [outer, inner]);
    }
  }
  return { type: "FeatureCollection", features };
}
