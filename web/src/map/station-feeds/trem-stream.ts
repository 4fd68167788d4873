// The TREM real-time event stream read by the page: two endpoints in turn,
// bounded blocks and payloads, gzip frames, frame-age checks, a watchdog for
// silent streams and a growing pause between attempts.

import { fetchBounded, pageFetch, readBytesWithin } from "@/platform/bounded-fetch";
import { createTimer, delay } from "@/platform/timers";

export const TREM_TOPIC = "trem.rts.v1";
export const TREM_STREAM_PATH = "/api/v1/trem/sse?topics=trem.rts.v1&mode=live";
export const TREM_METADATA_PATH = "/resource/station";
export const TREM_LIMIT = 2 * 1024 * 1024;
export const TREM_FIRST_FRAME_MS = 12_000;
export const TREM_NEXT_FRAME_MS = 30_000;
export const TREM_METADATA_TIMEOUT_MS = 8_000;
export const TREM_METADATA_INTERVAL_MS = 5 * 60_000;
export const TREM_MAX_AGE_MS = 30_000;
export const TREM_MAX_AHEAD_MS = 10_000;

export const TREM_ERRORS = {
  block: "Oversized TREM stream block",
  payload: "Oversized TREM payload",
  decoded: "Oversized TREM decoded frame",
  denied: "TREM rts.v1 subscription denied",
  invalid: "Invalid or stale TREM rts.v1 frame",
  timeout: "TREM source frame timeout",
} as const;

// The pause before attempt n+1 after n failures in a row: 1, 2, 4, 8, then 15 s.
export const tremRetryDelay = (failures: number): number => Math.min(1_000 * 2 ** Math.min(failures, 4), 15_000);

export interface TremFrame {
  ts: number;
  source: string;
  stations: Record<string, unknown>;
  [key: string]: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const SOURCE_PATTERN = /^core-[a-z0-9-]+$/;

export function checkTremFrame(value: unknown, nowMs: number): TremFrame {
  if (!isRecord(value)) throw new Error(TREM_ERRORS.invalid);
  const { ts, source, stations } = value;
  if (typeof ts !== "number" || !Number.isSafeInteger(ts) || ts < 1e12) throw new Error(TREM_ERRORS.invalid);
  if (ts - nowMs > TREM_MAX_AHEAD_MS || nowMs - ts > TREM_MAX_AGE_MS) throw new Error(TREM_ERRORS.invalid);
  if (typeof source !== "string" || !SOURCE_PATTERN.test(source) || !isRecord(stations)) throw new Error(TREM_ERRORS.invalid);
  return value as TremFrame;
}

function base64Bytes(text: string): Uint8Array | null {
  try {
    const binary = atob(text.trim());
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// JSON text, or Base64 of gzip-compressed JSON; the inflated text is bounded too.
export async function decodeTremPayload(data: string): Promise<unknown> {
  if (data.length > TREM_LIMIT) throw new Error(TREM_ERRORS.payload);
  const trimmed = data.trim();
  if (trimmed.startsWith("{")) {
    try {
      return JSON.parse(trimmed);
    } catch {
      throw new Error(TREM_ERRORS.invalid);
    }
  }
  const compressed = base64Bytes(trimmed);
  if (!compressed) throw new Error(TREM_ERRORS.invalid);
  const stream = new Blob([compressed as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream("gzip"));
  let bytes: Uint8Array;
  try {
    bytes = await readBytesWithin(stream, TREM_LIMIT, TREM_ERRORS.decoded);
  } catch (error) {
    if (error instanceof Error && error.message === TREM_ERRORS.decoded) throw error;
    throw new Error(TREM_ERRORS.invalid);
  }
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    throw new Error(TREM_ERRORS.invalid);
  }
}

export interface SseEvent {
  event: string;
  data: string;
}

// Splits a text stream into events; a block (the text between blank lines) is bounded.
export class SseParser {
  private buffer = "";

  push(text: string): SseEvent[] {
    this.buffer += text.replace(/\r\n?/g, "\n");
    const events: SseEvent[] = [];
    for (;;) {
      const end = this.buffer.indexOf("\n\n");
      if (end < 0) break;
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      const event = parseBlock(block);
      if (event) events.push(event);
    }
    if (this.buffer.length > TREM_LIMIT) throw new Error(TREM_ERRORS.block);
    return events;
  }
}

function parseBlock(block: string): SseEvent | null {
  if (block.length > TREM_LIMIT) throw new Error(TREM_ERRORS.block);
  let event = "message";
  const data: string[] = [];
  for (const line of block.split("\n")) {
    if (line === "" || line.startsWith(":")) continue;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
    if (field === "event") event = value;
    else if (field === "data") data.push(value);
  }
  return data.length === 0 && event === "message" ? null : { event, data: data.join("\n") };
}

function listsTopic(data: string): boolean {
  try {
    const info = JSON.parse(data) as unknown;
    const topics = Array.isArray(info) ? info : isRecord(info) ? info.topics : undefined;
    return Array.isArray(topics) && topics.some((topic) => topic === TREM_TOPIC || (isRecord(topic) && topic.topic === TREM_TOPIC));
  } catch {
    return false;
  }
}

export interface TremStreamOptions {
  endpoints: readonly string[];
  // Where the station resource is read (two regions, in order).
  resources: readonly string[];
  now: () => number;
  onFrame: (frame: TremFrame, stationMetadata: string | null) => void;
  onError: (message: string) => void;
  // Tests and diagnostics: each attempt's endpoint and the pause before it.
  onAttempt?: (endpoint: string, delayMs: number) => void;
  firstFrameMs?: number;
  nextFrameMs?: number;
}

// Runs until stopped; answers the stop function.
export function subscribeTremFrames(options: TremStreamOptions): () => void {
  const stopper = new AbortController();
  let lastTs = 0;
  let failures = 0;
  let metadata: string | null = null;
  let metadataAt = -Infinity;
  let endpointIndex = 0;

  const refreshMetadata = async () => {
    if (options.now() - metadataAt < TREM_METADATA_INTERVAL_MS) return;
    metadataAt = options.now();
    for (const endpoint of options.resources) {
      try {
        const answer = await fetchBounded(`${endpoint}${TREM_METADATA_PATH}`, {
          timeoutMs: TREM_METADATA_TIMEOUT_MS,
          limit: TREM_LIMIT,
          oversize: "Oversized TREM station metadata",
          signal: stopper.signal,
        });
        if (answer.status >= 200 && answer.status < 300) {
          metadata = new TextDecoder().decode(answer.bytes);
          return;
        }
      } catch {
        if (stopper.signal.aborted) return;
      }
    }
  };

  const runOnce = async (endpoint: string) => {
    const attempt = new AbortController();
    const onStop = () => attempt.abort();
    stopper.signal.addEventListener("abort", onStop, { once: true });
    const watchdog = createTimer();
    let watchdogFired = false;
    const arm = (ms: number) =>
      watchdog.start(ms, () => {
        watchdogFired = true;
        attempt.abort();
      });
    try {
      arm(options.firstFrameMs ?? TREM_FIRST_FRAME_MS);
      const response = await pageFetch(`${endpoint}${TREM_STREAM_PATH}`, {
        headers: { Accept: "text/event-stream" },
        cache: "no-store",
        signal: attempt.signal,
      });
      if (!response.ok || !response.body) throw new Error(`TREM HTTP ${response.status}`);
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      const parser = new SseParser();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) throw new Error(TREM_ERRORS.timeout);
        for (const event of parser.push(value)) {
          if (event.event === "info") {
            if (!listsTopic(event.data)) throw new Error(TREM_ERRORS.denied);
            continue;
          }
          if (event.event !== TREM_TOPIC) continue;
          const frame = checkTremFrame(await decodeTremPayload(event.data), options.now());
          if (frame.ts <= lastTs) continue;
          lastTs = frame.ts;
          failures = 0;
          arm(options.nextFrameMs ?? TREM_NEXT_FRAME_MS);
          void refreshMetadata();
          options.onFrame(frame, metadata);
        }
      }
    } catch (error) {
      if (stopper.signal.aborted) return;
      const message = watchdogFired ? TREM_ERRORS.timeout : error instanceof Error ? error.message : String(error);
      options.onError(message);
    } finally {
      watchdog.cancel();
      attempt.abort();
      stopper.signal.removeEventListener("abort", onStop);
    }
  };

  const loop = async () => {
    let retryDelay = 0;
    while (!stopper.signal.aborted) {
      const endpoint = options.endpoints[endpointIndex % options.endpoints.length]!;
      options.onAttempt?.(endpoint, retryDelay);
      await runOnce(endpoint);
      if (stopper.signal.aborted) return;
      endpointIndex += 1;
      retryDelay = tremRetryDelay(failures);
      failures += 1;
      await delay(retryDelay, stopper.signal).catch(() => undefined);
    }
  };
  void loop();
  return () => stopper.abort();
}
