// A synthetic earthquake for the program's own self-checks: 25 Wolfx stations
// within 0.9° of 139.70° E, 35.60° N whose intensity rises at each station's
// P time from a source 40 km deep (JMA2001 table), after 30 s of quiet, and
// 40 quiet stations 3.2–4.4° away. Frames are 1 s apart.
import type { TravelTimeGrid } from "../estimate/travel-time-tables";
import type { HypStation, MotionObservation } from "./records";

export const SCENE_LONGITUDE = 139.7;
export const SCENE_LATITUDE = 35.6;
export const SCENE_DEPTH_KM = 40;
export const SCENE_QUIET_SECONDS = 30;
const RADIANS = Math.PI / 180;
const QUIET_INTENSITY = -1;

export interface SceneStation {
  station: HypStation;
  // null for a station that stays quiet.
  onsetAt: number | null;
}

function surfaceKm(lon1: number, lat1: number, lon2: number, lat2: number): number {
  const dLat = (lat2 - lat1) * RADIANS;
  const dLon = (lon2 - lon1) * RADIANS;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * RADIANS) * Math.cos(lat2 * RADIANS) * Math.sin(dLon / 2) ** 2;
  return 2 * 6371 * Math.asin(Math.sqrt(a));
}

// P seconds at `distanceKm` from the 40 km row of the table, linearly between
// its distance samples; null when the table lacks the row.
export function sceneP(grid: TravelTimeGrid, distanceKm: number): number | null {
  const row = grid.depthsKm.indexOf(SCENE_DEPTH_KM);
  if (row < 0) return null;
  const distances = grid.distancesKm;
  const width = distances.length;
  let upper = 0;
  while (upper < width && distances[upper]! < distanceKm) upper += 1;
  if (upper === 0) return grid.pSeconds[row * width]!;
  if (upper === width) return grid.pSeconds[row * width + width - 1]!;
  const lower = upper - 1;
  const share = (distanceKm - distances[lower]!) / (distances[upper]! - distances[lower]!);
  return grid.pSeconds[row * width + lower]! + (grid.pSeconds[row * width + upper]! - grid.pSeconds[row * width + lower]!) * share;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

function wolfx(id: string, longitude: number, latitude: number): HypStation {
  return { id, physicalId: `wolfx:${id}`, label: id, source: "wolfx", latitude, longitude, elevationM: 0 };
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
    const p = sceneP(grid, surfaceKm(SCENE_LONGITUDE, SCENE_LATITUDE, longitude, latitude));
    stations.push({ station: wolfx(`SYN${k}`, longitude, latitude), onsetAt: p === null ? null : originAt + Math.round(p * 1000) });
  }
  for (let k = 0; k < 40; k += 1) {
    const angle = k * 9 * RADIANS;
    const radius = 3.2 + (1.2 * (k % 5)) / 4;
    const longitude = round3(SCENE_LONGITUDE + (radius * Math.cos(angle)) / cosLat);
    const latitude = round3(SCENE_LATITUDE + radius * Math.sin(angle));
    stations.push({ station: wolfx(`QUIET${k}`, longitude, latitude), onsetAt: null });
  }
  return stations;
}

// Intensity at a station at `at`: quiet before its P time, then rising by
// half a level a second to 4.
export function sceneIntensity(scene: SceneStation, at: number): number {
  if (scene.onsetAt === null || at < scene.onsetAt) return QUIET_INTENSITY;
  return Math.min(4, 1 + (0.5 * (at - scene.onsetAt)) / 1000);
}

// One 1 Hz reading of every station at `at`.
export function sceneReadings(scene: SceneStation[], at: number): MotionObservation[] {
  return scene.map((entry) => ({
    station: entry.station,
    observedAt: at,
    receivedAt: at,
    intensity: sceneIntensity(entry, at),
    pgaGal: null,
    mode: "live",
    amplitudeKind: "category",
  }));
}
