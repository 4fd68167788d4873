// The experience reporter: anonymous, minute-grained counts of the trouble a
// page meets, sent to the maker's service while the user takes part in the
// experience program.
//
// Contract:
// - Desktop only; one reporter per page, started by the page
//   (`startExperienceReports`) and stopped on page hide.
// - Recording needs the preferences ready, the program switched on and no
//   "stop" heard in this run without a later "resume". At most 60 events are
//   accepted per 60 s window; equal events (minute, code, source, level,
//   frames) merge, counting up to 100; at most 30 wait, the oldest dropped.
// - Every 60 s at most one batch is posted to "/v1/experience/reports" (no
//   credentials, referrer, cache or redirects; aborted after 10 s). 2xx clears
//   it; 4xx other than 429 drops it; anything else keeps it for a later try,
//   until 5 failures. After a failure the next try waits
//   min(30 min, 60 s × 2^min(failures, 5)).
// - "stop" disables at once: the queue and the pending batch are cleared and a
//   running send is aborted; its outcome is ignored (generation counter).

import { isDesktopApp, getRuntimeInfo } from "@/platform/bridge";
import { BUILD_NUMBER, APP_VERSION } from "@/platform/build-info";
import { makerApiBaseUrl } from "@/platform/service-config";
import { EXPERIENCE_RESUMED_EVENT, EXPERIENCE_REVOKED_CHANNEL, EXPERIENCE_REVOKED_EVENT } from "@/platform/storage-inventory";
import { preferencesReady, useUiPreferences } from "@/preferences/ui-preferences";
import {
  isExperienceBatch,
  isExperienceEvent,
  MAX_BATCH_EVENTS,
  MAX_EVENT_COUNT,
  MAX_FRAME_POSITION,
  MAX_FRAMES,
  type ExperienceBatch,
  type ExperienceCode,
  type ExperienceEvent,
  type ExperienceFrame,
  type ExperienceLevel,
  type ExperiencePlatform,
  type ExperienceSource,
} from "./experience-schema";
import { pageFetch, timedSignal } from "@/platform/bounded-fetch";
import { createPoller } from "@/platform/poller";

const EXPERIENCE_REPORT_PATH = "/v1/experience/reports";
const SEND_INTERVAL_MS = 60_000;
const SEND_TIMEOUT_MS = 10_000;
const RATE_WINDOW_MS = 60_000;
const RATE_LIMIT = 60;
const MAX_FAILURES = 5;
const MAX_BACKOFF_MS = 30 * 60_000;
const MESSAGE_READ_LIMIT = 2_048;
const STACK_READ_LIMIT = 8_192;

// ---------------------------------------------------------------- building events

const CODE_BY_NAME: Record<string, ExperienceCode> = {
  TypeError: "type-error",
  RangeError: "range-error",
  ReferenceError: "reference-error",
  SyntaxError: "syntax-error",
  AbortError: "abort",
  TimeoutError: "timeout",
  NotAllowedError: "permission-denied",
  SecurityError: "permission-denied",
};

const NETWORK_WORDS = /network|failed to fetch|fetch failed|网络/i;
const TIMEOUT_WORDS = /timeout|timed out|超时/i;

function fieldText(value: unknown, key: "name" | "message" | "stack"): string {
  if (typeof value !== "object" || value === null) return key === "message" && typeof value === "string" ? value : "";
  const field = (value as Record<string, unknown>)[key];
  return typeof field === "string" ? field : "";
}

export function experienceCode(error: unknown, consoleLevel: ExperienceLevel | null): ExperienceCode {
  let code: ExperienceCode = CODE_BY_NAME[fieldText(error, "name")] ?? (consoleLevel === "warning" ? "console-warning" : consoleLevel === "error" ? "console-error" : "error");
  const message = fieldText(error, "message").slice(0, MESSAGE_READ_LIMIT);
  if (NETWORK_WORDS.test(message)) code = "network-error";
  else if (TIMEOUT_WORDS.test(message)) code = "timeout";
  return code;
}

function moduleOf(name: string): ExperienceFrame["module"] {
  if (name.startsWith("settings")) return "settings";
  if (name.startsWith("map")) return "map";
  if (name.startsWith("index") || name.startsWith("app")) return "app";
  return "other";
}

// The places in the program's own bundles, from the top of a stack.
export function experienceFrames(stack: string): ExperienceFrame[] {
  const frames: ExperienceFrame[] = [];
  for (const match of stack.slice(0, STACK_READ_LIMIT).matchAll(/\/assets\/([^/\s:()?#]+)\.js:(\d+):(\d+)/g)) {
    const line = Number(match[2]);
    const column = Number(match[3]);
    if (line > MAX_FRAME_POSITION || column > MAX_FRAME_POSITION) continue;
    frames.push({ module: moduleOf(match[1]!), line, column });
    if (frames.length === MAX_FRAMES) break;
  }
  return frames;
}

function minuteOf(ms: number): string {
  return new Date(Math.floor(ms / 60_000) * 60_000).toISOString();
}

export function buildExperienceEvent(source: ExperienceSource, level: ExperienceLevel, error: unknown, at: number, code?: ExperienceCode): ExperienceEvent {
  return {
    at: minuteOf(at),
    source,
    level,
    code: code ?? experienceCode(error, source === "console" ? level : null),
    count: 1,
    frames: experienceFrames(fieldText(error, "stack")),
  };
}

function experiencePlatform(platform: string): ExperiencePlatform {
  return platform === "windows" || platform === "linux" || platform === "macos" ? platform : "other";
}

export function nextSendDelay(failures: number): number {
  return Math.min(MAX_BACKOFF_MS, SEND_INTERVAL_MS * 2 ** Math.min(failures, 5));
}

// ---------------------------------------------------------------- the reporter

export interface ExperienceHost {
  now(): number;
  // The page's fetch at the time of the call.
  fetch: typeof fetch;
  preferencesReady(): boolean;
  programEnabled(): boolean;
  runtime(): Promise<{ version: string; platform: string }>;
  baseUrl(): string;
  newId(): string;
}

function randomId(): string {
  return crypto.randomUUID();
}

const realHost: ExperienceHost = {
  now: () => Date.now(),
  fetch: pageFetch,
  preferencesReady: () => preferencesReady.value,
  programEnabled: () => useUiPreferences().preferences.experienceProgramEnabled,
  runtime: () => getRuntimeInfo(),
  baseUrl: () => makerApiBaseUrl(),
  newId: randomId,
};

const sameFrames = (a: ExperienceFrame[], b: ExperienceFrame[]) =>
  a.length === b.length && a.every((frame, i) => frame.module === b[i]!.module && frame.line === b[i]!.line && frame.column === b[i]!.column);

export class ExperienceReporter {
  private readonly queue: ExperienceEvent[] = [];
  private pending: ExperienceBatch | null = null;
  private failures = 0;
  private nextAllowedAt = 0;
  private windowStart = Number.NEGATIVE_INFINITY;
  private acceptedInWindow = 0;
  private revoked = false;
  private generation = 0;
  private sending: AbortController | null = null;
  private metadata: { version: string; platform: ExperiencePlatform } | null = null;

  constructor(private readonly host: ExperienceHost = realHost) {}

  get collecting(): boolean {
    return !this.revoked && this.host.preferencesReady() && this.host.programEnabled();
  }

  // Tests and the send loop read these.
  get queued(): readonly ExperienceEvent[] {
    return this.queue;
  }
  get pendingBatch(): ExperienceBatch | null {
    return this.pending;
  }
  get busy(): boolean {
    return this.sending !== null;
  }

  record(event: ExperienceEvent): void {
    if (!this.collecting || !isExperienceEvent(event)) return;
    const now = this.host.now();
    if (now - this.windowStart >= RATE_WINDOW_MS) {
      this.windowStart = now;
      this.acceptedInWindow = 0;
    }
    if (this.acceptedInWindow >= RATE_LIMIT) return;
    this.acceptedInWindow += 1;
    const same = this.queue.find(
      (queued) => queued.at === event.at && queued.code === event.code && queued.source === event.source && queued.level === event.level && sameFrames(queued.frames, event.frames),
    );
    if (same) {
      same.count = Math.min(MAX_EVENT_COUNT, same.count + 1);
      return;
    }
    this.queue.push({ ...event, frames: event.frames.map((frame) => ({ ...frame })) });
    if (this.queue.length > MAX_BATCH_EVENTS) this.queue.shift();
  }

  recordError(source: ExperienceSource, level: ExperienceLevel, error: unknown, code?: ExperienceCode): void {
    if (!this.collecting) return;
    this.record(buildExperienceEvent(source, level, error, this.host.now(), code));
  }

  recordRuntime(code: ExperienceCode): void {
    this.recordError("runtime", "info", null, code);
  }

  revoke(): void {
    this.revoked = true;
    this.generation += 1;
    this.queue.length = 0;
    this.pending = null;
    const running = this.sending;
    this.sending = null;
    running?.abort();
  }

  resume(): void {
    this.revoked = false;
  }

  setMetadata(version: string, platform: string): void {
    this.metadata = { version, platform: experiencePlatform(platform) };
  }

  // One attempt of the send loop; resolves when it is over.
  async trySend(): Promise<void> {
    if (!this.collecting || this.sending || this.host.now() < this.nextAllowedAt) return;
    if (!this.pending) {
      if (this.queue.length === 0) return;
      const metadata = this.metadata ?? { version: APP_VERSION, platform: "other" as ExperiencePlatform };
      const batch = {
        schemaVersion: 1 as const,
        id: this.host.newId(),
        version: metadata.version,
        build: BUILD_NUMBER,
        platform: metadata.platform,
        events: this.queue.splice(0, MAX_BATCH_EVENTS),
      };
      if (!isExperienceBatch(batch)) return;
      this.pending = batch;
    }
    const batch = this.pending;
    const generation = this.generation;
    const controller = new AbortController();
    this.sending = controller;
    const timed = timedSignal(SEND_TIMEOUT_MS, controller.signal);
    let status: number | null = null;
    try {
      const response = await this.host.fetch(`${this.host.baseUrl()}${EXPERIENCE_REPORT_PATH}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(batch),
        credentials: "omit",
        referrerPolicy: "no-referrer",
        cache: "no-store",
        redirect: "error",
        signal: timed.signal,
      });
      status = response.status;
      void response.body?.cancel().catch(() => {});
    } catch {
      status = null;
    } finally {
      timed.done();
    }
    // A stop during the send: its outcome belongs to nobody.
    if (generation !== this.generation) return;
    this.sending = null;
    this.settle(status);
  }

  private settle(status: number | null): void {
    if (status !== null && status >= 200 && status < 300) {
      this.pending = null;
      this.failures = 0;
    } else {
      this.failures += 1;
      if ((status !== null && status >= 400 && status < 500 && status !== 429) || this.failures >= MAX_FAILURES) this.pending = null;
    }
    this.nextAllowedAt = this.host.now() + nextSendDelay(this.failures);
  }
}

// ---------------------------------------------------------------- the page's reporter

let pageReporter: ExperienceReporter | null = null;
let inVueHandler = false;

// The application's error handler: the error counts as "vue", and is printed.
export function reportVueError(error: unknown): void {
  pageReporter?.recordError("vue", "error", error);
  inVueHandler = true;
  try {
    console.error(error);
  } finally {
    inVueHandler = false;
  }
}

function firstError(args: unknown[]): unknown {
  return args.find((value) => value instanceof Error) ?? args[0];
}

// Requests to the maker's own services (outside the report path itself).
function isMakerRequest(url: URL, base: string): boolean {
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (url.pathname.startsWith("/v1/experience/")) return false;
  let makerOrigin = "";
  try {
    makerOrigin = new URL(base).origin;
  } catch {
    // no configured service: only the loopback address counts
  }
  return url.origin === makerOrigin || url.hostname === "127.0.0.1";
}

// Starts the page's reporter once; answers the function that stops it.
export function startExperienceReports(host: ExperienceHost = realHost, scope: Window & typeof globalThis = window): () => void {
  if (!isDesktopApp() || pageReporter) return () => {};
  const reporter = new ExperienceReporter(host);
  pageReporter = reporter;
  const removers: Array<() => void> = [];
  const on = <K extends keyof WindowEventMap>(target: Window | Document, name: K | string, handler: (event: never) => void) => {
    target.addEventListener(name, handler as EventListener);
    removers.push(() => target.removeEventListener(name, handler as EventListener));
  };

  void host.runtime().then(
    (info) => reporter.setMetadata(info.version, info.platform),
    () => {},
  );

  on(scope, "error", (event: ErrorEvent) => reporter.recordError("window", "error", event.error ?? { message: event.message }));
  on(scope, "unhandledrejection", (event: PromiseRejectionEvent) => reporter.recordError("promise", "error", event.reason));
  on(scope, "online", () => reporter.recordRuntime("online"));
  on(scope, "offline", () => reporter.recordRuntime("offline"));
  on(scope.document, "visibilitychange", () => reporter.recordRuntime(scope.document.visibilityState === "hidden" ? "background" : "foreground"));
  on(scope, EXPERIENCE_REVOKED_EVENT, () => reporter.revoke());
  on(scope, EXPERIENCE_RESUMED_EVENT, () => reporter.resume());

  if (typeof BroadcastChannel !== "undefined") {
    const channel = new BroadcastChannel(EXPERIENCE_REVOKED_CHANNEL);
    channel.onmessage = (event: MessageEvent) => {
      if (event.data === "stop") reporter.revoke();
      else if (event.data === "resume") reporter.resume();
    };
    removers.push(() => channel.close());
  }

  const console = scope.console;
  const printed = { warn: console.warn, error: console.error };
  console.warn = (...args: unknown[]) => {
    printed.warn.apply(console, args);
    reporter.recordError("console", "warning", firstError(args));
  };
  console.error = (...args: unknown[]) => {
    printed.error.apply(console, args);
    if (!inVueHandler) reporter.recordError("console", "error", firstError(args));
  };
  removers.push(() => {
    if (console.warn !== printed.warn) console.warn = printed.warn;
    if (console.error !== printed.error) console.error = printed.error;
  });

  const plainFetch = scope.fetch;
  const watchedFetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    let url: URL | null = null;
    try {
      url = new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url, scope.location?.href);
    } catch {
      url = null;
    }
    const watched = url !== null && isMakerRequest(url, host.baseUrl());
    try {
      const response = await plainFetch.call(scope, input, init);
      if (watched && response.status >= 400) reporter.recordError("network", "error", null, response.status < 500 ? "http-client-error" : "http-server-error");
      return response;
    } catch (error) {
      if (watched) reporter.recordError("network", "error", error);
      throw error;
    }
  };
  scope.fetch = watchedFetch as typeof fetch;
  removers.push(() => {
    if (scope.fetch === watchedFetch) scope.fetch = plainFetch;
  });

  const sender = createPoller(() => reporter.trySend(), { intervalMs: SEND_INTERVAL_MS, pauseWhenHidden: false, startAtOnce: false });
  sender.start();
  removers.push(() => sender.stop());

  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    reporter.revoke();
    for (const remove of removers.splice(0).reverse()) remove();
    if (pageReporter === reporter) pageReporter = null;
  };
  on(scope, "pagehide", stop);
  reporter.recordRuntime("app-start");
  return stop;
}

// Tests: the page's reporter while one runs.
export function currentExperienceReporter(): ExperienceReporter | null {
  return pageReporter;
}
