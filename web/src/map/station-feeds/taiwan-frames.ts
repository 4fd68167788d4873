// TREM and P-Alert frames (from the hub or the page's own reads) turned into
// station values, with the station lists that place them.

import type { StationFeature } from "../station-lists";
import { intensityFromPga, taiwanStationFeatures, type TaiwanSource, type TaiwanStation } from "./station-values";
import { palertTimestamp } from "./kma-palert-fetch";

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const validPosition = (latitude: unknown, longitude: unknown): latitude is number =>
  typeof latitude === "number" && typeof longitude === "number" && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;

const MAX_TAIWAN_STATIONS = 10_000;

// The TREM station resource: station id -> {net, info: [{lat, lon, name?, time?}]}; the last entry places the station.
function readTremStationMetadata(text: string | null | undefined): Map<string, TaiwanStation> | null {
  if (!text) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return readTremStationTable(text);
  }
  if (!isRecord(raw)) return null;
  const stations = new Map<string, TaiwanStation>();
  for (const [code, entry] of Object.entries(raw)) {
    if (stations.size >= MAX_TAIWAN_STATIONS) break;
    if (!isRecord(entry) || !Array.isArray(entry.info) || entry.info.length === 0) continue;
    const info = entry.info[entry.info.length - 1];
    if (!isRecord(info) || !validPosition(info.lat, info.lon)) continue;
    const name = typeof info.name === "string" ? info.name : typeof entry.net === "string" ? `${entry.net} ${code}` : code;
    stations.set(code, { code, name, latitude: info.lat, longitude: info.lon as number });
  }
  return stations.size > 0 ? stations : null;
}

// The same resource as comma-separated text (what the back end checks and
// forwards): a header naming the columns, `id`, `lat` and `lon` required,
// `name` and `net` used when present.
function readTremStationTable(text: string): Map<string, TaiwanStation> | null {
  const lines = text.trim().split(/\r?\n/);
  const header = (lines[0] ?? "").split(",").map((cell) => cell.trim());
  const column = (name: string) => header.indexOf(name);
  const [id, lat, lon, name, net] = ["id", "lat", "lon", "name", "net"].map(column) as [number, number, number, number, number];
  if (id < 0 || lat < 0 || lon < 0) return null;
  const stations = new Map<string, TaiwanStation>();
  for (const line of lines.slice(1)) {
    if (stations.size >= MAX_TAIWAN_STATIONS) break;
    const cells = line.split(",").map((cell) => cell.trim());
    const code = cells[id] ?? "";
    const latitude = cells[lat] === undefined || cells[lat] === "" ? NaN : Number(cells[lat]);
    const longitude = cells[lon] === undefined || cells[lon] === "" ? NaN : Number(cells[lon]);
    if (code === "" || !Number.isFinite(latitude) || !Number.isFinite(longitude) || !validPosition(latitude, longitude)) continue;
    const given = name >= 0 ? (cells[name] ?? "") : "";
    const network = net >= 0 ? (cells[net] ?? "") : "";
    stations.set(code, { code, name: given !== "" ? given : network !== "" ? `${network} ${code}` : code, latitude, longitude });
  }
  return stations.size > 0 ? stations : null;
}

// A built-in list [{code, name, latitude, longitude, time?}]; for a repeated code the latest record wins.
export function loadTaiwanStationList(raw: unknown): Map<string, TaiwanStation> {
  const latest = new Map<string, { station: TaiwanStation; at: number }>();
  if (!Array.isArray(raw)) return new Map();
  for (const record of raw.slice(0, MAX_TAIWAN_STATIONS)) {
    if (!isRecord(record) || typeof record.code !== "string" || typeof record.name !== "string") continue;
    if (!validPosition(record.latitude, record.longitude)) continue;
    const at = palertTimestamp(record.time) ?? 0;
    const known = latest.get(record.code);
    if (known && known.at > at) continue;
    latest.set(record.code, { station: { code: record.code, name: record.name, latitude: record.latitude, longitude: record.longitude as number }, at });
  }
  return new Map([...latest].map(([code, { station }]) => [code, station]));
}

export interface TaiwanLists {
  // The last valid TREM metadata received with a frame.
  tremMetadata: Map<string, TaiwanStation> | null;
  tremBuiltIn: Map<string, TaiwanStation>;
  palertBuiltIn: Map<string, TaiwanStation>;
}

export function tremFrameFeatures(payload: unknown, frameTime: string, metadataText: string | null | undefined, lists: TaiwanLists): StationFeature[] {
  const metadata = readTremStationMetadata(metadataText);
  if (metadata) lists.tremMetadata = metadata;
  if (!isRecord(payload)) return [];
  const values = new Map<string, { pgaGal: number | null; intensity: number | null }>();
  if (isRecord(payload.stations)) {
    for (const [code, value] of Object.entries(payload.stations)) {
      if (!isRecord(value)) continue;
      values.set(code, { pgaGal: finite(value.pga), intensity: finite(value.i) });
    }
    return taiwanStationFeatures("trem", { frameTime, values, stations: lists.tremMetadata ?? new Map() });
  }
  if (isRecord(payload.station)) {
    const station = payload.station;
    const code = typeof station.id === "string" || typeof station.id === "number" ? String(station.id) : null;
    if (code === null) return [];
    const intensity = station.alert === 1 ? finite(station.I) : finite(station.i);
    values.set(code, { pgaGal: finite(station.pga), intensity });
    return taiwanStationFeatures("trem", { frameTime, values, stations: lists.tremBuiltIn });
  }
  return [];
}

export function palertFrameFeatures(payload: unknown, frameTime: string, lists: TaiwanLists): StationFeature[] {
  const realtime = isRecord(payload) && isRecord(payload.data) ? payload.data.realtimePGA : undefined;
  if (!isRecord(realtime) || !isRecord(realtime.dataVals)) return [];
  const values = new Map<string, { pgaGal: number | null; intensity: number | null }>();
  for (const [code, value] of Object.entries(realtime.dataVals)) {
    const pga = typeof value === "string" ? Number(value) : finite(value);
    if (pga === null || !Number.isFinite(pga)) continue;
    values.set(code, { pgaGal: pga >= 0 ? pga : null, intensity: intensityFromPga(pga) });
  }
  return taiwanStationFeatures("palert" satisfies TaiwanSource, { frameTime, values, stations: lists.palertBuiltIn });
}
