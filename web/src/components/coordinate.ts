// The shared coordinate rule: a point is usable when both numbers are finite,
// latitude −90…90 and longitude −180…180 (the ends included). A longitude
// picked on a map that was panned round the globe is wrapped into that range.

export interface Coordinate {
  longitude: number;
  latitude: number;
}

export function isValidCoordinate(value: Partial<Coordinate> | null | undefined): value is Coordinate {
  if (!value) return false;
  const { longitude, latitude } = value;
  return (
    typeof longitude === "number" &&
    typeof latitude === "number" &&
    Number.isFinite(longitude) &&
    Number.isFinite(latitude) &&
    latitude >= -90 &&
    latitude <= 90 &&
    longitude >= -180 &&
    longitude <= 180
  );
}

export function wrapLongitude(longitude: number): number {
  if (longitude >= -180 && longitude <= 180) return longitude;
  const wrapped = ((((longitude + 180) % 360) + 360) % 360) - 180;
  return wrapped === -180 && longitude > 0 ? 180 : wrapped;
}
