// A scripted stand-in for the maker's service in unit tests: answers by
// method and path (query kept in the log), logs every request with its
// headers and body, and can hold an answer until the test releases it.

import { vi } from "vitest";

export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string | null;
}

export type ScriptedAnswer =
  | { status?: number; body?: unknown; raw?: string }
  | "network"
  | ((request: LoggedRequest) => ScriptedAnswer | Promise<ScriptedAnswer>);

export interface ScriptedService {
  readonly log: LoggedRequest[];
  // Answers for "METHOD /path", used in turn; the last repeats.
  on(route: string, ...answers: ScriptedAnswer[]): void;
  of(route: string): LoggedRequest[];
  restore(): void;
}

export function scriptService(base = "http://127.0.0.1:8787"): ScriptedService {
  const routes = new Map<string, ScriptedAnswer[]>();
  const log: LoggedRequest[] = [];
  const original = globalThis.fetch;
  const fake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    if (url.origin !== new URL(base).origin) throw new TypeError("Failed to fetch");
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, key) => (headers[key] = value));
    const request: LoggedRequest = {
      method: init.method ?? "GET",
      path: url.pathname,
      query: url.search,
      headers,
      body: typeof init.body === "string" ? init.body : null,
    };
    log.push(request);
    const key = `${request.method} ${request.path}`;
    const queue = routes.get(key);
    let answer: ScriptedAnswer = queue && queue.length > 0 ? (queue.length > 1 ? queue.shift()! : queue[0]!) : { status: 404, body: { error: "not found" } };
    while (typeof answer === "function") answer = await answer(request);
    if (init.signal?.aborted) throw new DOMException("aborted", "AbortError");
    if (answer === "network") throw new TypeError("Failed to fetch");
    const text = answer.raw ?? (answer.body === undefined ? "" : JSON.stringify(answer.body));
    return new Response(text, { status: answer.status ?? 200, headers: { "content-type": "application/json" } });
  });
  globalThis.fetch = fake as unknown as typeof fetch;
  return {
    log,
    on: (route, ...answers) => routes.set(route, answers),
    of: (route) => log.filter((request) => `${request.method} ${request.path}` === route),
    restore: () => {
      globalThis.fetch = original;
    },
  };
}

// A promise the test resolves by hand.
export function deferred<T = void>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}
