// The three native request bridges of the in-page router. Each request carries
// a fresh random id; when the caller's signal fires, the bridge sends
// `cancel_local_request` with that id (its failure does not matter: the
// request may have ended meanwhile) and rejects with "Request cancelled".

import { createChannel } from "../platform/bridge";
import type { ChatCompletionBody, NativeIntelligenceMessage, WeatherProviderId } from "../platform/contracts";
import { cancelLocalRequest, nativeIntelligenceRequest, nativeObservationRequest, nativeWeatherRequest } from "../platform/native";
import { abortError } from "../weather/weather-provider-error";

function newRequestId(): string {
  return crypto.randomUUID();
}

// Runs `call` for a new request id; an abort of `signal` cancels the native
// request and rejects at once.
function withCancel<T>(signal: AbortSignal | null | undefined, call: (requestId: string) => Promise<T>): Promise<T> {
  if (signal?.aborted) return Promise.reject(abortError());
  const requestId = newRequestId();
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      void cancelLocalRequest(requestId).catch(() => {});
      reject(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    call(requestId).then(
      (value) => {
        signal?.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal?.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

function headersOf(contentType: string | null): HeadersInit {
  return contentType ? { "content-type": contentType } : {};
}

// A status a Response can carry (200…599); the back end answers real HTTP statuses.
function responseStatus(status: number): number {
  return Number.isInteger(status) && status >= 200 && status <= 599 ? status : 502;
}

export type WeatherBridge = (
  provider: WeatherProviderId,
  path: string,
  query: Record<string, string>,
  signal?: AbortSignal,
) => Promise<Response>;

export const nativeWeatherFetch: WeatherBridge = async (provider, path, query, signal) => {
  const answer = await withCancel(signal, (id) => nativeWeatherRequest(id, provider, path, query));
  return new Response(answer.body, { status: responseStatus(answer.status), headers: headersOf(answer.contentType) });
};

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

export const nativeObservationFetch: typeof fetch = async (input, init) => {
  const url = requestUrl(input);
  const answer = await withCancel(init?.signal, (id) => nativeObservationRequest(id, url));
  return new Response(decodeBase64(answer.base64), { status: responseStatus(answer.status), headers: headersOf(answer.contentType) });
};

async function requestBodyJson(init: RequestInit | undefined): Promise<ChatCompletionBody> {
  const body = init?.body;
  const text = typeof body === "string" ? body : body == null ? "{}" : await new Response(body).text();
  return JSON.parse(text === "" ? "{}" : text) as ChatCompletionBody;
}

function chunkBytes(data: unknown): Uint8Array {
  if (typeof data === "string") return new TextEncoder().encode(data);
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return new Uint8Array();
}

// The address is ignored: the back end knows the configured model service.
export const nativeIntelligenceFetch: typeof fetch = async (_input, init) => {
  const signal = init?.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const body = await requestBodyJson(init);
  const requestId = newRequestId();
  let cancelled = false;
  const cancel = () => {
    if (cancelled) return;
    cancelled = true;
    void cancelLocalRequest(requestId).catch(() => {});
  };
  return new Promise<Response>((resolve, reject) => {
    let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
    let settled = false;
    let closed = false;
    const stream = new ReadableStream<Uint8Array>({
      start: (c) => {
        controller = c;
      },
      cancel: () => {
        closed = true;
        cancel();
        channel.close();
      },
    });
    const finish = (error?: unknown) => {
      if (closed) return;
      closed = true;
      channel.close();
      if (error === undefined) controller?.close();
      else controller?.error(error);
    };
    const channel = createChannel<NativeIntelligenceMessage>((message) => {
      if (message.kind === "headers") {
        const head = message as { status: number; contentType: string | null };
        settled = true;
        resolve(new Response(stream, { status: responseStatus(head.status), headers: headersOf(head.contentType) }));
      } else if (message.kind === "chunk") {
        if (!closed) controller?.enqueue(chunkBytes((message as { data: unknown }).data));
      } else {
        finish();
      }
    });
    signal?.addEventListener(
      "abort",
      () => {
        cancel();
        if (!settled) {
          settled = true;
          channel.close();
          reject(abortError());
        } else finish(abortError());
      },
      { once: true },
    );
    nativeIntelligenceRequest(requestId, body, channel).catch((error: unknown) => {
      if (!settled) {
        settled = true;
        channel.close();
        reject(error);
      } else finish(error);
    });
  });
};
