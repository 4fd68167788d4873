// Distances on the Earth's surface, on the sphere of mean radius.

export const EARTH_RADIUS_KM = 6371.0088;

export interface GeoPoint {
  longitude: number;
  latitude: number;
}

const RADIANS = Math.PI / 180;

// Haversine central angle in radians; NaN when a coordinate is not finite.
function centralAngleRadians(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  const dLatitude = (toLatitude - fromLatitude) * RADIANS;
  const dLongitude = (toLongitude - fromLongitude) * RADIANS;
  const h =
    Math.sin(dLatitude / 2) ** 2 +
    Math.cos(fromLatitude * RADIANS) * Math.cos(toLatitude * RADIANS) * Math.sin(dLongitude / 2) ** 2;
  return 2 * Math.asin(Math.sqrt(Math.min(1, h)));
}

// The same angle in degrees.
export function centralAngleDegrees(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  return centralAngleRadians(fromLatitude, fromLongitude, toLatitude, toLongitude) / RADIANS;
}

// Haversine great-circle distance in km; NaN when a coordinate is not finite.
export function greatCircleKm(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  return EARTH_RADIUS_KM * centralAngleRadians(fromLatitude, fromLongitude, toLatitude, toLongitude);
}

export function isValidLatitude(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= 90;
}

export function isValidLongitude(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= 180;
}

export function isValidPoint(point: GeoPoint | null | undefined): point is GeoPoint {
  return point != null && isValidLatitude(point.latitude) && isValidLongitude(point.longitude);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function clamp(value: number, minimum: number, maximum: number): number {
  return Math.min(maximum, Math.max(minimum, value));
}
