// Which travel-time model covers an epicentre. Japan's polygon is tested first,
// so a point inside both is Japan.

export type TravelTimeRegion = "jma2001" | "china-average" | "global-average";

type Polygon = readonly (readonly [number, number])[];

// [longitude, latitude] corners.
const JMA2001_POLYGON: Polygon = [
  [121.5, 23], [128.5, 22.5], [134.5, 27.5], [143.5, 29.5], [153.5, 35],
  [153.5, 47.5], [143, 49.5], [136, 43], [130, 36], [124, 30],
];

const CHINA_POLYGON: Polygon = [
  [73, 40], [78, 30], [87, 26], [98, 20], [110, 18], [122.5, 20],
  [125, 27], [134, 42], [130, 49], [120, 54], [99, 51], [84, 49],
];

// Even-odd rule: a ray to the east crosses the outline an odd number of times.
function insidePolygon(polygon: Polygon, longitude: number, latitude: number): boolean {
  let inside = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i, i += 1) {
    const [xi, yi] = polygon[i]!;
    const [xj, yj] = polygon[j]!;
    if (yi > latitude !== yj > latitude && longitude < ((xj - xi) * (latitude - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

export function selectTravelTimeRegion(latitude: number, longitude: number): TravelTimeRegion {
  if (!Number.isFinite(latitude) || !Number.isFinite(longitude)) return "global-average";
  if (insidePolygon(JMA2001_POLYGON, longitude, latitude)) return "jma2001";
  if (insidePolygon(CHINA_POLYGON, longitude, latitude)) return "china-average";
  return "global-average";
}

// The constant speeds (km/s) of the averaged regions.
export const AVERAGED_SPEEDS: Readonly<Record<"china-average" | "global-average", { p: number; s: number }>> = {
  "china-average": { p: 6.1, s: 3.53 },
  "global-average": { p: 5.8, s: 3.4 },
};
