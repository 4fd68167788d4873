// S-net seafloor intensities read by the page from the maker's observation
// API: the newest of the last eight times whose tiles answer for every
// station, each station valued by the nearest scale colour around its pixel.

import type { SnetStationSample } from "@/platform/contracts";
import { nearestScaleColor } from "@/seismic/nied-color-scale";
import { fetchBounded, OBSERVATION_BODY_LIMIT, parseJsonBody } from "@/platform/bounded-fetch";
import { decodeImage, type Pixels } from "./nied-images";

const SNET_TIMEOUT_MS = 8_000;
const SNET_TILE_ZOOM = 5;
const SNET_TIMES_TRIED = 8;
const SNET_RING_PX = 4;
const SNET_NO_TILE = "No recent MSIL S-Net tile is available";

interface SnetReading {
  code: string;
  intensity: number;
  color: string;
}

interface SnetFrame {
  frameTime: string;
  readings: SnetReading[];
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// A station's tile and pixel at zoom 5 from its coordinates (web Mercator).
export function snetSampleFromCoordinates(code: string, longitude: number, latitude: number): SnetStationSample {
  const scale = 2 ** SNET_TILE_ZOOM * 256;
  const x = ((longitude + 180) / 360) * scale;
  const sin = Math.sin((latitude * Math.PI) / 180);
  const y = (0.5 - Math.log((1 + sin) / (1 - sin)) / (4 * Math.PI)) * scale;
  return { code, tileX: Math.floor(x / 256), tileY: Math.floor(y / 256), pixelX: Math.floor(x) % 256, pixelY: Math.floor(y) % 256 };
}

// The nearest scale colour in square rings of growing size around the pixel.
function sampleRing(pixels: Pixels, x: number, y: number): { intensity: number; color: string } | null {
  for (let ring = 0; ring <= SNET_RING_PX; ring += 1) {
    let best: { intensity: number; color: string; distance: number } | null = null;
    for (let dy = -ring; dy <= ring; dy += 1) {
      for (let dx = -ring; dx <= ring; dx += 1) {
        if (Math.max(Math.abs(dx), Math.abs(dy)) !== ring) continue;
        const px = x + dx;
        const py = y + dy;
        if (px < 0 || py < 0 || px >= pixels.width || py >= pixels.height) continue;
        const at = (py * pixels.width + px) * 4;
        const match = nearestScaleColor(pixels.data[at]!, pixels.data[at + 1]!, pixels.data[at + 2]!, { alpha: pixels.data[at + 3]! });
        if (match && (!best || match.distance < best.distance)) best = match;
      }
    }
    if (best) return { intensity: best.intensity, color: best.color };
  }
  return null;
}

// "yyyymmddHHMMSS" in UTC to ISO text.
function validTimeIso(text: string): string | null {
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(text);
  if (!m) {
    const at = Date.parse(text);
    return Number.isFinite(at) ? new Date(at).toISOString() : null;
  }
  return new Date(Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!)).toISOString();
}

function readTimes(body: unknown): { basetime: string; validtime: string }[] {
  const list = Array.isArray(body) ? body : isRecord(body) && Array.isArray(body.times) ? body.times : [];
  return list.filter(
    (item): item is { basetime: string; validtime: string } => isRecord(item) && typeof item.basetime === "string" && typeof item.validtime === "string",
  );
}

const resultCache = new Map<string, SnetFrame>();
const SAFE_PATH_PART = /^[0-9A-Za-z_-]{1,32}$/;

export async function fetchSnetFrame(apiBase: string, stations: readonly SnetStationSample[], signal?: AbortSignal): Promise<SnetFrame> {
  const answer = await fetchBounded(`${apiBase}/v1/observations/snet/intensity/times`, {
    timeoutMs: SNET_TIMEOUT_MS,
    limit: OBSERVATION_BODY_LIMIT,
    oversize: "S-Net times response too large",
    signal,
  });
  if (answer.status < 200 || answer.status > 299) throw new Error(`S-Net times request failed: ${answer.status}`);
  const times = readTimes(parseJsonBody(answer.bytes)).filter((t) => SAFE_PATH_PART.test(t.basetime) && SAFE_PATH_PART.test(t.validtime));
  const stationKey = stations.map((s) => `${s.code}@${s.tileX}/${s.tileY}/${s.pixelX}/${s.pixelY}`).join(",");
  for (const time of times.slice(-SNET_TIMES_TRIED).reverse()) {
    const frameTime = validTimeIso(time.validtime);
    if (!frameTime) continue;
    const cacheKey = `${time.basetime}/${time.validtime}|${stationKey}`;
    const cached = resultCache.get(cacheKey);
    if (cached) return cached;
    try {
      const tiles = new Map<string, Pixels>();
      for (const station of stations) {
        const key = `${station.tileX}/${station.tileY}`;
        if (tiles.has(key)) continue;
        const tile = await fetchBounded(`${apiBase}/v1/observations/snet/intensity/${time.basetime}/${time.validtime}/${SNET_TILE_ZOOM}/${key}.png`, {
          timeoutMs: SNET_TIMEOUT_MS,
          limit: OBSERVATION_BODY_LIMIT,
          oversize: "S-Net tile too large",
          signal,
          init: { cache: "default" },
        });
        if (tile.status < 200 || tile.status > 299) throw new Error(`S-Net tile ${tile.status}`);
        tiles.set(key, await decodeImage(tile.bytes, "image/png"));
      }
      const readings: SnetReading[] = [];
      for (const station of stations) {
        const value = sampleRing(tiles.get(`${station.tileX}/${station.tileY}`)!, station.pixelX, station.pixelY);
        if (value) readings.push({ code: station.code, ...value });
      }
      const frame = { frameTime, readings };
      if (resultCache.size > 16) resultCache.clear();
      resultCache.set(cacheKey, frame);
      return frame;
    } catch (error) {
      if (signal?.aborted) throw error;
    }
  }
  throw new Error(SNET_NO_TILE);
}
