// The built-in station lists (NIED K-NET/KiK-net, the S-net seafloor
// network) and the detection profiles, read strictly: a record missing a
// field of the right type is skipped, and so is a suspended station.

import type { Point } from "geojson";
import type { StationProperties } from "./station-display";

export const MAX_STATION_LIST_RECORDS = 10_000;
export const STATION_LIST_TOO_LARGE = "Station list is too large";
export const STATION_LIST_NOT_A_LIST = "Station list is not a list";

export interface StationFeature {
  type: "Feature";
  id: string;
  geometry: Point;
  properties: StationProperties;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isText = (value: unknown): value is string => typeof value === "string";

function xy(value: unknown): { x: number; y: number } | null {
  if (!isRecord(value) || !isNumber(value.x) || !isNumber(value.y)) return null;
  return { x: value.x, y: value.y };
}

function location(value: unknown): [number, number] | null {
  if (!isRecord(value) || !isNumber(value.latitude) || !isNumber(value.longitude)) return null;
  if (Math.abs(value.latitude) > 90 || Math.abs(value.longitude) > 180) return null;
  return [value.longitude, value.latitude];
}

function records(raw: unknown): unknown[] {
  if (!Array.isArray(raw)) throw new Error(STATION_LIST_NOT_A_LIST);
  if (raw.length > MAX_STATION_LIST_RECORDS) throw new Error(STATION_LIST_TOO_LARGE);
  return raw;
}

// The values of a station that has reported nothing yet.
export const EMPTY_STATION_VALUES = {
  hazard: "station" as const,
  status: "planned",
  updatedAt: "",
  isTest: false,
  isSuspended: false,
  severity: "info",
  surfaceIntensity: "---",
  undergroundIntensity: "---",
  intensity: "---",
  acceleration: "---",
  hasData: false,
  hasDisplayData: false,
  participatesInReaction: true,
  measurementTimeVerified: false,
  customData: false,
};

export interface NiedStationList {
  features: StationFeature[];
  // The smallest NIED image that holds every station's pixel.
  minimumImageSize: { width: number; height: number };
}

export function loadNiedStationList(raw: unknown): NiedStationList {
  const features: StationFeature[] = [];
  let width = 0;
  let height = 0;
  for (const record of records(raw)) {
    if (!isRecord(record)) continue;
    const { type, code, name, region, sub_region: subRegion, is_suspended: suspended } = record;
    if ((type !== "k_NET" && type !== "kiK_net") || !isText(code) || !isText(name) || !isText(region) || !isText(subRegion)) continue;
    if (typeof suspended !== "boolean" || suspended || !isRecord(record.japanese_coordinate_system_location)) continue;
    const at = location(record.location);
    const point = isRecord(record.point) ? record.point : null;
    const center = xy(point?.center_point);
    const offset = xy(point?.offset);
    if (!at || !center || !offset) continue;
    const sampleX = Math.round(center.x + offset.x);
    const sampleY = Math.round(center.y + offset.y);
    if (sampleX < 0 || sampleY < 0) continue;
    width = Math.max(width, sampleX + 1);
    height = Math.max(height, sampleY + 1);
    const id = `intensity-station-${code}`;
    features.push({
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: at },
      properties: {
        ...EMPTY_STATION_VALUES,
        id,
        kind: "intensity-station",
        title: name,
        summary: `${region} ${subRegion}`.trim(),
        stationNetwork: type,
        stationCode: code,
        stationRegion: region,
        stationSubRegion: subRegion,
        sampleX,
        sampleY,
        sourceName: "NIED",
      },
    });
  }
  return { features, minimumImageSize: { width, height } };
}

// Null when the image is large enough, else the refusal.
export function niedImageSizeError(layer: string, width: number, height: number, minimum: NiedStationList["minimumImageSize"]): string | null {
  if (width >= minimum.width && height >= minimum.height) return null;
  return `NIED ${layer} frame is ${width}x${height}; expected at least ${minimum.width}x${minimum.height}`;
}

export function loadSnetStationList(raw: unknown): StationFeature[] {
  const features: StationFeature[] = [];
  for (const record of records(raw)) {
    if (!isRecord(record) || record.type !== "S-net" || record.is_suspended !== false) continue;
    if (!isText(record.code) || !isText(record.water_depth)) continue;
    const at = location(record.location);
    if (!at) continue;
    const id = `snet-station-${record.code}`;
    features.push({
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: at },
      properties: {
        ...EMPTY_STATION_VALUES,
        id,
        kind: "snet-station",
        title: record.code,
        summary: `S-net ${record.code}`,
        stationNetwork: "S_net",
        stationCode: record.code,
        waterDepth: record.water_depth,
        sourceName: "S-net",
      },
    });
  }
  return features;
}

// ---------------------------------------------------------------- detection profiles

export const DEFAULT_DETECTION_PROFILE = "320";
export const DETECTION_LEVELS: readonly number[] = [
  -3, -2.5, -2, -1.5, -1.17, -0.84, -0.5, -0.17, 0.16, 0.5, 0.83, 1.16, 1.5, 1.83, 2.16, 2.5, 2.83, 3.16, 3.5, 3.83, 4.16, 4.5, 4.75, 5, 5.25,
  5.5, 5.75, 6, 6.25, 6.5,
];
const PROFILE_PATTERN = /^[1-9][1-7][0-9]$/;
const PROFILE_MATCH_DEGREES = 0.002;
const CELL_DEGREES = 0.01;

export interface DetectionProfileTable {
  cells: Map<string, { longitude: number; latitude: number; profile: string }[]>;
}

const cellKey = (longitude: number, latitude: number) => `${Math.floor(longitude / CELL_DEGREES)}:${Math.floor(latitude / CELL_DEGREES)}`;

// Points [longitude, latitude, profile, name]; points with a malformed profile are skipped.
export function loadDetectionProfiles(raw: unknown): DetectionProfileTable {
  const cells: DetectionProfileTable["cells"] = new Map();
  for (const record of records(raw)) {
    if (!Array.isArray(record)) continue;
    const [longitude, latitude, profile] = record;
    if (!isNumber(longitude) || !isNumber(latitude) || !isText(profile) || !PROFILE_PATTERN.test(profile)) continue;
    const key = cellKey(longitude, latitude);
    const cell = cells.get(key) ?? [];
    cell.push({ longitude, latitude, profile });
    cells.set(key, cell);
  }
  return { cells };
}

export function stationDetectionProfile(
  properties: { detectionProfile?: unknown; stationNetwork?: string },
  coordinates: readonly number[],
  table: DetectionProfileTable,
): string {
  if (isText(properties.detectionProfile) && PROFILE_PATTERN.test(properties.detectionProfile)) return properties.detectionProfile;
  if (!["k_NET", "kiK_net", "NIED"].includes(properties.stationNetwork ?? "")) return DEFAULT_DETECTION_PROFILE;
  const [longitude = 0, latitude = 0] = coordinates;
  let best: { profile: string; distance: number } | null = null;
  for (let dx = -1; dx <= 1; dx += 1) {
    for (let dy = -1; dy <= 1; dy += 1) {
      const key = `${Math.floor(longitude / CELL_DEGREES) + dx}:${Math.floor(latitude / CELL_DEGREES) + dy}`;
      for (const point of table.cells.get(key) ?? []) {
        const distance = Math.hypot(point.longitude - longitude, point.latitude - latitude);
        if (distance <= PROFILE_MATCH_DEGREES && (!best || distance < best.distance)) best = { profile: point.profile, distance };
      }
    }
  }
  return best?.profile ?? DEFAULT_DETECTION_PROFILE;
}
