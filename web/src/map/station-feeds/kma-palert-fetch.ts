// The page's own reads of KMA PEWS (the maker's observation API) and P-Alert
// (the GraphQL proxy).

import type { KmaPewsReading } from "@/platform/contracts";
import { fetchBounded, OBSERVATION_BODY_LIMIT, parseJsonBody } from "@/platform/bounded-fetch";

const KMA_TIMEOUT_MS = 6_000;
const KMA_PATH = "/v1/observations/kma-pews/latest";
const KMA_NO_READINGS = "KMA PEWS response has no readings";

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// Null when the frame is still the previous one (304).
export async function fetchKmaFrame(
  apiBase: string,
  previousFrameTime: string | null,
  signal?: AbortSignal,
): Promise<{ frameTime: string | null; readings: KmaPewsReading[] } | null> {
  const headers: Record<string, string> = {};
  if (previousFrameTime) headers["If-None-Match"] = `"${previousFrameTime}"`;
  const answer = await fetchBounded(`${apiBase}${KMA_PATH}`, {
    timeoutMs: KMA_TIMEOUT_MS,
    limit: OBSERVATION_BODY_LIMIT,
    oversize: "KMA PEWS response too large",
    signal,
    init: { headers },
  });
  if (answer.status === 304) return null;
  if (answer.status < 200 || answer.status > 299) throw new Error(`KMA PEWS request failed: ${answer.status}`);
  const body = parseJsonBody(answer.bytes);
  if (!isRecord(body) || !Array.isArray(body.readings)) throw new Error(KMA_NO_READINGS);
  const frameTime = typeof body.frameTime === "string" ? body.frameTime : null;
  const readings = body.readings.filter(
    (reading): reading is KmaPewsReading => isRecord(reading) && typeof reading.index === "number" && typeof reading.rawCode === "number",
  );
  return { frameTime, readings };
}

// ---------------------------------------------------------------- P-Alert

const PALERT_TIMEOUT_MS = 8_000;
const PALERT_MAX_AGE_MS = 30_000;
const PALERT_INVALID = "Invalid Taiwan station frame";
const PALERT_QUERY =
  "query ($recordTime: Float, $type: Int, $token: String) { realtimePGA(recordTime: $recordTime, type: $type, token: $token) { dataVals timestamp } }";

// An ISO text, or seconds or milliseconds since the epoch.
export function palertTimestamp(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value) && value > 0) return value < 1e11 ? value * 1_000 : value;
  if (typeof value === "string" && value.trim() !== "") {
    if (/^\d+(\.\d+)?$/.test(value.trim())) return palertTimestamp(Number(value));
    const at = Date.parse(value);
    return Number.isFinite(at) ? at : null;
  }
  return null;
}

interface PalertFrame {
  frameTime: string;
  frameAt: number;
  payload: unknown;
  // Older than 30 s: the source counts as interrupted.
  stale: boolean;
}

export function readPalertPayload(payload: unknown, nowMs: number): PalertFrame {
  const realtime = isRecord(payload) && isRecord(payload.data) ? payload.data.realtimePGA : undefined;
  if (!isRecord(realtime) || !isRecord(realtime.dataVals)) throw new Error(PALERT_INVALID);
  const frameAt = palertTimestamp(realtime.timestamp);
  if (frameAt === null) throw new Error(PALERT_INVALID);
  return { frameTime: new Date(frameAt).toISOString(), frameAt, payload, stale: nowMs - frameAt > PALERT_MAX_AGE_MS };
}

export async function fetchPalertFrame(endpoint: string, nowMs: () => number, signal?: AbortSignal): Promise<PalertFrame> {
  const answer = await fetchBounded(endpoint, {
    timeoutMs: PALERT_TIMEOUT_MS,
    limit: OBSERVATION_BODY_LIMIT,
    oversize: "P-Alert response too large",
    signal,
    init: {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ query: PALERT_QUERY, variables: { recordTime: 0, type: 0, token: "" } }),
    },
  });
  if (answer.status < 200 || answer.status > 299) throw new Error(`P-Alert request failed: ${answer.status}`);
  return readPalertPayload(parseJsonBody(answer.bytes), nowMs());
}
