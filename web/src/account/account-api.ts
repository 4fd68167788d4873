// Requests to the maker's account service.
//
// Contract:
// - The base address is the configured maker API base; it must be https unless
//   its host is 127.0.0.1 or localhost, else every request fails with
//   INSECURE_ACCOUNT_SERVICE before anything is sent.
// - Every request carries "x-quorvel-app-version"; one with a token carries
//   "authorization: Bearer <token>". Nothing is cached.
// - A request is aborted after `timeoutMs` (12 s by default). A GET that fails
//   at the network level (not an answer) is tried once more after 250 ms.
// - A refused answer fails with the service's own message ("error" or
//   "message" text, at most 300 characters), else "Quorvel API request failed
//   (<status>)"; the status rides on the error for callers that tell 401/403
//   apart. Bodies are read up to 1 MiB; a longer one is a failure.
// - The token never appears in an error text.

import { translateText } from "@/i18n/text-tables";
import { failureText as ownFailureText } from "@/platform/transfer-failure";
import { readTextWithin } from "@/platform/bounded-text";
import { APP_VERSION } from "@/platform/build-info";
import { makerApiBaseUrl } from "@/platform/service-config";
import { pageFetch, withTimeout } from "@/platform/bounded-fetch";
import { delay } from "@/platform/timers";

export const INSECURE_ACCOUNT_SERVICE = () => translateText("account.insecureService");
const ACCOUNT_REQUEST_TIMEOUT_MS = 12_000;
const GET_RETRY_DELAY_MS = 250;
const ACCOUNT_BODY_LIMIT = 1024 * 1024;
const MESSAGE_LIMIT = 300;

function requestFailedText(status: number): string {
  return `Quorvel API request failed (${status})`;
}

// A refusal by the service (an answer) or a failure to reach it (`status` null).
class AccountApiError extends Error {
  constructor(
    message: string,
    readonly status: number | null,
  ) {
    super(message);
    this.name = "AccountApiError";
  }
}

export function isUnauthorized(error: unknown): boolean {
  return error instanceof AccountApiError && (error.status === 401 || error.status === 403);
}

export function isNetworkFailure(error: unknown): boolean {
  return error instanceof AccountApiError && error.status === null;
}

// The service's base address, checked; throws INSECURE_ACCOUNT_SERVICE.
export function accountServiceBase(configured: string = makerApiBaseUrl()): string {
  let url: URL;
  try {
    url = new URL(configured);
  } catch {
    throw new AccountApiError(INSECURE_ACCOUNT_SERVICE(), null);
  }
  const loopback = url.hostname === "127.0.0.1" || url.hostname === "localhost";
  if (url.protocol !== "https:" && !(loopback && url.protocol === "http:")) {
    throw new AccountApiError(INSECURE_ACCOUNT_SERVICE(), null);
  }
  return configured.replace(/\/+$/, "");
}

interface AccountRequest {
  method?: "GET" | "POST" | "PUT" | "PATCH";
  body?: unknown;
  token?: string | null;
  timeoutMs?: number;
  signal?: AbortSignal;
  base?: string;
}

function serviceMessage(text: string): string | null {
  try {
    const parsed = JSON.parse(text) as unknown;
    if (typeof parsed !== "object" || parsed === null) return null;
    for (const key of ["error", "message"]) {
      const value = (parsed as Record<string, unknown>)[key];
      if (typeof value === "string" && value.trim() !== "") return value.trim().slice(0, MESSAGE_LIMIT);
    }
  } catch {
    // not JSON: the generic text
  }
  return null;
}

async function sendOnce(url: string, init: RequestInit, timeoutMs: number, outer?: AbortSignal): Promise<Response> {
  if (outer?.aborted) throw new AccountApiError("Request aborted", null);
  try {
    return await withTimeout(timeoutMs, outer, (signal) => pageFetch(url, { ...init, signal }));
  } catch {
    throw new AccountApiError(outer?.aborted ? "Request aborted" : "Network request failed", null);
  }
}

// Sends one request and answers the parsed JSON body (null for an empty one).
export async function accountRequest<T = unknown>(path: string, request: AccountRequest = {}): Promise<T> {
  const base = request.base ?? accountServiceBase();
  const method = request.method ?? "GET";
  const headers: Record<string, string> = { "x-quorvel-app-version": APP_VERSION };
  if (request.body !== undefined) headers["content-type"] = "application/json";
  if (request.token) headers.authorization = `Bearer ${request.token}`;
  const init: RequestInit = {
    method,
    headers,
    cache: "no-store",
    body: request.body === undefined ? undefined : JSON.stringify(request.body),
  };
  const timeoutMs = request.timeoutMs ?? ACCOUNT_REQUEST_TIMEOUT_MS;
  let response: Response;
  try {
    response = await sendOnce(`${base}${path}`, init, timeoutMs, request.signal);
  } catch (error) {
    if (method !== "GET" || request.signal?.aborted) throw error;
    await delay(GET_RETRY_DELAY_MS);
    response = await sendOnce(`${base}${path}`, init, timeoutMs, request.signal);
  }
  const text = await readTextWithin(response, ACCOUNT_BODY_LIMIT).catch(() => null);
  if (!response.ok) {
    throw new AccountApiError((text !== null && serviceMessage(text)) || requestFailedText(response.status), response.status);
  }
  if (text === null) throw new AccountApiError(requestFailedText(response.status), response.status);
  if (text.trim() === "") return null as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new AccountApiError(requestFailedText(response.status), response.status);
  }
}

// The message of a failure for the user: the error's own, else `fallback`.
export function failureText(error: unknown, fallback: string): string {
  return ownFailureText(error) ?? fallback;
}
