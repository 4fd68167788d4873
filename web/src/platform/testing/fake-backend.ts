// The fake back end for tests, typed by the command table. It answers the
// real shell bridge script (src/shell/bridge.js) from behind its message
// handler, so tests exercise the bridge the desktop runs.
//
// Unit tests (Vitest): `installFakeBackend(script)` puts it on globalThis;
// `removeFakeBackend()` takes it away again (Web Preview). Browser tests use
// browser-tests/fake-backend.ts, which injects the same code as an init script.
//
// Scripted per test: answers or error texts per command (one per call, the last
// repeating), delays, messages on the channel a call passed (in any delivery
// order, with or without the end marker), and events. Every request is logged.
// An unscripted command answers "<command> is not available in this build", as
// the program does for a part that is not in its build; a name the table does
// not know answers "Command <name> not found".

import type { CommandName } from "../commands";
import { inPageScript, type FakeAnswer, type FakeBackendScript } from "./fake-backend-script";
import {
  installFakeBackend as installInTarget,
  type FakeCall,
  type InstalledFakeBackend,
} from "./fake-backend-install.js";

export type { FakeCall } from "./fake-backend-install.js";
export type { FakeAnswer, FakeAnswers, FakeBackendScript, FakeChannelPlan } from "./fake-backend-script";

export interface FakeBackend {
  readonly calls: FakeCall[];
  // Invocations of one command, by their arguments.
  callsOf(command: CommandName): unknown[];
  // Channel ids the back end still holds.
  channelIds(): number[];
  // Posts a message on a channel; `index` gives it another number than the next.
  post(channelId: number, message: unknown, index?: number): void;
  // The back end drops the channel (end marker with the count posted, or `count`).
  end(channelId: number, count?: number): void;
  // A back-end event, delivered when the page listens for it.
  event(name: string, payload: unknown): void;
  // Replaces a command's answers from now on.
  answer<Name extends CommandName>(command: Name, answers: FakeAnswer<Name> | FakeAnswer<Name>[]): void;
}

function wrap(installed: InstalledFakeBackend): FakeBackend {
  return {
    calls: installed.calls,
    callsOf: (command) => installed.calls.filter((call) => call.kind === "invoke" && call.name === command).map((call) => call.args),
    channelIds: () => installed.channelIds(),
    post: (id, message, index) => installed.post(id, message, index),
    end: (id, count) => installed.end(id, count),
    event: (name, payload) => installed.event(name, payload),
    answer: (command, answers) => installed.script(command, answers),
  };
}

const installedKeys = ["__QUORVEL__", "__QUORVEL_INBOUND__", "__QUORVEL_FAKE__"] as const;

export function removeFakeBackend(): void {
  for (const key of installedKeys) delete (globalThis as Record<string, unknown>)[key];
}

// Installs a fresh fake on globalThis (the page's global object in Vitest).
// The bridge script runs on a page object of its own, whose globals are then
// mirrored onto globalThis in a form a later test can remove again.
export function installFakeBackend(script: FakeBackendScript = {}): FakeBackend {
  removeFakeBackend();
  const bridgeSource = (globalThis as { __QUORVEL_BRIDGE_SOURCE__?: string }).__QUORVEL_BRIDGE_SOURCE__;
  if (!bridgeSource) throw new Error("the shell's bridge script is not loaded (test-setup/bridge-source.ts)");
  const runBridge = (target: object, frameKey: string) => {
    new Function("window", bridgeSource.replace("@QUORVEL_FRAME_KEY@", frameKey))(target);
  };
  const page: Record<string, unknown> = {};
  const installed = installInTarget(page, runBridge, inPageScript(script));
  for (const key of installedKeys) {
    Object.defineProperty(globalThis, key, { value: page[key], configurable: true, enumerable: false });
  }
  return wrap(installed);
}
