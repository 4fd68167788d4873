// Names a point the user chose for a test event: the intensity area holding
// it, a preset close by, the map service's reverse geocoding, the nearest
// area centre, or the coordinates themselves.

import { greatCircleKm } from "@/seismic/estimate/geodesy";
import type { IntensityAreaSet } from "@/map/intensity-areas/area-set";
import { PRESET_PLACES } from "../../eew/eew-test/test-issuers";
import { pageFetch, timedSignal } from "@/platform/bounded-fetch";

export const PLACE_LOOKUP_DELAY_MS = 250;
export const PLACE_LOOKUP_BUDGET_MS = 6_000;
const GEOCODING_TIMEOUT_MS = 5_000;
export const INVALID_COORDINATES = "坐标无效";
const PRESET_RADIUS_KM = 5;
const NEAREST_AREA_KM = 250;
// Longest reverse-geocoding answer read.
const MAX_GEOCODING_BYTES = 256 * 1024;

const validPoint = (latitude: number, longitude: number) =>
  Number.isFinite(latitude) && Number.isFinite(longitude) && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;

// "38.268°N 140.869°E", or "坐标无效".
export function coordinateName(latitude: number, longitude: number): string {
  if (!validPoint(latitude, longitude)) return INVALID_COORDINATES;
  const lat = `${Math.abs(latitude).toFixed(3)}°${latitude < 0 ? "S" : "N"}`;
  const lon = `${Math.abs(longitude).toFixed(3)}°${longitude < 0 ? "W" : "E"}`;
  return `${lat} ${lon}`;
}

// What the form writes for a point that is no preset.
export function coordinateLabel(latitude: number, longitude: number): string {
  return `${latitude}°, ${longitude}°`;
}

function presetNear(latitude: number, longitude: number): string | null {
  let best: string | null = null;
  let bestKm = PRESET_RADIUS_KM;
  for (const place of PRESET_PLACES) {
    const km = greatCircleKm(latitude, longitude, place.latitude, place.longitude);
    if (km <= bestKm) {
      bestKm = km;
      best = place.name;
    }
  }
  return best;
}

function nearestAreaCentre(areas: IntensityAreaSet, latitude: number, longitude: number): string | null {
  let best: string | null = null;
  let bestKm = NEAREST_AREA_KM;
  for (const area of areas.areas) {
    const km = greatCircleKm(latitude, longitude, area.center[1], area.center[0]);
    if (km <= bestKm) {
      bestKm = km;
      best = area.name;
    }
  }
  return best === null ? null : `${best}附近（${coordinateName(latitude, longitude)}）`;
}

export interface GeocodingOptions {
  baseUrl: string;
  token: string | null;
  fetcher?: typeof fetch;
  signal?: AbortSignal;
}

// The map service's name of the point, or null when it has none or fails.
async function reverseGeocode(latitude: number, longitude: number, options: GeocodingOptions): Promise<string | null> {
  if (!options.token) return null;
  const url = new URL(`/geocoding/v5/mapbox.places/${longitude},${latitude}.json`, options.baseUrl);
  url.searchParams.set("access_token", options.token);
  url.searchParams.set("language", "zh-Hans");
  url.searchParams.set("worldview", "cn");
  url.searchParams.set("types", "locality,place,district,region,country");
  url.searchParams.set("limit", "1");
  const timeout = timedSignal(GEOCODING_TIMEOUT_MS, options.signal);
  try {
    const response = await (options.fetcher ?? pageFetch)(url.toString(), { signal: timeout.signal });
    if (!response.ok) return null;
    const text = await response.text();
    if (text.length > MAX_GEOCODING_BYTES) return null;
    const body = JSON.parse(text) as { features?: { place_name?: unknown; text?: unknown }[] };
    const feature = Array.isArray(body.features) ? body.features[0] : undefined;
    const name = feature && (typeof feature.place_name === "string" ? feature.place_name : feature.text);
    return typeof name === "string" && name.trim() !== "" ? name.trim().slice(0, 200) : null;
  } catch {
    return null;
  } finally {
    timeout.done();
  }
}

export interface PlaceLookup {
  areas: () => Promise<IntensityAreaSet | null>;
  geocoding: GeocodingOptions;
}

// The name of a point by the chain above.
export async function namePlace(latitude: number, longitude: number, lookup: PlaceLookup): Promise<string> {
  if (!validPoint(latitude, longitude)) return INVALID_COORDINATES;
  const areas = await lookup.areas().catch(() => null);
  const area = areas?.areaAt(longitude, latitude);
  if (area) return area.name;
  const preset = presetNear(latitude, longitude);
  if (preset) return preset;
  const geocoded = await reverseGeocode(latitude, longitude, lookup.geocoding);
  if (geocoded) return geocoded;
  const nearest = areas ? nearestAreaCentre(areas, latitude, longitude) : null;
  return nearest ?? coordinateName(latitude, longitude);
}
