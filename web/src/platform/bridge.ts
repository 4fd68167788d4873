// The pages' only road to the back end. Inside the desktop shell every
// function here goes through the shell's bridge (window.__QUORVEL__); in an
// ordinary browser ("Web Preview") there is no back end, and each function does
// the browser's own equivalent or nothing, so that no page needs to know.
//
// Rules every caller can rely on:
// - `isDesktopApp` looks for the shell's marker on every call; nothing caches it.
// - `callCommand` rejects with the back end's error text, a plain string,
//   unchanged. `commandErrorText` turns a rejection into the text to show.
// - Channels hand their messages over in the order the back end sent them.

import { WEB_PREVIEW_RUNTIME_INFO } from "./build-info";
import type { CommandAnswer, CommandArgs, CommandName, CommandsWithoutArgs } from "./commands";
import type { BackendEventName, BackendEvents, PageEventName, PageEvents, RuntimeInfo } from "./contracts";
import { shellBridge, type ShellBridge, type ShellChannel, type Unlisten } from "./shell-bridge";

export type { ShellChannel, Unlisten } from "./shell-bridge";

export function isDesktopApp(): boolean {
  return shellBridge() !== null;
}

function requireBridge(what: string): ShellBridge {
  const bridge = shellBridge();
  if (!bridge) throw `${what} requires the desktop application`;
  return bridge;
}

// ---------------------------------------------------------------- commands

type ArgsParameter<Name extends CommandName> = Name extends CommandsWithoutArgs
  ? [args?: CommandArgs<Name>]
  : [args: CommandArgs<Name>];

// Calls a back-end command with its argument object (empty when it takes none).
// Resolves with the JSON answer; rejects with the back end's text as it stands.
export function callCommand<Name extends CommandName>(
  command: Name,
  ...[args]: ArgsParameter<Name>
): Promise<CommandAnswer<Name>> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(`${command} requires the desktop application`);
  try {
    return bridge.invoke<CommandAnswer<Name>>(command, (args ?? {}) as Record<string, unknown>);
  } catch (error) {
    return Promise.reject(error);
  }
}

// The text a failed call shows: a non-empty string rejection as it stands;
// otherwise `fallback` where the caller has a text of its own, else the best
// text the rejection carries.
export function commandErrorText(reason: unknown, fallback?: string): string {
  if (typeof reason === "string" && reason !== "") return reason;
  if (fallback !== undefined) return fallback;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return typeof reason === "string" ? reason : String(reason ?? "");
}

// ---------------------------------------------------------------- channels

// A channel for one call's stream: pass it among the arguments. `onEnd` runs
// once the back end has dropped the channel and every message was handed over.
export function createChannel<Message>(
  onMessage: (message: Message) => void,
  onEnd?: () => void,
): ShellChannel<Message> {
  const bridge = requireBridge("A channel");
  const channel = new bridge.Channel<Message>(onMessage);
  channel.onend = onEnd ?? null;
  return channel;
}

// ---------------------------------------------------------------- events

const noop: Unlisten = () => {};

// Listens for a back-end event; resolves with the function that stops listening.
// In Web Preview nothing is registered and the function does nothing.
export function listen<Name extends BackendEventName>(
  event: Name,
  handler: (payload: BackendEvents[Name]) => void,
): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) return Promise.resolve(noop);
  return bridge.listen<BackendEvents[Name]>(event, (received) => handler(received.payload));
}

// Sends an event to the back end; in Web Preview nothing is sent.
export async function emit<Name extends PageEventName>(event: Name, payload: PageEvents[Name]): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) return;
  await bridge.emit(event, payload);
}

// ---------------------------------------------------------------- files and URLs

// A URL the page can load for a local file the back end named. "data:" URLs
// pass unchanged; in Web Preview no local file exists and the text passes too.
export function convertAssetUrl(path: string): string {
  if (path.startsWith("data:")) return path;
  const bridge = shellBridge();
  return bridge ? bridge.convertFileSrc(path) : path;
}

// Opens a web page in the system browser (desktop) or a new tab (Web Preview).
export async function openExternalUrl(url: string): Promise<void> {
  const bridge = shellBridge();
  if (bridge) {
    await bridge.openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

// ---------------------------------------------------------------- the current window

// The shell's own operations on the window this page is in. In Web Preview
// there is no such window and each of them does nothing.
type WindowOperation = "minimize" | "toggleMaximize" | "show" | "unminimize" | "setFocus" | "close" | "startDragging";

async function windowOperation(operation: WindowOperation): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) return;
  await bridge.window[operation]();
}

export const minimizeWindow = () => windowOperation("minimize");
export const toggleMaximizeWindow = () => windowOperation("toggleMaximize");
export const showWindow = () => windowOperation("show");
export const unminimizeWindow = () => windowOperation("unminimize");
export const focusWindow = () => windowOperation("setFocus");
export const closeWindow = () => windowOperation("close");
export const startWindowDrag = () => windowOperation("startDragging");

export function onWindowResized(handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) return Promise.resolve(noop);
  return bridge.window.onResized((event) => handler(event.payload));
}

export function onWindowMoved(handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) return Promise.resolve(noop);
  return bridge.window.onMoved((event) => handler(event.payload));
}

// The web view's zoom factor (the interface scale); the browser's own zoom in Web Preview.
export async function setZoomFactor(factor: number): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) return;
  await bridge.window.setZoom(factor);
}

// ---------------------------------------------------------------- notifications

// Whether a system notification may be shown: the browser's decided state when
// it has one, else the shell's, and the user is asked when neither grants it.
export async function ensureNotificationPermission(): Promise<boolean> {
  const browser = typeof Notification === "undefined" ? null : Notification;
  if (browser?.permission === "granted") return true;
  if (browser?.permission === "denied") return false;
  const bridge = shellBridge();
  if (bridge) {
    if (await bridge.notification.isPermissionGranted()) return true;
    return (await bridge.notification.requestPermission()) === "granted";
  }
  if (!browser) return false;
  return (await browser.requestPermission()) === "granted";
}

// Shows a system notification when notifications are permitted; answers
// whether it was handed to the system. Never throws: a notification is a
// courtesy, and a failure to show one must not break the caller's work.
export async function showSystemNotification(title: string, body: string): Promise<boolean> {
  try {
    if (!(await ensureNotificationPermission())) return false;
    const bridge = shellBridge();
    if (bridge) await bridge.notification.notify({ title, body });
    else if (typeof Notification !== "undefined") new Notification(title, { body });
    else return false;
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- runtime information

export async function getRuntimeInfo(): Promise<RuntimeInfo> {
  if (!isDesktopApp()) return { ...WEB_PREVIEW_RUNTIME_INFO };
  return callCommand("get_runtime_info");
}

// ---------------------------------------------------------------- outside services

export const FETCH_JSON_TIMEOUT_MS = 15_000;
const FETCH_TIMEOUT_MESSAGE = "Request timed out";

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function timeoutError(): Error {
  const error = new Error(FETCH_TIMEOUT_MESSAGE);
  error.name = "TimeoutError";
  return error;
}

// The shared JSON request to an outside service. The caller's signal is
// chained (an aborted one fails at once, before anything is sent); after
// 15,000 ms the request is aborted with "Request timed out"; a reply that is not
// OK fails with "HTTP <status>". Answers the parsed body. The timer and the
// signal link are released when the request ends either way.
export async function fetchJson<T = unknown>(url: string, init: RequestInit = {}): Promise<T> {
  const outer = init.signal ?? null;
  if (outer?.aborted) throw abortReason(outer);

  const controller = new AbortController();
  let timedOut = false;
  const forwardAbort = () => controller.abort(outer ? abortReason(outer) : undefined);
  outer?.addEventListener("abort", forwardAbort, { once: true });
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(timeoutError());
  }, FETCH_JSON_TIMEOUT_MS);

  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return (await response.json()) as T;
  } catch (error) {
    if (timedOut) throw timeoutError();
    throw error;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", forwardAbort);
  }
}
