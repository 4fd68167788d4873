// The historical observation packet: the NIED EEW record and the four
// real-time images (surface and underground, intensity and PGA) of one past
// second, fetched in parallel through the observation bridge.
//
// One store serves a router for the page's lifetime, so its 60 s cache (at
// most 16 MiB and 512 packets) and its limit of 8 pending loads hold across
// requests.

import { withTimeout } from "@/platform/bounded-fetch";

const INVALID_HISTORICAL_SECOND = "Invalid historical second";
const REPLAY_BUSY = "REPLAY_BUSY";
const EARLIEST_HISTORICAL_MS = Date.UTC(2011, 0, 1);
const REPLAY_CACHE_MS = 60_000;
export const REPLAY_PENDING_LIMIT = 8;
const REPLAY_CACHE_BYTES = 16 * 1024 * 1024;
const REPLAY_CACHE_ENTRIES = 512;
const REPLAY_FETCH_LIMIT_MS = 6_000;
const EEW_BODY_LIMIT = 64_000;
const IMAGE_BYTE_LIMIT = 256_000;
const MIN_WIDTH = 351;
const MIN_HEIGHT = 394;

type ReplayItemStatus = "missing" | "available" | "error";
type ReplayLayer = "surface" | "underground";
type ReplayMetric = "intensity" | "pga";

interface ReplayImage {
  layer: ReplayLayer;
  metric: ReplayMetric;
  base64: string | null;
  status: ReplayItemStatus;
}

interface ObservationReplayPacket {
  at: number;
  eew: Record<string, unknown> | null;
  eewStatus: ReplayItemStatus;
  images: ReplayImage[];
}

function checkHistoricalSecond(at: number, now: number): void {
  if (!Number.isSafeInteger(at) || at % 1000 !== 0 || at < EARLIEST_HISTORICAL_MS || at > now) {
    throw new RangeError(INVALID_HISTORICAL_SECOND);
  }
}

const pad = (value: number) => String(value).padStart(2, "0");

// yyyyMMddHHmmss in Japan time.
function jstStamp(at: number): string {
  const d = new Date(at + 9 * 3_600_000);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`;
}

const KINDS: ReadonlyArray<[ReplayLayer, ReplayMetric, string]> = [
  ["surface", "intensity", "jma_s"],
  ["surface", "pga", "acmap_s"],
  ["underground", "intensity", "jma_b"],
  ["underground", "pga", "acmap_b"],
];

function eewPath(stamp: string): string {
  return `/webservice/hypo/eew/${stamp}.json`;
}

function imagePath(kind: string, stamp: string): string {
  return `/data/map_img/RealTimeImg/${kind}/${stamp.slice(0, 8)}/${stamp}.${kind}.gif`;
}

// A GIF of at least the size of the NIED maps (width and height little-endian after the signature).
function isUsableGif(bytes: Uint8Array): boolean {
  if (bytes.length < 10) return false;
  const signature = String.fromCharCode(...bytes.subarray(0, 6));
  if (signature !== "GIF87a" && signature !== "GIF89a") return false;
  const width = bytes[6]! | (bytes[7]! << 8);
  const height = bytes[8]! | (bytes[9]! << 8);
  return width >= MIN_WIDTH && height >= MIN_HEIGHT;
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

interface CachedPacket {
  packet: ObservationReplayPacket;
  at: number;
  size: number;
}

interface ObservationReplayOptions {
  fetch: typeof fetch;
  // The NIED image server's base address (no trailing slash).
  base: () => string;
  now: () => number;
  fetchLimitMs?: number;
}

export class ObservationReplayStore {
  private readonly options: ObservationReplayOptions;
  private readonly cache = new Map<string, CachedPacket>();
  private readonly pending = new Map<string, Promise<ObservationReplayPacket>>();
  private cachedBytes = 0;

  constructor(options: ObservationReplayOptions) {
    this.options = options;
  }

  get cacheSize(): number {
    return this.cache.size;
  }

  async packet(at: number, stations: boolean): Promise<ObservationReplayPacket> {
    const now = this.options.now();
    checkHistoricalSecond(at, now);
    const key = `${at}:${stations}`;
    this.expire(now);
    const cached = this.cache.get(key);
    if (cached) return cached.packet;
    const shared = this.pending.get(key);
    if (shared) return shared;
    if (this.pending.size >= REPLAY_PENDING_LIMIT) throw new Error(REPLAY_BUSY);
    const load = this.load(at, stations);
    this.pending.set(key, load);
    try {
      const packet = await load;
      this.remember(key, packet);
      return packet;
    } finally {
      this.pending.delete(key);
    }
  }

  private expire(now: number): void {
    for (const [key, entry] of this.cache) {
      if (entry.at + REPLAY_CACHE_MS <= now) this.drop(key, entry);
    }
  }

  private drop(key: string, entry: CachedPacket): void {
    this.cache.delete(key);
    this.cachedBytes -= entry.size;
  }

  private remember(key: string, packet: ObservationReplayPacket): void {
    const size = JSON.stringify(packet).length;
    if (size > REPLAY_CACHE_BYTES) return;
    const old = this.cache.get(key);
    if (old) this.drop(key, old);
    this.cache.set(key, { packet, at: this.options.now(), size });
    this.cachedBytes += size;
    while (this.cachedBytes > REPLAY_CACHE_BYTES || this.cache.size > REPLAY_CACHE_ENTRIES) {
      const [oldestKey, oldest] = this.cache.entries().next().value as [string, CachedPacket];
      this.drop(oldestKey, oldest);
    }
  }

  private async fetchWithin(path: string): Promise<Response> {
    const url = `${this.options.base()}${path}`;
    return withTimeout(this.options.fetchLimitMs ?? REPLAY_FETCH_LIMIT_MS, undefined, (signal) => this.options.fetch(url, { signal, redirect: "error" }));
  }

  private async load(at: number, stations: boolean): Promise<ObservationReplayPacket> {
    const stamp = jstStamp(at);
    const images: ReplayImage[] = [];
    const imageLoads = stations
      ? KINDS.map(async ([layer, metric, kind]) => {
          images.push({ layer, metric, ...(await this.image(imagePath(kind, stamp))) });
        })
      : [];
    const [eew] = await Promise.all([this.eew(eewPath(stamp)), ...imageLoads]);
    return { at, eew: eew.eew, eewStatus: eew.status, images };
  }

  private async eew(path: string): Promise<{ eew: Record<string, unknown> | null; status: ReplayItemStatus }> {
    const failed = { eew: null, status: "error" as const };
    try {
      const response = await this.fetchWithin(path);
      if (response.status === 404) return { eew: null, status: "missing" };
      if (!response.ok) return failed;
      const text = await response.text();
      if (text.length > EEW_BODY_LIMIT) return failed;
      const body: unknown = JSON.parse(text);
      if (typeof body !== "object" || body === null || Array.isArray(body)) return failed;
      const record = body as Record<string, unknown>;
      const result = record.result as { status?: unknown } | undefined;
      if (result?.status !== "success") return failed;
      return { eew: "report_id" in record && record.report_id != null && record.report_id !== "" ? record : null, status: "available" };
    } catch {
      return failed;
    }
  }

  private async image(path: string): Promise<{ base64: string | null; status: ReplayItemStatus }> {
    const failed = { base64: null, status: "error" as const };
    try {
      const response = await this.fetchWithin(path);
      if (response.status === 404) return { base64: null, status: "missing" };
      if (!response.ok) return failed;
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.length > IMAGE_BYTE_LIMIT || !isUsableGif(bytes)) return failed;
      return { base64: toBase64(bytes), status: "available" };
    } catch {
      return failed;
    }
  }
}
