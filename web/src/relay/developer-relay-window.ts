// The developer window's side of the developer relay: "ready" at start and
// every 1,000 ms while no snapshot came within 5,000 ms; requests fail after
// 10,000 ms with "主窗口未响应，请重新打开开发者选项。".

import { reactive } from "vue";
import { MAIN_WINDOW_UNREACHABLE } from "@/platform/window-role";
import { DEVELOPER_RELAY_CHANNEL, openRelayPort, type RelayMessage } from "./relay-protocol";
import { createRelayRequester } from "./relay-requests";
import type { RelayPortOpener } from "./settings-relay-main";
import { createPoller } from "@/platform/poller";

const DEVELOPER_REQUEST_TIMEOUT_MS = 10_000;
const DEVELOPER_SNAPSHOT_FRESH_MS = 5_000;

interface DeveloperRelayWindow {
  readonly state: { connected: boolean; snapshot: Record<string, unknown> | null };
  request(method: string, value: unknown): Promise<unknown>;
  stop(): void;
}

export function startDeveloperRelayWindow(openPort: RelayPortOpener = openRelayPort): DeveloperRelayWindow {
  const state = reactive<{ connected: boolean; snapshot: Record<string, unknown> | null }>({ connected: false, snapshot: null });
  const port = openPort(DEVELOPER_RELAY_CHANNEL, (message) => onMessage(message));
  const requests = createRelayRequester((message) => port.post(message), DEVELOPER_REQUEST_TIMEOUT_MS, MAIN_WINDOW_UNREACHABLE.developer);
  let lastSnapshot = Number.NEGATIVE_INFINITY;
  let stopped = false;

  function onMessage(message: RelayMessage) {
    if (message.type === "snapshot" && typeof message.value === "object" && message.value !== null) {
      state.snapshot = message.value as Record<string, unknown>;
      state.connected = true;
      lastSnapshot = Date.now();
    } else if (message.type === "reply") {
      requests.settle(message);
    }
  }

  const presence = createPoller(
    () => {
      if (Date.now() - lastSnapshot < DEVELOPER_SNAPSHOT_FRESH_MS) return;
      state.connected = false;
      port.post({ type: "ready" });
    },
    { intervalMs: 1_000, pauseWhenHidden: false, startAtOnce: false },
  );
  presence.start();
  const onPageHide = () => port.post({ type: "closed" });
  window.addEventListener("pagehide", onPageHide);
  port.post({ type: "ready" });

  return {
    state,
    request: (method, value) => requests.request((id) => ({ type: "request", id, method, value })),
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
