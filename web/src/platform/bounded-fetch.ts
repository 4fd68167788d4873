// The page's own requests: a time-out joined with the caller's abort, bodies
// capped before they are decoded, and the desktop's native observation
// request for addresses the page may not reach itself. Code outside
// platform/ reaches the network through here (`pageFetch`, `fetchBounded`),
// never through a bare fetch.

import { readStreamWithin } from "./bounded-text";
import { cancelLocalRequest, nativeObservationRequest } from "./native";

export const OBSERVATION_BODY_LIMIT = 4 * 1024 * 1024;

export interface FetchedBody {
  status: number;
  headers: Headers;
  bytes: Uint8Array;
}

class OversizeError extends Error {}

export interface TimedSignal {
  signal: AbortSignal;
  // Ends the timer and lets go of the caller's signal.
  done: () => void;
  // Whether the time-out (not the caller) fired the signal.
  timedOut: () => boolean;
}

const timeoutError = () => new DOMException("timed out", "TimeoutError");

// An abort signal that fires on the caller's signal or after `timeoutMs`; a
// time-out aborts with `timeoutReason()` (a DOMException named "TimeoutError"
// unless the caller names its own).
export function timedSignal(timeoutMs: number, outer?: AbortSignal, timeoutReason: () => unknown = timeoutError): TimedSignal {
  const controller = new AbortController();
  let fired = false;
  const timer = setTimeout(() => {
    fired = !controller.signal.aborted;
    controller.abort(timeoutReason());
  }, timeoutMs);
  const onAbort = () => controller.abort(outer?.reason);
  if (outer?.aborted) controller.abort(outer.reason);
  else outer?.addEventListener("abort", onAbort, { once: true });
  return {
    signal: controller.signal,
    done: () => {
      clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
    },
    timedOut: () => fired,
  };
}

// Runs `work` under a timed signal and ends the timer when it settles, so a
// request and the reading of its answer share one time limit.
export async function withTimeout<T>(
  timeoutMs: number,
  outer: AbortSignal | undefined,
  work: (signal: AbortSignal, timedOut: () => boolean) => Promise<T>,
  timeoutReason?: () => unknown,
): Promise<T> {
  const timed = timedSignal(timeoutMs, outer, timeoutReason);
  try {
    return await work(timed.signal, timed.timedOut);
  } finally {
    timed.done();
  }
}

// The browser's fetch; modules take it as their default and tests hand them a fake.
export const pageFetch: typeof fetch = (input, init) => fetch(input, init);

// The body's bytes, or an OversizeError once it grows past `limit` (the rest is not read).
export async function readBytesWithin(body: ReadableStream<Uint8Array> | null, limit: number, oversize: string): Promise<Uint8Array> {
  if (!body) return new Uint8Array(0);
  const bytes = await readStreamWithin(body, limit);
  if (bytes === null) throw new OversizeError(oversize);
  return bytes;
}

export interface BoundedRequest {
  timeoutMs: number;
  limit: number;
  oversize: string;
  signal?: AbortSignal;
  init?: RequestInit;
  // Whether to read the body of this status (a 304 or 404 has none worth reading).
  readBody?: (status: number) => boolean;
}

export async function fetchBounded(url: string, request: BoundedRequest): Promise<FetchedBody> {
  const timed = timedSignal(request.timeoutMs, request.signal);
  try {
    const response = await fetch(url, { cache: "no-store", ...request.init, signal: timed.signal });
    const wanted = request.readBody ? request.readBody(response.status) : response.ok;
    if (!wanted) {
      await response.body?.cancel().catch(() => undefined);
      return { status: response.status, headers: response.headers, bytes: new Uint8Array(0) };
    }
    const bytes = await readBytesWithin(response.body, request.limit, request.oversize);
    return { status: response.status, headers: response.headers, bytes };
  } finally {
    timed.done();
  }
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const newRequestId = (): string =>
  typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `req-${Date.now()}-${Math.random().toString(16).slice(2)}`;

// The desktop's HTTPS GET of an allow-listed observation address; an abort
// (or the time-out) cancels the native request by its id.
export async function nativeObservationFetch(url: string, request: BoundedRequest): Promise<FetchedBody> {
  const requestId = newRequestId();
  const timed = timedSignal(request.timeoutMs, request.signal);
  const onAbort = () => void cancelLocalRequest(requestId).catch(() => undefined);
  timed.signal.addEventListener("abort", onAbort, { once: true });
  try {
    const aborted = new Promise<never>((_, reject) => {
      timed.signal.addEventListener("abort", () => reject(timed.signal.reason ?? new DOMException("aborted", "AbortError")), { once: true });
    });
    const answer = await Promise.race([nativeObservationRequest(requestId, url), aborted]);
    // Base64 is 4/3 of the bytes: refuse before decoding what is too large.
    if (answer.base64.length > Math.ceil((request.limit * 4) / 3) + 4) throw new OversizeError(request.oversize);
    const bytes = base64Bytes(answer.base64);
    if (bytes.byteLength > request.limit) throw new OversizeError(request.oversize);
    const headers = new Headers(answer.contentType ? { "content-type": answer.contentType } : {});
    return { status: answer.status, headers, bytes };
  } finally {
    timed.signal.removeEventListener("abort", onAbort);
    timed.done();
  }
}

export const decodeText = (bytes: Uint8Array): string => new TextDecoder().decode(bytes);

export function parseJsonBody(bytes: Uint8Array): unknown {
  try {
    return JSON.parse(decodeText(bytes));
  } catch {
    return undefined;
  }
}
