// The settings window's side of the settings relay: presence (is the main
// window there?), the snapshots it shows and the requests it sends.
//
// Contract:
// - "ready" with the section goes out at start and every 1,000 ms until a
//   snapshot for the shown section arrives; after 5,000 ms of waiting the
//   `delayed` flag is set (the connecting page offers a retry).
// - While connected: "ping" once 3,000 ms pass without a message; after more
//   than 5,000 ms the window counts as not connected again, its waiting time
//   starting from the last message.
// - `request` rejects with the reply's error text, or after 120,000 ms with
//   "主窗口未响应，请重新打开设置。".
// - "closed" goes out on page hide and on `stop`.

import { reactive } from "vue";
import { isSettingsSection, normalizeSettingsSection, type ShownSettingsSection } from "@/relay/settings-sections";
import { MAIN_WINDOW_UNREACHABLE } from "@/platform/window-role";
import { openRelayPort, SETTINGS_RELAY_CHANNEL, type RelayMessage } from "./relay-protocol";
import { createRelayRequester } from "./relay-requests";
import type { RelayPortOpener } from "./settings-relay-main";
import { createPoller } from "@/platform/poller";

const SETTINGS_REQUEST_TIMEOUT_MS = 120_000;
const SETTINGS_PRESENCE_TICK_MS = 1_000;
const SETTINGS_PING_AFTER_MS = 3_000;
const SETTINGS_LOST_AFTER_MS = 5_000;

interface SettingsRelayWindowOptions {
  section(): ShownSettingsSection;
  applySnapshot(snapshot: Record<string, unknown>): void;
  navigate(section: ShownSettingsSection): void;
  openPort?: RelayPortOpener;
}

interface SettingsRelayWindow {
  readonly state: { connected: boolean; delayed: boolean };
  request(method: string, value: unknown): Promise<unknown>;
  sectionChanged(section: ShownSettingsSection): void;
  retry(): void;
  stop(): void;
}

export function startSettingsRelayWindow(options: SettingsRelayWindowOptions): SettingsRelayWindow {
  const state = reactive({ connected: false, delayed: false });
  const port = (options.openPort ?? openRelayPort)(SETTINGS_RELAY_CHANNEL, (message) => onMessage(message));
  const requests = createRelayRequester((message) => port.post(message), SETTINGS_REQUEST_TIMEOUT_MS, MAIN_WINDOW_UNREACHABLE.settings);
  let waitingSince = Date.now();
  let lastMessage = waitingSince;
  let stopped = false;

  const postReady = () => port.post({ type: "ready", value: options.section() });

  function onMessage(message: RelayMessage) {
    switch (message.type) {
      case "snapshot": {
        const snapshot = message.value;
        if (typeof snapshot !== "object" || snapshot === null) return;
        const record = snapshot as Record<string, unknown>;
        if (normalizeSettingsSection(record.section) !== options.section()) return;
        options.applySnapshot(record);
        state.connected = true;
        state.delayed = false;
        lastMessage = Date.now();
        break;
      }
      case "heartbeat":
        if (state.connected) lastMessage = Date.now();
        break;
      case "navigate":
        if (isSettingsSection(message.value)) options.navigate(normalizeSettingsSection(message.value));
        break;
      case "reply":
        requests.settle(message);
        break;
      default:
        break;
    }
  }

  function tick() {
    const now = Date.now();
    if (state.connected) {
      const quiet = now - lastMessage;
      if (quiet > SETTINGS_LOST_AFTER_MS) {
        state.connected = false;
        waitingSince = lastMessage;
      } else {
        if (quiet >= SETTINGS_PING_AFTER_MS) port.post({ type: "ping" });
        return;
      }
    }
    postReady();
    if (now - waitingSince >= SETTINGS_LOST_AFTER_MS) state.delayed = true;
  }

  const onPageHide = () => port.post({ type: "closed" });
  window.addEventListener("pagehide", onPageHide);
  const presence = createPoller(tick, { intervalMs: SETTINGS_PRESENCE_TICK_MS, pauseWhenHidden: false, startAtOnce: false });
  presence.start();
  postReady();

  return {
    state,
    request: (method, value) => requests.request((id) => ({ type: "request", id, method, value })),
    sectionChanged(section) {
      port.post({ type: "subscribe", value: section });
    },
    retry() {
      waitingSince = Date.now();
      state.delayed = false;
      postReady();
    },
    stop() {
      if (stopped) return;
      stopped = true;
      presence.stop();
      window.removeEventListener("pagehide", onPageHide);
      port.post({ type: "closed" });
      port.close();
    },
  };
}
