// Debug capture: page events forwarded to the back end's debug log while the
// detailed diagnostic log is on.
//
// Contract:
// - Installed once per page (`installDebugCapture`); it wraps the console's
//   warn and error (still printed), the page's fetch (IPC requests untouched)
//   and listens for errors, rejections, resizes, online, offline and
//   visibility changes.
// - Nothing is captured outside the desktop. A source is cut to
//   256 characters, a message to 16,384 (no dangling surrogate half) plus
//   " [truncated]".
// - Capture on: lines queue (at most 200, the oldest dropped) and one sender
//   hands them to `append_debug_log` one at a time, in order; a failed send is
//   dropped. Capture off: only error, warning and rejection lines are kept, in
//   an early buffer of 200 that moves to the queue when capture is switched on.
// - `setDebugCapture(false)` waits for the sender before telling the back end.
//   In the developer window it is relayed to the main window ("debug-logging").

import { appendDebugLog, setDebugLogging } from "@/platform/native";
import { isDesktopApp } from "@/platform/bridge";
import { windowRole } from "@/platform/window-role";
import { configureUiPreferenceHooks } from "@/preferences/ui-preference-hooks";
import { debounce } from "@/platform/timers";

const DEBUG_SOURCE_LIMIT = 256;
const DEBUG_MESSAGE_LIMIT = 16_384;
const DEBUG_QUEUE_LIMIT = 200;
export const TRUNCATED_MARK = " [truncated]";
const SLOW_REQUEST_MS = 2_000;
const RESIZE_SETTLE_MS = 250;

interface DebugLine {
  source: string;
  message: string;
}

// What capture needs of the program: the two back-end calls, the desktop
// test and the window it runs in. Tests hand in their own.
interface DebugCaptureHost {
  isDesktop(): boolean;
  inDeveloperWindow(): boolean;
  setLogging(enabled: boolean): Promise<string | null>;
  append(source: string, message: string): Promise<void>;
  now(): number;
}

const realHost: DebugCaptureHost = {
  isDesktop: isDesktopApp,
  inDeveloperWindow: () => windowRole() === "developer",
  setLogging: setDebugLogging,
  append: appendDebugLog,
  now: () => Date.now(),
};

// A value as the log shows it: an error by name, message and stack; a text as
// it is; anything else as JSON, or its plain text form where JSON has none.
export function debugText(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}\n${value.stack ?? ""}`.trim();
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (typeof json === "string") return json;
  } catch {
    // circular or otherwise not JSON: its plain form below
  }
  return String(value);
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

export function boundedDebugLine(source: string, message: string): DebugLine {
  const boundedSource = source.slice(0, DEBUG_SOURCE_LIMIT);
  if (message.length <= DEBUG_MESSAGE_LIMIT) return { source: boundedSource, message };
  let cut = message.slice(0, DEBUG_MESSAGE_LIMIT);
  if (isHighSurrogate(cut.charCodeAt(cut.length - 1))) cut = cut.slice(0, -1);
  return { source: boundedSource, message: cut + TRUNCATED_MARK };
}

// The address a request line shows: without query and fragment.
function requestAddress(input: RequestInfo | URL): string {
  const text = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  try {
    const url = new URL(text, typeof location === "undefined" ? "http://localhost/" : location.href);
    return `${url.origin === "null" ? `${url.protocol}//${url.host}` : url.origin}${url.pathname}`;
  } catch {
    return text.split(/[?#]/)[0] ?? "";
  }
}

// Command calls travel as requests themselves: they are never traffic to record.
function isIpcRequest(input: RequestInfo | URL): boolean {
  const text = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  if (/^ipc:/i.test(text)) return true;
  try {
    return new URL(text, "http://localhost/").hostname === "ipc.localhost";
  } catch {
    return false;
  }
}

function requestMethod(input: RequestInfo | URL, init?: RequestInit): string {
  const given = init?.method ?? (typeof input === "object" && "method" in input ? input.method : undefined) ?? "GET";
  return given.toUpperCase();
}

const KEPT_WHILE_OFF = /error|warn|rejection/i;

export class DebugCapture {
  private enabled = false;
  private path = "";
  private readonly queue: DebugLine[] = [];
  private readonly early: DebugLine[] = [];
  private sender: Promise<void> | null = null;
  private removers: Array<() => void> = [];

  constructor(private readonly host: DebugCaptureHost = realHost) {}

  get on(): boolean {
    return this.enabled;
  }

  get logPath(): string {
    return this.path;
  }

  record(source: string, message: string): void {
    if (!this.host.isDesktop()) return;
    const line = boundedDebugLine(source, message);
    if (this.enabled) {
      push(this.queue, line);
      this.startSender();
    } else if (KEPT_WHILE_OFF.test(line.source)) {
      push(this.early, line);
    }
  }

  async set(enabled: boolean): Promise<string> {
    if (this.host.inDeveloperWindow()) {
      const answer = await this.host.setLogging(enabled);
      this.path = enabled && typeof answer === "string" ? answer : "";
      return this.path;
    }
    if (enabled === this.enabled) return this.path;
    if (!enabled) {
      this.enabled = false;
      await this.drained();
      await this.host.setLogging(false);
      this.path = "";
      return "";
    }
    const answer = await this.host.setLogging(true);
    this.path = typeof answer === "string" ? answer : "";
    this.enabled = true;
    for (const line of this.early.splice(0)) push(this.queue, line);
    const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
    this.record("webview", `debug capture enabled; userAgent=${agent}${this.path ? `; log=${this.path}` : ""}`);
    this.record("webview:environment", environmentLine());
    this.startSender();
    return this.path;
  }

  // Resolves once every queued line was handed to the back end.
  async drained(): Promise<void> {
    while (this.sender) await this.sender;
  }

  private startSender(): void {
    if (this.sender || this.queue.length === 0) return;
    this.sender = (async () => {
      for (let line = this.queue.shift(); line; line = this.queue.shift()) {
        try {
          await this.host.append(line.source, line.message);
        } catch {
          // The log is best effort: a line it refuses is gone.
        }
      }
    })().finally(() => {
      this.sender = null;
      if (this.enabled && this.queue.length > 0) this.startSender();
    });
  }

  // Wraps the console and fetch of `scope` and listens to its window events.
  install(scope: Window & typeof globalThis): () => void {
    this.uninstall();
    this.removers.push(this.wrapConsole(scope), this.wrapFetch(scope), this.listenToWindow(scope));
    return () => this.uninstall();
  }

  uninstall(): void {
    for (const remove of this.removers.splice(0).reverse()) remove();
  }

  private wrapConsole(scope: Window & typeof globalThis): () => void {
    const console = scope.console;
    const originals = { warn: console.warn, error: console.error };
    for (const level of ["warn", "error"] as const) {
      const print = originals[level];
      console[level] = (...args: unknown[]) => {
        print.apply(console, args);
        this.record(`webview:${level}`, args.map(debugText).join(" "));
      };
    }
    return () => Object.assign(console, originals);
  }

  private wrapFetch(scope: Window & typeof globalThis): () => void {
    const original = scope.fetch;
    if (typeof original !== "function") return () => {};
    const wrapped = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
      if (!this.enabled || isIpcRequest(input)) return original.call(scope, input, init);
      const started = this.host.now();
      const line = () => `${requestMethod(input, init)} ${requestAddress(input)} -> `;
      try {
        const response = await original.call(scope, input, init);
        const took = Math.round(this.host.now() - started);
        if (!response.ok) this.record("network:http-error", `${line()}${response.status} (${took}ms)`);
        else if (took >= SLOW_REQUEST_MS) this.record("network:slow", `${line()}${response.status} (${took}ms)`);
        return response;
      } catch (error) {
        this.record("network:error", `${line()}${debugText(error)} (${Math.round(this.host.now() - started)}ms)`);
        throw error;
      }
    };
    scope.fetch = wrapped as typeof fetch;
    return () => {
      if (scope.fetch === wrapped) scope.fetch = original;
    };
  }

  private listenToWindow(scope: Window & typeof globalThis): () => void {
    const onError = (event: ErrorEvent) => {
      this.record("window:error", `${event.message} (${event.filename}:${event.lineno}:${event.colno})`);
    };
    const onRejection = (event: PromiseRejectionEvent) => this.record("window:unhandledrejection", debugText(event.reason));
    const environment = (source: string) => () => this.record(source, environmentLine(scope));
    const onOnline = environment("window:online");
    const onOffline = environment("window:offline");
    const onVisibility = environment("window:visibility");
    let last = viewportOf(scope);
    const onResize = debounce(() => {
      const current = viewportOf(scope);
      if (current === last) return;
      last = current;
      this.record("window:resize", environmentLine(scope));
    }, RESIZE_SETTLE_MS);
    scope.addEventListener("error", onError);
    scope.addEventListener("unhandledrejection", onRejection);
    scope.addEventListener("resize", onResize);
    scope.addEventListener("online", onOnline);
    scope.addEventListener("offline", onOffline);
    scope.document?.addEventListener("visibilitychange", onVisibility);
    return () => {
      onResize.cancel();
      scope.removeEventListener("error", onError);
      scope.removeEventListener("unhandledrejection", onRejection);
      scope.removeEventListener("resize", onResize);
      scope.removeEventListener("online", onOnline);
      scope.removeEventListener("offline", onOffline);
      scope.document?.removeEventListener("visibilitychange", onVisibility);
    };
  }
}

function push(queue: DebugLine[], line: DebugLine): void {
  queue.push(line);
  if (queue.length > DEBUG_QUEUE_LIMIT) queue.shift();
}

function viewportOf(scope: Window): string {
  return `${scope.innerWidth}x${scope.innerHeight}@${scope.devicePixelRatio}`;
}

function environmentLine(scope: Window = window): string {
  const online = scope.navigator?.onLine ?? true;
  const visibility = scope.document?.visibilityState ?? "visible";
  return `viewport=${scope.innerWidth}x${scope.innerHeight}; dpr=${scope.devicePixelRatio}; online=${online}; visibility=${visibility}`;
}

// ---------------------------------------------------------------- the page's capture

const pageCapture = new DebugCapture();
let installed = false;

export function installDebugCapture(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  pageCapture.install(window);
  configureUiPreferenceHooks({ logOperation });
}

// A line of the program's own: "operation:<area>".
export function logOperation(area: string, message: string): void {
  pageCapture.record(`operation:${area}`, message);
}

export function setDebugCapture(enabled: boolean): Promise<string> {
  return pageCapture.set(enabled);
}

export function debugLogPath(): string {
  return pageCapture.logPath;
}
