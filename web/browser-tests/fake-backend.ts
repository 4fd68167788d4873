// The fake back end in a browser page: the in-page half and the shell's real
// bridge script injected at document start, before any page script runs.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { CommandName } from "../src/platform/commands";
import type { FakeCall } from "../src/platform/testing/fake-backend-install.js";
import { inPageScript, type FakeAnswer, type FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { webDir } from "./page-server";

const bridgeScript = () => readFileSync(join(webDir, "..", "src", "shell", "bridge.js"), "utf8");
const installerScript = () =>
  readFileSync(join(webDir, "src", "platform", "testing", "fake-backend-install.js"), "utf8").replace(
    "export function installFakeBackend",
    "function installFakeBackend",
  );

// The init script's text: no eval, so it runs under the production policy.
export function fakeBackendInitScript(script: FakeBackendScript): string {
  return [
    "(() => {",
    installerScript(),
    "const runBridge = (window, fakeFrameKey) => {",
    bridgeScript().replace('"@QUORVEL_FRAME_KEY@"', "fakeFrameKey"),
    "};",
    `installFakeBackend(window, runBridge, ${JSON.stringify(inPageScript(script))});`,
    "})();",
  ].join("\n");
}

export interface PageFakeBackend {
  calls(): Promise<FakeCall[]>;
  channelIds(): Promise<number[]>;
  post(channelId: number, message: unknown, index?: number): Promise<void>;
  end(channelId: number, count?: number): Promise<void>;
  event(name: string, payload: unknown): Promise<void>;
  answer<Name extends CommandName>(command: Name, answers: FakeAnswer<Name> | FakeAnswer<Name>[]): Promise<void>;
}

interface InPageFake {
  calls: FakeCall[];
  channelIds(): number[];
  post(id: number, message: unknown, index?: number): void;
  end(id: number, count?: number): void;
  event(name: string, payload: unknown): void;
  script(command: string, answers: unknown): void;
}

type WithFake = typeof globalThis & { __QUORVEL_FAKE__: InPageFake };

export async function installFakeBackend(page: Page, script: FakeBackendScript = {}): Promise<PageFakeBackend> {
  await page.addInitScript({ content: fakeBackendInitScript(script) });
  return {
    calls: () => page.evaluate(() => (globalThis as WithFake).__QUORVEL_FAKE__.calls),
    channelIds: () => page.evaluate(() => (globalThis as WithFake).__QUORVEL_FAKE__.channelIds()),
    post: (id, message, index) =>
      page.evaluate(([i, m, n]) => (globalThis as WithFake).__QUORVEL_FAKE__.post(i, m, n ?? undefined), [
        id,
        message,
        index ?? null,
      ] as const),
    end: (id, count) =>
      page.evaluate(([i, c]) => (globalThis as WithFake).__QUORVEL_FAKE__.end(i, c ?? undefined), [id, count ?? null] as const),
    event: (name, payload) =>
      page.evaluate(([n, p]) => (globalThis as WithFake).__QUORVEL_FAKE__.event(n, p), [name, payload] as const),
    answer: (command, answers) =>
      page.evaluate(([c, a]) => (globalThis as WithFake).__QUORVEL_FAKE__.script(c, a), [command, answers] as const),
  };
}
