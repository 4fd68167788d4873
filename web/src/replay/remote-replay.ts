// The maker's remote archive of NIED observation packets, one per second, for
// replays of earthquakes around Japan.
//
// Contract:
// - `downloadRemoteReplay` asks for every whole second from floor(start) to
//   end with four workers taking the seconds in order. A worker stops taking
//   seconds once 12 failures in a row have occurred. Each request has 15,000 ms;
//   a 429 on the first attempt is asked again once. Another non-OK status
//   fails the second with REMOTE_REPLAY_UNAVAILABLE; a body whose `at` is not
//   the second asked for, or without `images`, with REMOTE_REPLAY_INVALID_TIME.
// - A body with `eewStatus` "error" or an image with status "error" is
//   incomplete. A body whose EEW failed and that has no available image counts
//   as a failure; any other body resets the run of failures.
// - Progress is reported per second settled. Answers the packets in time order
//   and `incomplete` (any failure, or any second not asked); when no second
//   answered and some failed, the last failure is raised.
// - Bodies are read up to 8 MiB; the window is at most 3,600 seconds.

import { readTextWithin } from "@/platform/bounded-text";
import { pageFetch, timedSignal } from "@/platform/bounded-fetch";

const REMOTE_AREA = { south: 21, north: 50, west: 122, east: 155 } as const;
const REMOTE_WORKERS = 4;
export const REMOTE_MAX_FAILURES_IN_A_ROW = 12;
const REMOTE_TIMEOUT_MS = 15_000;
const REMOTE_BODY_LIMIT_BYTES = 8 * 1024 * 1024;
const REMOTE_MAX_SECONDS = 3_600;
const REMOTE_REPLAY_UNAVAILABLE = "REMOTE_REPLAY_UNAVAILABLE";
const REMOTE_REPLAY_INVALID_TIME = "REMOTE_REPLAY_INVALID_TIME";
const REMOTE_REPLAY_PATH = "/v1/observations/earthquake/replay";

export type RemoteStatus = "missing" | "available" | "error";

export interface RemoteImage {
  layer: string;
  metric: string;
  base64: string | null;
  status: RemoteStatus;
}

export interface RemotePacket {
  at: number;
  eew: unknown;
  eewStatus: RemoteStatus;
  images: RemoteImage[];
}

class RemoteReplayError extends Error {
  constructor(readonly code: typeof REMOTE_REPLAY_UNAVAILABLE | typeof REMOTE_REPLAY_INVALID_TIME) {
    super(code);
    this.name = "RemoteReplayError";
  }
}

interface RemoteReplayOptions {
  baseUrl: string;
  start: number;
  end: number;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

interface RemoteReplayResult {
  packets: RemotePacket[];
  incomplete: boolean;
}

export function inRemoteArchiveArea(latitude: number | null, longitude: number | null): boolean {
  if (latitude === null || longitude === null || !Number.isFinite(latitude) || !Number.isFinite(longitude)) return false;
  return latitude >= REMOTE_AREA.south && latitude <= REMOTE_AREA.north && longitude >= REMOTE_AREA.west && longitude <= REMOTE_AREA.east;
}

export function remoteSeconds(start: number, end: number): number[] {
  if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) return [];
  const seconds: number[] = [];
  for (let s = Math.floor(start / 1000) * 1000; s <= end && seconds.length < REMOTE_MAX_SECONDS; s += 1000) seconds.push(s);
  return seconds;
}

const isStatus = (value: unknown): value is RemoteStatus => value === "missing" || value === "available" || value === "error";

// The packet of second `at`, checked; REMOTE_REPLAY_INVALID_TIME otherwise.
function remotePacketOf(body: unknown, at: number): RemotePacket {
  if (typeof body !== "object" || body === null || Array.isArray(body)) throw new RemoteReplayError(REMOTE_REPLAY_INVALID_TIME);
  const record = body as Record<string, unknown>;
  if (record.at !== at || !Array.isArray(record.images)) throw new RemoteReplayError(REMOTE_REPLAY_INVALID_TIME);
  const images: RemoteImage[] = [];
  for (const image of record.images.slice(0, 8)) {
    if (typeof image !== "object" || image === null) continue;
    const { layer, metric, base64, status } = image as Record<string, unknown>;
    images.push({ layer: String(layer), metric: String(metric), base64: typeof base64 === "string" ? base64 : null, status: isStatus(status) ? status : "missing" });
  }
  return { at, eew: record.eew ?? null, eewStatus: isStatus(record.eewStatus) ? record.eewStatus : "missing", images };
}

async function boundedJson(response: Response): Promise<unknown> {
  const text = await readTextWithin(response, REMOTE_BODY_LIMIT_BYTES);
  if (text === null) throw new RemoteReplayError(REMOTE_REPLAY_INVALID_TIME);
  try {
    return JSON.parse(text);
  } catch {
    throw new RemoteReplayError(REMOTE_REPLAY_INVALID_TIME);
  }
}

async function fetchSecond(options: RemoteReplayOptions, at: number): Promise<RemotePacket> {
  const url = `${options.baseUrl.replace(/\/+$/, "")}${REMOTE_REPLAY_PATH}?at=${at}`;
  const ask = options.fetch ?? pageFetch;
  for (let attempt = 0; ; attempt += 1) {
    const timed = timedSignal(options.timeoutMs ?? REMOTE_TIMEOUT_MS, options.signal, () => new RemoteReplayError(REMOTE_REPLAY_UNAVAILABLE));
    try {
      const response = await ask(url, { signal: timed.signal, headers: { accept: "application/json" } });
      if (response.status === 429 && attempt === 0) {
        await response.body?.cancel().catch(() => undefined);
        continue;
      }
      if (!response.ok) {
        await response.body?.cancel().catch(() => undefined);
        throw new RemoteReplayError(REMOTE_REPLAY_UNAVAILABLE);
      }
      return remotePacketOf(await boundedJson(response), at);
    } catch (reason) {
      options.signal?.throwIfAborted();
      throw reason instanceof RemoteReplayError ? reason : new RemoteReplayError(REMOTE_REPLAY_UNAVAILABLE);
    } finally {
      timed.done();
    }
  }
}

const hasAvailableImage = (packet: RemotePacket) => packet.images.some((image) => image.status === "available" && image.base64 !== null);

export async function downloadRemoteReplay(options: RemoteReplayOptions): Promise<RemoteReplayResult> {
  const seconds = remoteSeconds(options.start, options.end);
  const packets: RemotePacket[] = [];
  let next = 0;
  let settled = 0;
  let failuresInARow = 0;
  let failed = false;
  let incomplete = false;
  let lastError = null as Error | null;

  const worker = async () => {
    while (next < seconds.length && failuresInARow < REMOTE_MAX_FAILURES_IN_A_ROW) {
      options.signal?.throwIfAborted();
      const at = seconds[next++]!;
      try {
        const packet = await fetchSecond(options, at);
        if (packet.eewStatus === "error" || packet.images.some((image) => image.status === "error")) incomplete = true;
        if (packet.eewStatus === "error" && !hasAvailableImage(packet)) {
          failed = true;
          failuresInARow += 1;
        } else failuresInARow = 0;
        packets.push(packet);
      } catch (reason) {
        options.signal?.throwIfAborted();
        failed = true;
        failuresInARow += 1;
        lastError = reason instanceof Error ? reason : new RemoteReplayError(REMOTE_REPLAY_UNAVAILABLE);
      }
      settled += 1;
      options.onProgress?.(settled, seconds.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(REMOTE_WORKERS, seconds.length) }, worker));
  if (packets.length === 0 && lastError) throw lastError;
  packets.sort((a, b) => a.at - b.at);
  return { packets, incomplete: incomplete || failed || settled < seconds.length };
}
