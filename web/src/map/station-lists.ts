// The built-in station lists (NIED K-NET/KiK-net, the S-net seafloor
// network), read strictly: a record missing a field of the right type is
// skipped, and so is a suspended station.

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
