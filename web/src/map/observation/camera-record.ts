// The observation map's stored camera (sessionStorage): written on every
// move end and when the view unmounts, read at start only when it was saved
// for the projection the map opens with and every number is finite, so a
// return to the page does not jump. A configured default view wins over it.
import type { MapCamera } from "../map-configuration";

export const CAMERA_RECORD_KEY = "quorvel.observation-map-camera.v1";
// Far more than a record needs; anything longer is not ours.
const MAX_RECORD_CHARS = 1_024;

export type CameraProjection = "globe" | "flat";

export interface CameraRecord extends MapCamera {
  mode: CameraProjection;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function readCameraRecord(storage: Pick<Storage, "getItem"> | null, projection: CameraProjection): MapCamera | undefined {
  let text: string | null = null;
  try {
    text = storage?.getItem(CAMERA_RECORD_KEY) ?? null;
  } catch {
    return undefined;
  }
  if (text === null || text.length > MAX_RECORD_CHARS) return undefined;
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof record !== "object" || record === null) return undefined;
  const { mode, center, zoom, bearing, pitch } = record as Record<string, unknown>;
  if (mode !== projection || !Array.isArray(center) || center.length !== 2 || !center.every(finite)) return undefined;
  if (!finite(zoom) || !finite(bearing) || !finite(pitch)) return undefined;
  return { center: [center[0] as number, center[1] as number], zoom, bearing, pitch };
}

export interface CameraSource {
  getCenter(): { lng: number; lat: number };
  getZoom(): number;
  getBearing(): number;
  getPitch(): number;
}

export function writeCameraRecord(storage: Pick<Storage, "setItem"> | null, map: CameraSource, projection: CameraProjection): void {
  const { lng, lat } = map.getCenter();
  const record: CameraRecord = { mode: projection, center: [lng, lat], zoom: map.getZoom(), bearing: map.getBearing(), pitch: map.getPitch() };
  try {
    storage?.setItem(CAMERA_RECORD_KEY, JSON.stringify(record));
  } catch {
    // A full or refused storage only costs the jump-free return.
  }
}

// Where the map opens: the configured default view, else the stored camera.
export function initialObservationCamera(defaultView: MapCamera | null | undefined, storage: Pick<Storage, "getItem"> | null, projection: CameraProjection): MapCamera | undefined {
  return defaultView ?? readCameraRecord(storage, projection);
}

export const GLOBE_ZOOM_LIMIT = 2.8;
export const GLOBE_ZOOM_OUT = 2.3;

// The camera move that follows a projection switch: flat levels the view
// (bearing and pitch to 0); the globe, above zoom 2.8, zooms out to 2.3 so the
// whole sphere shows. Null when nothing needs to move.
export function projectionSwitchCamera(mode: CameraProjection, zoom: number): { bearing?: number; pitch?: number; zoom?: number } | null {
  if (mode === "flat") return { bearing: 0, pitch: 0 };
  return zoom > GLOBE_ZOOM_LIMIT ? { zoom: GLOBE_ZOOM_OUT } : null;
}
