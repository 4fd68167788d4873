// The sampled historical hypocentres drawn behind a world query, the depth
// colours, and the Mercator positions both are drawn at.
//
// File layout: little-endian float32 triples (longitude °, latitude °,
// −depth in metres), 12 bytes a point, no header.

const BACKGROUND_POINT_BYTES = 12;
const BACKGROUND_BYTE_LIMIT = 720_000;
export const EARTH_RADIUS_M = 6_371_008.8;
const MAX_MERCATOR_LATITUDE = 85.051129;

export class BackgroundFormatError extends Error {
  constructor() {
    super("worldExplorer.backgroundFormat");
    this.name = "BackgroundFormatError";
  }
}

export interface BackgroundPoints {
  // longitude, latitude, depth in km: three numbers a point
  values: Float32Array;
  count: number;
}

// The points of a background file; empty files, partial points and files
// over the limit are refused; points above the surface or off the globe are left out.
export function readBackground(buffer: ArrayBuffer): BackgroundPoints {
  const size = buffer.byteLength;
  if (size === 0 || size % BACKGROUND_POINT_BYTES !== 0 || size > BACKGROUND_BYTE_LIMIT) throw new BackgroundFormatError();
  const view = new DataView(buffer);
  const values = new Float32Array((size / BACKGROUND_POINT_BYTES) * 3);
  let count = 0;
  for (let at = 0; at < size; at += BACKGROUND_POINT_BYTES) {
    const longitude = view.getFloat32(at, true);
    const latitude = view.getFloat32(at + 4, true);
    const z = view.getFloat32(at + 8, true);
    if (!Number.isFinite(longitude) || !Number.isFinite(latitude) || !Number.isFinite(z)) continue;
    if (Math.abs(longitude) > 180 || Math.abs(latitude) > 90 || z > 0) continue;
    values[count * 3] = longitude;
    values[count * 3 + 1] = latitude;
    values[count * 3 + 2] = -z / 1000;
    count += 1;
  }
  return { values: values.subarray(0, count * 3), count };
}

const DEPTH_STOPS = ["#ef5675", "#f69b62", "#f9d976", "#d7e9a2", "#76c7a5", "#4c9eb8", "#7776b6"] as const;
const UNKNOWN_DEPTH_COLOR = "#94a3b8";

function rgbOf(hex: string): [number, number, number] {
  const value = Number.parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

// The depth colour as [r, g, b] in 0–255: stops every 100 km, linear between them.
export function depthRgb(depthKm: number | null): [number, number, number] {
  if (depthKm === null || !Number.isFinite(depthKm)) return rgbOf(UNKNOWN_DEPTH_COLOR);
  const position = Math.min(6, Math.max(0, depthKm / 100));
  const low = Math.floor(position);
  const high = Math.min(6, low + 1);
  const share = position - low;
  const a = rgbOf(DEPTH_STOPS[low]!);
  const b = rgbOf(DEPTH_STOPS[high]!);
  return [0, 1, 2].map((i) => Math.round(a[i]! + (b[i]! - a[i]!) * share)) as [number, number, number];
}

export function depthColor(depthKm: number | null): string {
  return `#${depthRgb(depthKm)
    .map((channel) => channel.toString(16).padStart(2, "0"))
    .join("")}`;
}

// The map's Mercator coordinates of a hypocentre: x and y in 0–1 of the world, z in the same units downwards.
export function mercatorPosition(longitude: number, latitude: number, depthKm: number): [number, number, number] {
  const phi = (Math.min(MAX_MERCATOR_LATITUDE, Math.max(-MAX_MERCATOR_LATITUDE, latitude)) * Math.PI) / 180;
  const x = (longitude + 180) / 360;
  const y = (1 - Math.log(Math.tan(Math.PI / 4 + phi / 2)) / Math.PI) / 2;
  const z = -(depthKm * 1000) / (2 * Math.PI * EARTH_RADIUS_M * Math.cos(phi));
  return [x, y, z];
}

// A query point's size in CSS pixels (magnitude 2.5 when unknown).
export function magnitudeSize(magnitude: number | null): number {
  return Math.min(12, Math.max(4, (magnitude ?? 2.5) * 1.6));
}

// The zoom that frames a selected hypocentre.
export function selectionZoom(depthKm: number, verticalScale: number): number {
  return Math.min(6, Math.max(2.3, 7.5 - Math.log2(Math.max(1, (depthKm * verticalScale) / 15))));
}

// The shipped background file's address, when the build has one (none ships
// by default: the loader then fails and the layer says so).
const bundledBackground = import.meta.glob<string>("/src/assets/world-eq/hypocenters-sampled.dat", { query: "?url", import: "default", eager: true });

export function bundledBackgroundUrl(): string | null {
  return Object.values(bundledBackground)[0] ?? null;
}

// Fetches and reads the background file; any failure rejects.
export async function loadBackground(url: string | null, signal?: AbortSignal, fetcher: typeof fetch = fetch): Promise<BackgroundPoints> {
  if (!url) throw new Error("No background file");
  const response = await fetcher(url, { signal });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const declared = Number(response.headers.get("content-length"));
  if (response.headers.has("content-length") && declared > BACKGROUND_BYTE_LIMIT) throw new BackgroundFormatError();
  return readBackground(await response.arrayBuffer());
}
