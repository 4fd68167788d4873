// `localApiFetch`: the fetch every API client of the pages uses. On the
// desktop a request for one of the local routes at the API base is answered
// in the page by the router (loaded on first use); everything else goes to
// the platform fetch.
//
// `cancellableLocalFetch(group)`: the same, with every request registered in
// a named group so that `cancelLocalRequests(group)` aborts all of them, the
// answer bodies included (they are re-streamed for that). A request leaves its
// group when its body ends, fails or is cancelled.

import { isDesktopApp } from "../platform/bridge";
import { makerApiBaseUrl } from "../platform/service-config";
import { requestUrl } from "./bridges";
import { isLocalApiRoute } from "./routes";
import { abortError } from "../weather/weather-provider-error";

type Router = (input: string, init?: RequestInit) => Promise<Response>;
let routerLoad: Promise<Router> | null = null;

function loadRouter(): Promise<Router> {
  routerLoad ??= import("./router").then((module) => module.nativeLocalApiFetch);
  return routerLoad;
}

function pageAddress(): string {
  return typeof location !== "undefined" && location.href ? location.href : "http://localhost/";
}

export async function localApiFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if (isDesktopApp()) {
    const url = new URL(requestUrl(input), pageAddress());
    const base = new URL(makerApiBaseUrl());
    if (url.origin === base.origin && isLocalApiRoute(url.pathname)) {
      const router = await loadRouter();
      const method = init?.method ?? (input instanceof Request ? input.method : "GET");
      const headers = init?.headers ?? (input instanceof Request ? input.headers : undefined);
      const body = init?.body ?? (input instanceof Request && method !== "GET" && method !== "HEAD" ? await input.text() : undefined);
      return router(url.href, { ...init, method, headers, body });
    }
  }
  return fetch(input, init);
}

const groups = new Map<string, Set<AbortController>>();

export function activeLocalRequests(group: string): number {
  return groups.get(group)?.size ?? 0;
}

export function cancelLocalRequests(group: string): void {
  const members = groups.get(group);
  groups.delete(group);
  for (const controller of members ?? []) controller.abort(abortError());
}

function leave(group: string, controller: AbortController): void {
  const members = groups.get(group);
  members?.delete(controller);
  if (members?.size === 0) groups.delete(group);
}

// The answer with its body read through, so that an abort of `controller`
// errors the body and cancels the underlying reader.
function restream(response: Response, controller: AbortController, done: () => void): Response {
  if (!response.body) {
    done();
    return response;
  }
  const reader = response.body.getReader();
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    controller.signal.removeEventListener("abort", onAbort);
    done();
  };
  let streamController: ReadableStreamDefaultController<Uint8Array> | null = null;
  const onAbort = () => {
    streamController?.error(abortError());
    void reader.cancel(abortError()).catch(() => {});
    finish();
  };
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      streamController = c;
      controller.signal.addEventListener("abort", onAbort, { once: true });
    },
    async pull(c) {
      try {
        const { done: ended, value } = await reader.read();
        if (finished) return;
        if (ended) {
          c.close();
          finish();
        } else c.enqueue(value);
      } catch (error) {
        if (!finished) c.error(error);
        finish();
      }
    },
    cancel(reason) {
      void reader.cancel(reason).catch(() => {});
      finish();
    },
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

export function cancellableLocalFetch(group: string): typeof fetch {
  return async (input, init) => {
    const controller = new AbortController();
    const outer = init?.signal;
    if (outer?.aborted) throw abortError();
    const forward = () => controller.abort(abortError());
    outer?.addEventListener("abort", forward, { once: true });
    let members = groups.get(group);
    if (!members) groups.set(group, (members = new Set()));
    members.add(controller);
    const done = () => {
      outer?.removeEventListener("abort", forward);
      leave(group, controller);
    };
    try {
      const response = await localApiFetch(input, { ...init, signal: controller.signal });
      if (controller.signal.aborted) throw abortError();
      return restream(response, controller, done);
    } catch (error) {
      done();
      throw controller.signal.aborted ? abortError() : error;
    }
  };
}
