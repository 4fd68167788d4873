// A synthetic earthquake for the program's own self-checks: 25 Wolfx stations
// within 0.9° of 139.70° E, 35.60° N whose intensity rises at each station's
// P time from a source 40 km deep (JMA2001 table), after 30 s of quiet, holds
// for 30 s and dies away, and 40 quiet stations 3.2–4.4° away. Each station
// measures its PGA as an M 6.0 source gives it at its distance, scaled with
// the intensity. Frames are 1 s apart.
import type { TravelTimeGrid } from "../estimate/travel-time-tables";
import { ordinaryPga } from "./magnitude-relations";
import type { HypStation, MotionObservation } from "./records";

export const SCENE_LONGITUDE = 139.7;
export const SCENE_LATITUDE = 35.6;
export const SCENE_DEPTH_KM = 40;
export const SCENE_QUIET_SECONDS = 30;
const SCENE_MAGNITUDE = 6;
// How long a station shakes at its peak before it dies away at one level a second.
const SCENE_SHAKE_SECONDS = 30;
const RADIANS = Math.PI / 180;
const QUIET_INTENSITY = -1;
const PEAK_INTENSITY = 4;

export interface SceneStation {
  station: HypStation;
  // null for a station that stays quiet.
  onsetAt: number | null;
  // PGA (gal) at the peak intensity.
  peakPgaGal: number;
}

function surfaceKm(lon1: number, lat1: number, lon2: number, lat2: number): number {
  const dLat = (lat2 - lat1) * RADIANS;
  const dLon = (lon2 - lon1) * RADIANS;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * RADIANS) * Math.cos(lat2 * RADIANS) * Math.sin(dLon / 2) ** 2;
  return 2 * 6371 * Math.asin(Math.sqrt(a));
}

// P (or S) seconds at `distanceKm` from the 40 km row of the table, linearly
// between its distance samples; null when the table lacks the row.
function sceneP(grid: TravelTimeGrid, distanceKm: number, phase: "p" | "s" = "p"): number | null {
  const row = grid.depthsKm.indexOf(SCENE_DEPTH_KM);
  if (row < 0) return null;
  const times = phase === "p" ? grid.pSeconds : grid.sSeconds;
  const distances = grid.distancesKm;
  const width = distances.length;
  let upper = 0;
  while (upper < width && distances[upper]! < distanceKm) upper += 1;
  if (upper === 0) return times[row * width]!;
  if (upper === width) return times[row * width + width - 1]!;
  const lower = upper - 1;
  const share = (distanceKm - distances[lower]!) / (distances[upper]! - distances[lower]!);
  return times[row * width + lower]! + (times[row * width + upper]! - times[row * width + lower]!) * share;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

function wolfx(id: string, longitude: number, latitude: number): HypStation {
  return { id, physicalId: `wolfx:${id}`, label: id, source: "wolfx", latitude, longitude, elevationM: 0 };
}

function sceneStation(grid: TravelTimeGrid, id: string, longitude: number, latitude: number, originAt: number, onsetAt?: number | null): SceneStation {
  const distanceKm = surfaceKm(SCENE_LONGITUDE, SCENE_LATITUDE, longitude, latitude);
  const p = onsetAt === undefined ? sceneP(grid, distanceKm) : null;
  return {
    station: wolfx(id, longitude, latitude),
    onsetAt: onsetAt !== undefined ? onsetAt : p === null ? null : originAt + Math.round(p * 1000),
    peakPgaGal: ordinaryPga(SCENE_MAGNITUDE, Math.hypot(distanceKm, SCENE_DEPTH_KM), SCENE_DEPTH_KM),
  };
}

// The stations of a scene whose source broke at `originAt`.
export function sceneStations(grid: TravelTimeGrid, originAt: number): SceneStation[] {
  const cosLat = Math.cos(SCENE_LATITUDE * RADIANS);
  const stations: SceneStation[] = [];
  for (let k = 0; k < 25; k += 1) {
    const angle = k * 137.5 * RADIANS;
    const radius = 0.08 + (0.8 * k) / 24;
    const longitude = round3(SCENE_LONGITUDE + (radius * Math.cos(angle)) / cosLat);
    const latitude = round3(SCENE_LATITUDE + radius * Math.sin(angle));
    stations.push(sceneStation(grid, `SYN${k}`, longitude, latitude, originAt));
  }
  for (let k = 0; k < 40; k += 1) {
    const angle = k * 9 * RADIANS;
    const radius = 3.2 + (1.2 * (k % 5)) / 4;
    const longitude = round3(SCENE_LONGITUDE + (radius * Math.cos(angle)) / cosLat);
    const latitude = round3(SCENE_LATITUDE + radius * Math.sin(angle));
    stations.push(sceneStation(grid, `QUIET${k}`, longitude, latitude, originAt, null));
  }
  return stations;
}

// `count` stations 0.2° apart due south of the source that all start shaking
// at `onsetAt`, placed where the S wave of the scene's source arrives then
// (so their onsets fit its location). They report quiet readings before.
export function lateStations(grid: TravelTimeGrid, originAt: number, onsetAt: number, count: number): SceneStation[] {
  const elapsed = (onsetAt - originAt) / 1000;
  let distanceKm = 10;
  while (distanceKm < 1_000 && (sceneP(grid, distanceKm, "s") ?? Infinity) < elapsed) distanceKm += 1;
  const latitude = SCENE_LATITUDE - distanceKm / 111.19;
  const cosLat = Math.cos(latitude * RADIANS);
  return Array.from({ length: count }, (_, k) =>
    sceneStation(grid, `LATE${k}`, round3(SCENE_LONGITUDE + (0.2 * (k - (count - 1) / 2)) / cosLat), round3(latitude), originAt, onsetAt),
  );
}

// Intensity at a station at `at`: quiet before its P time, then rising by
// half a level a second to 4, held for 30 s after the onset, then falling by a
// level a second back to quiet.
function sceneIntensity(scene: SceneStation, at: number): number {
  if (scene.onsetAt === null || at < scene.onsetAt) return QUIET_INTENSITY;
  const seconds = (at - scene.onsetAt) / 1000;
  if (seconds <= SCENE_SHAKE_SECONDS) return Math.min(PEAK_INTENSITY, 1 + 0.5 * seconds);
  return Math.max(QUIET_INTENSITY, PEAK_INTENSITY - (seconds - SCENE_SHAKE_SECONDS));
}

// PGA at the station for an intensity: a tenfold change per two levels.
function scenePga(scene: SceneStation, intensity: number): number {
  return scene.peakPgaGal * 10 ** ((intensity - PEAK_INTENSITY) / 2);
}

// One 1 Hz reading of every station at `at`.
export function sceneReadings(scene: SceneStation[], at: number): MotionObservation[] {
  return scene.map((entry) => {
    const intensity = sceneIntensity(entry, at);
    return {
      station: entry.station,
      observedAt: at,
      receivedAt: at,
      intensity,
      pgaGal: Math.round(scenePga(entry, intensity) * 1000) / 1000,
      pgaObservedAt: at,
      mode: "live",
      amplitudeKind: "instrument",
    };
  });
}
