// The alignment editor's pure parts: the station list, the record menu, the
// travel-time message, the pick moves of the canvas and the map's geometry.

import type { AlignmentIndex, AlignmentRecord, AlignmentStation } from "./wenchuan-alignments";
import { pickLimit, stationAllowsAlignment, travelOf } from "./wenchuan-alignments";

const WINDOW_MIN_S = 0.1;
const WINDOW_MAX_S = 600;
export const WINDOW_DEFAULT_S = 40;
const CIRCLE_POINTS = 181;
const EARTH_RADIUS_KM = 6_371;

// Stations whose name or code holds the search text (case-insensitive).
export function searchStations(index: AlignmentIndex, search: string): AlignmentStation[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === "") return index.stations;
  return index.stations.filter((station) => station.name.toLowerCase().includes(wanted) || station.station_code.toLowerCase().includes(wanted));
}

// A station's records, the "UD" component first.
export function stationRecords(index: AlignmentIndex, stationId: string): AlignmentRecord[] {
  const records = index.records.filter((record) => record.stationId === stationId);
  return [...records.filter((record) => record.component === "UD"), ...records.filter((record) => record.component !== "UD")];
}

type TravelState =
  | { kind: "ok"; seconds: number; phase: string }
  | { kind: "no-calculation" }
  | { kind: "no-first-p" }
  | { kind: "no-travel" };

export function travelState(index: AlignmentIndex, station: AlignmentStation | null, model: string): TravelState {
  if (!station || !stationAllowsAlignment(station)) return { kind: "no-calculation" };
  const travel = travelOf(index, station.station_instance_id, model);
  if (travel?.failure === "no_valid_first_P_ray") return { kind: "no-first-p" };
  if (!travel || travel.seconds === null || !(travel.seconds > 0)) return { kind: "no-travel" };
  return { kind: "ok", seconds: travel.seconds, phase: travel.phase };
}

export const clampWindow = (seconds: number) => Math.min(WINDOW_MAX_S, Math.max(WINDOW_MIN_S, seconds));

// The window after one wheel step: out ×1.25, in ×0.8.
export const wheelWindow = (seconds: number, deltaY: number) => (deltaY === 0 ? seconds : clampWindow(seconds * (deltaY > 0 ? 1.25 : 0.8)));

// The pick kept on the record: a sample position within [0, (count − 1) × dt].
export function clampPick(record: AlignmentRecord, seconds: number): number {
  const limit = pickLimit(record);
  const snapped = Math.round(seconds / record.dt) * record.dt;
  return Math.min(limit, Math.max(0, Number(snapped.toFixed(9))));
}

// An arrow key's move: one sample, ten with Shift.
export const keyStep = (record: AlignmentRecord, key: string, shift: boolean): number =>
  key === "ArrowLeft" ? -(shift ? 10 : 1) * record.dt : key === "ArrowRight" ? (shift ? 10 : 1) * record.dt : 0;

// The point `distanceKm` from (lat, lon) towards `bearing` degrees.
function destination(latitude: number, longitude: number, distanceKm: number, bearing: number): [number, number] {
  const rad = Math.PI / 180;
  const angular = distanceKm / EARTH_RADIUS_KM;
  const lat1 = latitude * rad;
  const theta = bearing * rad;
  const lat2 = Math.asin(Math.sin(lat1) * Math.cos(angular) + Math.cos(lat1) * Math.sin(angular) * Math.cos(theta));
  const lon2 = longitude * rad + Math.atan2(Math.sin(theta) * Math.sin(angular) * Math.cos(lat1), Math.cos(angular) - Math.sin(lat1) * Math.sin(lat2));
  return [lat2 / rad, ((((lon2 / rad + 540) % 360) + 360) % 360) - 180];
}

// The P circle: 181 points, the first and last the same.
export function pCircle(latitude: number, longitude: number, radiusKm: number): [number, number][] {
  return Array.from({ length: CIRCLE_POINTS }, (_, i) => destination(latitude, longitude, radiusKm, (i * 360) / (CIRCLE_POINTS - 1)));
}

// (x, y) of the map's points: the stations' and epicentre's box with a margin, equal degrees.
export function mapProjection(points: readonly [number, number][], width: number, height: number, margin = 16) {
  const lats = points.map((point) => point[0]);
  const lons = points.map((point) => point[1]);
  let [south, north, west, east] = [Math.min(...lats), Math.max(...lats), Math.min(...lons), Math.max(...lons)];
  if (!Number.isFinite(south)) [south, north, west, east] = [0, 1, 0, 1];
  const spanLat = Math.max(north - south, 0.5);
  const spanLon = Math.max(east - west, 0.5);
  const scale = Math.min((width - 2 * margin) / spanLon, (height - 2 * margin) / spanLat);
  const centreLat = (north + south) / 2;
  const centreLon = (east + west) / 2;
  return ([lat, lon]: [number, number]): [number, number] => [width / 2 + (lon - centreLon) * scale, height / 2 - (lat - centreLat) * scale];
}
