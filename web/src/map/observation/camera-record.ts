// The observation map's stored camera (sessionStorage): written on every
// move end and when the view unmounts, read at start only when it was saved
// for the projection the map opens with and every number is finite, so a
// return to the page does not jump. A configured default view wins over it.
import { defaultMapOptions, type MapCamera } from "../map-configuration";

export const CAMERA_RECORD_KEY = "quorvel.observation-map-camera.v1";
// Far more than a record needs; anything longer is not ours.
const MAX_RECORD_CHARS = 1_024;

type CameraProjection = "globe" | "flat";

interface CameraRecord extends MapCamera {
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

interface CameraSource {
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

// The room the followed camera leaves at the map's edges (top, right, bottom,
// left), before the cards and panels widen it.
export const OBSERVATION_FOCUS_PADDING = { top: 100, right: 80, bottom: 100, left: 48 };

const GLOBE_ZOOM_LIMIT = 2.8;
const GLOBE_ZOOM_OUT = 2.3;
export const PROJECTION_SWITCH_MS = 420;

// The camera move that follows a projection switch, either way: the view is
// levelled (bearing and pitch to 0), and the globe, above zoom 2.8, also zooms
// out to 2.3 so the whole sphere shows.
export function projectionSwitchCamera(mode: CameraProjection, zoom: number): { bearing: number; pitch: number; zoom?: number } {
  const level = { bearing: 0, pitch: 0 };
  return mode === "globe" && zoom > GLOBE_ZOOM_LIMIT ? { ...level, zoom: GLOBE_ZOOM_OUT } : level;
}

// A stored default view as a camera.
export function cameraOfDefaultView(view: { longitude: number; latitude: number; zoom: number; bearing: number; pitch: number } | null | undefined): MapCamera | null {
  return view ? { center: [view.longitude, view.latitude], zoom: view.zoom, bearing: view.bearing, pitch: view.pitch } : null;
}

// Where the map goes home to (the follower when nothing is left to show, the
// reset control): the default view as stored now, else the projection's default.
export function homeCamera(view: Parameters<typeof cameraOfDefaultView>[0], projection: CameraProjection): MapCamera {
  const { center, zoom, bearing, pitch } = defaultMapOptions(projection, cameraOfDefaultView(view) ?? undefined);
  return { center, zoom, bearing, pitch };
}
