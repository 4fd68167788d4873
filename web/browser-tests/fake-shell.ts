// A scripted stand-in for the desktop shell, injected at document start with
// the surface of the real bridge (invoke, Channel, listen, emit,
// convertFileSrc, openUrl, window, notification). It answers commands from a
// script, records every call, and lets the test send channel messages and events.

import type { Page } from "playwright-core";

export type ScriptedAnswer = { value: unknown } | { error: string };

export interface FakeShellScript {
  // Answers by command name; a command without one fails as the real dispatcher does.
  commands?: Record<string, ScriptedAnswer>;
  // Answers of the window operations by name ("isVisible", ...); others answer null.
  window?: Record<string, unknown>;
}

export interface FakeShellCall {
  kind: string;
  name: string;
  args: unknown;
}

interface FakeShellState {
  calls: FakeShellCall[];
  channel(id: number, message: unknown): void;
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    __QUORVEL_FAKE__?: FakeShellState;
  }
}

// Runs in the page: everything it needs comes in `script`.
function installInPage(script: FakeShellScript) {
  const calls: FakeShellCall[] = [];
  const record = (kind: string, name: string, args: unknown) => {
    calls.push({ kind, name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
  };
  const answer = (command: string): Promise<unknown> => {
    const scripted = script.commands?.[command];
    if (!scripted) return Promise.reject(`Command ${command} not found`);
    return "error" in scripted ? Promise.reject(scripted.error) : Promise.resolve(scripted.value);
  };

  let nextChannelId = 1;
  const channels = new Map<number, { onmessage: (message: unknown) => void }>();
  class Channel {
    id = nextChannelId++;
    onmessage: (message: unknown) => void;
    constructor(onmessage?: (message: unknown) => void) {
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  const listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  const windowOperation = (name: string) => () => {
    record("window", name, null);
    return Promise.resolve(script.window?.[name] ?? null);
  };
  const windowEvent = (name: string) => (callback: unknown) => {
    record("window", name, null);
    void callback;
    return Promise.resolve(() => {});
  };

  const bridge = Object.freeze({
    invoke: (command: string, args?: unknown) => {
      record("invoke", String(command), args === undefined ? {} : args);
      return answer(String(command));
    },
    Channel,
    listen: (event: string, callback: (event: { event: string; payload: unknown }) => void) => {
      record("listen", String(event), null);
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(callback));
    },
    emit: (event: string, payload?: unknown) => {
      record("emit", String(event), payload ?? null);
      return Promise.resolve(null);
    },
    convertFileSrc: (path: string) =>
      String(path).startsWith("data:") ? String(path) : `asset://localhost/${encodeURIComponent(String(path))}`,
    openUrl: (url: string) => {
      record("open-url", String(url), null);
      return Promise.resolve(null);
    },
    window: Object.freeze({
      minimize: windowOperation("minimize"),
      toggleMaximize: windowOperation("toggleMaximize"),
      show: windowOperation("show"),
      hide: windowOperation("hide"),
      unminimize: windowOperation("unminimize"),
      setFocus: windowOperation("setFocus"),
      close: windowOperation("close"),
      isVisible: windowOperation("isVisible"),
      startDragging: windowOperation("startDragging"),
      setZoom: (factor: number) => {
        record("webview", "setZoom", factor);
        return Promise.resolve(null);
      },
      onResized: windowEvent("onResized"),
      onMoved: windowEvent("onMoved"),
    }),
    notification: Object.freeze({
      isPermissionGranted: () => {
        record("notification", "isPermissionGranted", null);
        return Promise.resolve(true);
      },
      requestPermission: () => {
        record("notification", "requestPermission", null);
        return Promise.resolve("granted");
      },
      notify: (options: unknown) => {
        record("notification", "notify", options ?? {});
        return Promise.resolve(null);
      },
    }),
  });

  const state = {
    calls,
    channel(id: number, message: unknown) {
      channels.get(id)?.onmessage(message);
    },
    event(name: string, payload: unknown) {
      for (const callback of [...(listeners.get(name) ?? [])]) callback({ event: name, payload });
    },
  };
  Object.defineProperty(window, "__QUORVEL__", { value: bridge, enumerable: false });
  Object.defineProperty(window, "__QUORVEL_FAKE__", { value: state, enumerable: false });
}

export interface FakeShell {
  calls(): Promise<FakeShellCall[]>;
  sendChannel(id: number, message: unknown): Promise<void>;
  sendEvent(name: string, payload: unknown): Promise<void>;
}

export async function installFakeShell(page: Page, script: FakeShellScript = {}): Promise<FakeShell> {
  await page.addInitScript(installInPage, script);
  return {
    calls: () => page.evaluate(() => window.__QUORVEL_FAKE__?.calls ?? []),
    sendChannel: (id, message) =>
      page.evaluate(([channel, body]) => window.__QUORVEL_FAKE__?.channel(channel, body), [id, message] as const),
    sendEvent: (name, payload) =>
      page.evaluate(([event, body]) => window.__QUORVEL_FAKE__?.event(event, body), [name, payload] as const),
  };
}
