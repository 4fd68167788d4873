// NIED's real-time monitor images read by the page: the newest image of the
// last four seconds from the chosen server (or the faster of two), decoded
// to pixels and sampled at every station's pixel.

import { nearestScaleColor, pgaFromScaleColor } from "@/seismic/nied-color-scale";
import { niedImageSizeError, type NiedStationList, type StationFeature } from "../station-lists";
import { OBSERVATION_BODY_LIMIT, pageFetch, readBytesWithin, timedSignal } from "@/platform/bounded-fetch";
import { japanTimestamp } from "./yahoo-feed";
import { delay } from "@/platform/timers";

export type NiedImageLayer = "surface" | "underground";
export type NiedServer = "lmoni" | "kmoni";
export type NiedMetric = "intensity" | "pga";

export const NIED_IMAGE_BUDGET_MS = 3_500;
export const NIED_IMAGE_MAX_AGE_MS = 6_000;
export const NIED_IMAGE_MAX_AHEAD_MS = 1_000;
export const NIED_FAILED_LATENCY_MS = 12_000;
export const NIED_HEAD_START_MS = 750;

export const NIED_IMAGE_ERRORS = {
  backwards: "Kyoshin frame moved backwards",
  none: "No recent Kyoshin image",
  stale: "Stale Kyoshin image",
  oversize: "Kyoshin image too large",
} as const;

export const niedImageType = (layer: NiedImageLayer, metric: NiedMetric) => `${metric === "pga" ? "acmap" : "jma"}_${layer === "surface" ? "s" : "b"}`;

export function niedImagePath(type: string, frameAt: number): string {
  const { date, stamp } = japanTimestamp(frameAt);
  return `/data/map_img/RealTimeImg/${type}/${date}/${stamp}.${type}.gif`;
}

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export interface NiedImage {
  server: NiedServer;
  frameAt: number;
  cacheTag: string;
  pixels: Pixels;
}

export const decodeGif = (bytes: Uint8Array): Promise<Pixels> => decodeImage(bytes, "image/gif");

// Image bytes to RGBA pixels: an image bitmap where the browser has one, else an image element.
export async function decodeImage(bytes: Uint8Array, type: string): Promise<Pixels> {
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
  let source: CanvasImageSource & { width: number; height: number };
  let close = () => {};
  if (typeof createImageBitmap === "function") {
    const bitmap = await createImageBitmap(blob);
    source = bitmap;
    close = () => bitmap.close();
  } else {
    const url = URL.createObjectURL(blob);
    try {
      const image = new Image();
      image.src = url;
      await image.decode();
      source = image;
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  try {
    const { width, height } = source;
    const canvas = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(width, height) : Object.assign(document.createElement("canvas"), { width, height });
    const context = canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!context) throw new Error("Canvas unavailable");
    context.drawImage(source, 0, 0);
    return { width, height, data: context.getImageData(0, 0, width, height).data };
  } finally {
    close();
  }
}

export interface NiedImageRequest {
  layer: NiedImageLayer;
  metric: NiedMetric;
  server: NiedServer;
  origin: string;
  previousCacheTag: string | null;
  previousFrameAt: number | null;
  minimum: NiedStationList["minimumImageSize"];
  nowMs: number;
  signal?: AbortSignal;
  now?: () => number;
}

// The newest image, or null when it is the one behind `previousCacheTag`.
export async function fetchNiedImageFrom(request: NiedImageRequest): Promise<NiedImage | null> {
  const type = niedImageType(request.layer, request.metric);
  const newest = Math.floor(request.nowMs / 1_000) * 1_000 - 1_000;
  const timed = timedSignal(NIED_IMAGE_BUDGET_MS, request.signal);
  try {
    for (let back = 0; back < 4; back += 1) {
      const frameAt = newest - back * 1_000;
      const response = await pageFetch(`${request.origin}${niedImagePath(type, frameAt)}`, { cache: "no-store", signal: timed.signal });
      if (response.status === 404) {
        await response.body?.cancel().catch(() => undefined);
        continue;
      }
      if (!response.ok) {
        await response.body?.cancel().catch(() => undefined);
        throw new Error(`Kyoshin HTTP ${response.status}`);
      }
      if (request.previousFrameAt !== null && frameAt < request.previousFrameAt) {
        await response.body?.cancel().catch(() => undefined);
        throw new Error(NIED_IMAGE_ERRORS.backwards);
      }
      const cacheTag = `"${request.server}:${new Date(frameAt).toISOString()}"`;
      if (cacheTag === request.previousCacheTag) {
        await response.body?.cancel().catch(() => undefined);
        return null;
      }
      const bytes = await readBytesWithin(response.body, OBSERVATION_BODY_LIMIT, NIED_IMAGE_ERRORS.oversize);
      const pixels = await decodeGif(bytes);
      const sizeError = niedImageSizeError(type, pixels.width, pixels.height, request.minimum);
      if (sizeError) throw new Error(sizeError);
      const nowMs = (request.now ?? Date.now)();
      if (nowMs - frameAt > NIED_IMAGE_MAX_AGE_MS || frameAt - nowMs > NIED_IMAGE_MAX_AHEAD_MS) throw new Error(NIED_IMAGE_ERRORS.stale);
      return { server: request.server, frameAt, cacheTag, pixels };
    }
    throw new Error(NIED_IMAGE_ERRORS.none);
  } finally {
    timed.done();
  }
}

// Average answer time per server; a failure counts as 12 s.
export class ServerLatency {
  private readonly averages = new Map<NiedServer, number>();

  average(server: NiedServer): number {
    return this.averages.get(server) ?? 0;
  }

  note(server: NiedServer, sampleMs: number): void {
    const old = this.averages.get(server);
    this.averages.set(server, old === undefined ? sampleMs : 0.7 * old + 0.3 * sampleMs);
  }

  headStart(server: NiedServer): number {
    return Math.min(NIED_HEAD_START_MS, this.average(server) / 5);
  }
}

const wait = (ms: number, signal: AbortSignal): Promise<void> => (ms <= 0 ? Promise.resolve() : delay(ms, signal));

export interface NiedImageSource {
  origins: Record<NiedServer, string>;
  latency: ServerLatency;
  now: () => number;
}

// One server, or with "auto" both at once (each after its head start); the first image wins.
export async function fetchNiedImage(
  source: NiedImageSource,
  layer: NiedImageLayer,
  server: NiedServer | "auto",
  previousCacheTag: string | null,
  metric: NiedMetric,
  context: { previousFrameAt: number | null; minimum: NiedStationList["minimumImageSize"]; signal?: AbortSignal },
): Promise<NiedImage | null> {
  const servers: NiedServer[] = server === "auto" ? ["lmoni", "kmoni"] : [server];
  const race = new AbortController();
  const onAbort = () => race.abort(context.signal?.reason);
  context.signal?.addEventListener("abort", onAbort, { once: true });
  const attempt = async (name: NiedServer): Promise<NiedImage | null> => {
    if (servers.length > 1) await wait(source.latency.headStart(name), race.signal);
    const started = source.now();
    try {
      const image = await fetchNiedImageFrom({
        layer,
        metric,
        server: name,
        origin: source.origins[name],
        previousCacheTag,
        previousFrameAt: context.previousFrameAt,
        minimum: context.minimum,
        nowMs: source.now(),
        now: source.now,
        signal: race.signal,
      });
      source.latency.note(name, source.now() - started);
      return image;
    } catch (error) {
      if (!race.signal.aborted) source.latency.note(name, NIED_FAILED_LATENCY_MS);
      throw error;
    }
  };
  try {
    return await Promise.any(servers.map(attempt));
  } catch (error) {
    const first = error instanceof AggregateError ? error.errors[0] : error;
    throw first instanceof Error ? first : new Error(String(first));
  } finally {
    race.abort();
    context.signal?.removeEventListener("abort", onAbort);
  }
}

export interface NiedSample {
  intensity: number | null;
  color: string | null;
  pgaGal: number | null;
}

// Each station's value at its pixel: surface images hold both networks, underground images KiK-net only.
export function sampleNiedImage(pixels: Pixels, stations: readonly StationFeature[], layer: NiedImageLayer, metric: NiedMetric): Map<string, NiedSample> {
  const samples = new Map<string, NiedSample>();
  for (const station of stations) {
    const p = station.properties;
    if (layer === "underground" && p.stationNetwork !== "kiK_net") continue;
    const x = p.sampleX;
    const y = p.sampleY;
    if (typeof x !== "number" || typeof y !== "number" || x >= pixels.width || y >= pixels.height) continue;
    const offset = (y * pixels.width + x) * 4;
    const [r, g, b, alpha] = [pixels.data[offset]!, pixels.data[offset + 1]!, pixels.data[offset + 2]!, pixels.data[offset + 3]!];
    if (metric === "pga") {
      const pgaGal = pgaFromScaleColor(r, g, b, { alpha });
      samples.set(station.id, { intensity: null, color: null, pgaGal });
    } else {
      const match = nearestScaleColor(r, g, b, { alpha });
      samples.set(station.id, { intensity: match?.intensity ?? null, color: match?.color ?? null, pgaGal: null });
    }
  }
  return samples;
}
