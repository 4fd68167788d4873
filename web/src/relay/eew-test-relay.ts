// The EEW test relay's transport, between the EEW test window and the main
// window's earthquake map. What a command does belongs to the EEW test tool.
//
// Test window: "ready" at once and every 1,000 ms; disconnected when no
// snapshot came for 5,000 ms; a command fails after 5,000 ms, and every
// outstanding one at once when the map goes "offline" or the relay closes.
// Map: answers "ready" with a snapshot, counts as connected until no "ready"
// came for 5,000 ms, publishes after each handled request and on each change,
// and posts "offline" when it goes away.

import { reactive } from "vue";
import { EEW_TEST_RELAY_CHANNEL, errorMessage, openRelayPort, relayCopy, type RelayMessage } from "./relay-protocol";
import { createRelayRequester } from "./relay-requests";
import type { RelayPortOpener } from "./settings-relay-main";
import { createPoller } from "@/platform/poller";

const EEW_TEST_TIMEOUT_MS = 5_000;
export const EEW_TEST_UNANSWERED = "主地图未响应，请确认主窗口停留在地震页面。";
export const EEW_TEST_DISCONNECTED = "主地图已断开，请回到主窗口的地震页面。";
const EEW_TEST_TOOL_OFF = "主窗口中的 EEW 测试工具未启用。";
const EEW_TEST_PRESENCE_MS = 5_000;

export interface EewTestRelayWindow {
  readonly state: { connected: boolean; testState: unknown };
  send(command: unknown): Promise<void>;
  stop(): void;
}

export function startEewTestRelayWindow(openPort: RelayPortOpener = openRelayPort): EewTestRelayWindow {
  const state = reactive<{ connected: boolean; testState: unknown }>({ connected: false, testState: null });
  const port = openPort(EEW_TEST_RELAY_CHANNEL, (message) => onMessage(message));
  const requests = createRelayRequester((message) => port.post(message), EEW_TEST_TIMEOUT_MS, EEW_TEST_UNANSWERED);
  let lastSnapshot = Number.NEGATIVE_INFINITY;
  let stopped = false;

  function onMessage(message: RelayMessage) {
    if (message.type === "snapshot") {
      state.testState = message.state ?? null;
      state.connected = true;
      lastSnapshot = Date.now();
    } else if (message.type === "reply") {
      requests.settle(message);
    } else if (message.type === "offline") {
      state.connected = false;
      requests.failAll(EEW_TEST_DISCONNECTED);
    }
  }

  const presence = createPoller(
    () => {
      if (Date.now() - lastSnapshot >= EEW_TEST_PRESENCE_MS) state.connected = false;
      port.post({ type: "ready" });
    },
    { intervalMs: 1_000, pauseWhenHidden: false, startAtOnce: false },
  );
  presence.start();
  port.post({ type: "ready" });

  return {
    state,
    send: async (command) => {
      await requests.request((id) => ({ type: "request", id, command }));
    },
    stop() {
      if (stopped) return;
      stopped = true;
      presence.stop();
      requests.failAll(EEW_TEST_DISCONNECTED);
      port.post({ type: "closed" });
      port.close();
    },
  };
}

export interface EewTestRelayMapOptions {
  state(): unknown;
  enabled(): boolean;
  run(command: unknown): unknown;
  openPort?: RelayPortOpener;
}

interface EewTestRelayMap {
  readonly connected: boolean;
  publish(): void;
  stop(): void;
}

export function startEewTestRelayMap(options: EewTestRelayMapOptions): EewTestRelayMap {
  const port = (options.openPort ?? openRelayPort)(EEW_TEST_RELAY_CHANNEL, (message) => onMessage(message));
  let lastReady = Number.NEGATIVE_INFINITY;
  const connected = () => Date.now() - lastReady < EEW_TEST_PRESENCE_MS;

  const publish = () => {
    if (connected()) port.post({ type: "snapshot", state: relayCopy(options.state()) });
  };

  async function answer(message: RelayMessage) {
    let reply: RelayMessage = { type: "reply", id: message.id };
    try {
      if (!options.enabled()) throw new Error(EEW_TEST_TOOL_OFF);
      await options.run(message.command);
    } catch (reason) {
      reply = { type: "reply", id: message.id, error: errorMessage(reason) };
    }
    publish();
    port.post(reply);
  }

  function onMessage(message: RelayMessage) {
    if (message.type === "ready") {
      lastReady = Date.now();
      publish();
    } else if (message.type === "closed") {
      lastReady = Number.NEGATIVE_INFINITY;
    } else if (message.type === "request") {
      void answer(message);
    }
  }

  return {
    get connected() {
      return connected();
    },
    publish,
    stop() {
      port.post({ type: "offline" });
      port.close();
    },
  };
}
