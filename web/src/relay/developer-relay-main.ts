// The main window's side of the developer relay: a complete snapshot in answer
// to "ready", every 1,000 ms while the developer window is there, after each
// request, when the signed-in user changes and after a preference change;
// "closed" stops the pushes. Requests run the developer methods below.

import { watch } from "vue";
import { setDebugCapture } from "@/diagnostics/debug-capture";
import { UI_PREFERENCES_CHANGED_EVENT } from "@/platform/storage-inventory";
import { getUiPreferences } from "@/preferences/app-preferences";
import { useAttentionStore, type AttentionSlot, type AttentionTone } from "@/stores/attention";
import { developerPreview, HOLIDAY_PREVIEWS, OVERVIEW_PREVIEWS, setGqStationModeHere } from "./developer-preview";
import { DEVELOPER_RELAY_CHANNEL, failureReply, openRelayPort, relayCopy, type RelayMessage } from "./relay-protocol";
import { readRelaySource, withoutSecrets } from "./relay-sources";
import type { RelayPortOpener } from "./settings-relay-main";
import { updateUiFromRelay, type MainWindowContext, type RelayMethod } from "./settings-relay-methods";
import { createPoller } from "@/platform/poller";

const DEVELOPER_RELAY_UNSUPPORTED = "不支持的开发者操作。";
export const DEVELOPER_PREVIEW_PAGES = ["/", "/observations", "/disasters/earthquake", "/disasters/ocean"] as const;

const DEVELOPER_REFUSALS = {
  navigate: "不支持的预览页面。",
  overview: "无效预览。",
  "tsunami-sandbox": "无效的海啸沙盒模式。",
  "screenshot-mode": "无效的截图模式参数。",
  "santa-visible": "无效的圣诞图标查看参数。",
  "gq-station-mode": "无效的 GQ 台站数据模式参数。",
  holiday: "无效节日。",
  priority: "无效指示器。",
} as const;

function oneOf<T extends string>(allowed: readonly T[], value: unknown, refusal: string): T {
  if (typeof value !== "string" || !(allowed as readonly string[]).includes(value)) throw new Error(refusal);
  return value as T;
}

function flag(value: unknown, refusal: string): boolean {
  if (typeof value !== "boolean") throw new Error(refusal);
  return value;
}

const SLOTS: readonly AttentionSlot[] = ["earthquake", "weather"];
const TONES: readonly AttentionTone[] = ["notice", "caution", "warning", "critical"];

function developerMethods(context: MainWindowContext): Record<string, RelayMethod> {
  const attention = () => useAttentionStore(context.pinia);
  const previewFlag = (key: "tsunamiSandbox" | "screenshotMode" | "santaVisible", refusal: string) => (value: unknown) => {
    developerPreview[key] = flag(value, refusal);
    return null;
  };
  return {
    "get-ui": () => getUiPreferences(),
    "update-ui": (patch) => updateUiFromRelay(patch),
    "debug-logging": (value) => setDebugCapture(flag(value, DEVELOPER_RELAY_UNSUPPORTED)),
    navigate: async (value) => {
      await context.router.push(oneOf(DEVELOPER_PREVIEW_PAGES, value, DEVELOPER_REFUSALS.navigate));
      return null;
    },
    overview: (value) => {
      developerPreview.overview = oneOf(OVERVIEW_PREVIEWS, value, DEVELOPER_REFUSALS.overview);
      return null;
    },
    "tsunami-sandbox": previewFlag("tsunamiSandbox", DEVELOPER_REFUSALS["tsunami-sandbox"]),
    "screenshot-mode": previewFlag("screenshotMode", DEVELOPER_REFUSALS["screenshot-mode"]),
    "santa-visible": previewFlag("santaVisible", DEVELOPER_REFUSALS["santa-visible"]),
    "gq-station-mode": async (value) => {
      await setGqStationModeHere(flag(value, DEVELOPER_REFUSALS["gq-station-mode"]));
      return null;
    },
    holiday: (value) => {
      developerPreview.holiday = oneOf(HOLIDAY_PREVIEWS, value, DEVELOPER_REFUSALS.holiday);
      return null;
    },
    priority: (value) => {
      const given = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
      if (!SLOTS.includes(given.key as AttentionSlot) || !TONES.includes(given.tone as AttentionTone) || typeof given.label !== "string") {
        throw new Error(DEVELOPER_REFUSALS.priority);
      }
      attention().raise(given.key as AttentionSlot, given.tone as AttentionTone, given.label);
      return null;
    },
    "clear-priority": () => {
      attention().clearAll();
      return null;
    },
  };
}

export async function runDeveloperRelayMethod(context: MainWindowContext, method: unknown, value: unknown): Promise<unknown> {
  const table = developerMethods(context);
  if (typeof method !== "string" || !Object.hasOwn(table, method)) throw new Error(DEVELOPER_RELAY_UNSUPPORTED);
  const result = await table[method]!(value);
  return result === undefined ? null : result;
}

interface DeveloperRelayMain {
  readonly present: boolean;
  stop(): void;
}

export function startDeveloperRelayMain(context: MainWindowContext, openPort: RelayPortOpener = openRelayPort): DeveloperRelayMain {
  const relay = openPort(DEVELOPER_RELAY_CHANNEL, (message) => onMessage(message));
  let present = false;

  async function snapshot(): Promise<Record<string, unknown>> {
    const states = context.pinia.state.value as Record<string, Record<string, unknown> | undefined>;
    const ui = await getUiPreferences().catch(() => null);
    return relayCopy({
      user: withoutSecrets(states.account?.user ?? null),
      ui,
      stationReading: states.dashboard?.stationReading ?? null,
      dataMode: readRelaySource("dataMode"),
      geologicalTts: readRelaySource("geologicalTts"),
      preview: { ...developerPreview },
    });
  }

  async function push() {
    if (!present) return;
    const value = await snapshot();
    if (present) relay.post({ type: "snapshot", value });
  }

  async function answer(message: RelayMessage) {
    let reply: RelayMessage;
    try {
      reply = { type: "reply", id: message.id, value: relayCopy(await runDeveloperRelayMethod(context, message.method, message.value)) };
    } catch (reason) {
      reply = failureReply(message.id, reason);
    }
    await push();
    relay.post(reply);
  }

  function onMessage(message: RelayMessage) {
    if (message.type === "ready") {
      present = true;
      void push();
    } else if (message.type === "closed") {
      present = false;
    } else if (message.type === "request") {
      void answer(message);
    }
  }

  const onUiChanged = () => void push();
  window.addEventListener(UI_PREFERENCES_CHANGED_EVENT, onUiChanged);
  const pusher = createPoller(() => void push(), { intervalMs: 1_000, pauseWhenHidden: false, startAtOnce: false });
  pusher.start();
  const stopWatchingUser = watch(
    () => JSON.stringify((context.pinia.state.value as Record<string, Record<string, unknown> | undefined>).account?.user ?? null),
    () => void push(),
  );

  return {
    get present() {
      return present;
    },
    stop() {
      present = false;
      pusher.stop();
      stopWatchingUser();
      window.removeEventListener(UI_PREFERENCES_CHANGED_EVENT, onUiChanged);
      relay.close();
    },
  };
}
