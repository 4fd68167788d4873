import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, defineStore, setActivePinia, type Pinia } from "pinia";
import { createApp, ref } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { translateFailure } from "@/platform/service-messages";
import { TextError } from "@/i18n/text-error";
import { loadLocale, translateText } from "@/i18n/text-tables";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import { setWindowRole } from "@/platform/window-role";
import { resetDeveloperPreview } from "./developer-preview";
import { startDeveloperRelayMain } from "./developer-relay-main";
import { startDeveloperRelayWindow } from "./developer-relay-window";
import { EEW_TEST_DISCONNECTED, EEW_TEST_UNANSWERED, startEewTestRelayMap, startEewTestRelayWindow } from "./eew-test-relay";
import { readRelayMessage, relayCopy, type RelayMessage, type RelayPort } from "./relay-protocol";
import { startSettingsRelayMain, type RelayPortOpener } from "./settings-relay-main";
import { startSettingsRelayWindow } from "./settings-relay-window";
import { applySettingsSnapshot, relayStoreActions, settingsWindowMirror } from "./settings-window-stores";
import { installIntelligenceRelaySource } from "@/stores/intelligence-session";

// An in-memory broadcast bus: a message reaches every other end of the same
// name in a later task, as a copy, and every message is logged.
function createBus() {
  const ends: Array<{ name: string; deliver(message: RelayMessage): void; open: boolean }> = [];
  const log: Array<{ name: string; message: RelayMessage }> = [];
  const open: RelayPortOpener = (name, onMessage) => {
    const end = { name, deliver: onMessage, open: true };
    ends.push(end);
    const port: RelayPort = {
      post(message) {
        const text = JSON.stringify(message);
        log.push({ name, message: JSON.parse(text) as RelayMessage });
        for (const other of ends) {
          if (other === end || other.name !== name) continue;
          setTimeout(() => {
            const read = readRelayMessage(JSON.parse(text));
            if (other.open && read) other.deliver(read);
          }, 0);
        }
      },
      close() {
        end.open = false;
      },
    };
    return port;
  };
  // A raw post from a third page.
  const raw = (name: string, message: unknown) => {
    for (const other of ends) {
      if (other.name !== name || !other.open) continue;
      const read = readRelayMessage(relayCopy(message));
      if (read) setTimeout(() => other.deliver(read), 0);
    }
  };
  return { open, log, raw };
}

const useAccountStore = defineStore("account", () => {
  const user = ref<{ name: string } | null>({ name: "林" });
  const sessionToken = ref("secret-session-token-123");
  const logins: unknown[][] = [];
  async function login(...args: unknown[]) {
    logins.push(args);
    user.value = { name: String(args[0]) };
    return { signedIn: true };
  }
  function localOnly() {
    return "ran";
  }
  return { user, sessionToken, login, localOnly, logins };
});

let pinia: Pinia;
let router: Router;
const stops: Array<() => void> = [];

function mainRouter(): Router {
  const view = { template: "<div />" };
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/", component: view },
      { path: "/weather", component: view },
      { path: "/settings", component: view },
      { path: "/disasters/earthquake", component: view },
      { path: "/:rest(.*)*", redirect: "/" },
    ],
  });
}

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem("quorvel.app-preferences.v1", JSON.stringify({ schemaVersion: 3, ui: { locale: "zh-CN", keySoundEnabled: true } }));
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
  resetDeveloperPreview();
  setWindowRole("main");
  pinia = createPinia();
  setActivePinia(pinia);
  router = mainRouter();
  await router.push("/weather");
});

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.useRealTimers();
});

const snapshotsOf = (log: Array<{ name: string; message: RelayMessage }>) =>
  log.filter((entry) => entry.message.type === "snapshot").map((entry) => entry.message.value as Record<string, unknown>);

// The conversation an earlier run left in storage: two archived ones and one going on.
function storeEarlierConversation(): void {
  const now = Date.now();
  const archive = (id: string) => ({ id, title: "降雨", summary: "带伞", startedAt: now - 30 * 3_600_000, archivedAt: now - 24 * 3_600_000, messages: [] });
  const stored = {
    version: 2,
    updatedAt: now - 60_000,
    conversationStartedAt: now - 120_000,
    draft: "还有",
    messages: [
      { id: 1, role: "user", content: "明天会下雨吗？" },
      { id: 2, role: "assistant", content: "不会。", model: null, provider: "local" },
    ],
    archives: [archive("a-1"), archive("a-2")],
    pendingPrompt: null,
  };
  localStorage.setItem("quorvel.intelligence.context.v1", JSON.stringify(stored));
}

describe("settings relay", () => {
  it("a window alone posts ready every second and shows the delay after 5 s; the main window's first snapshot is complete", async () => {
    const bus = createBus();
    const windowSide = startSettingsRelayWindow({ section: () => "map", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop());
    await vi.advanceTimersByTimeAsync(4_000);
    expect(windowSide.state.delayed).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(windowSide.state.delayed).toBe(true);
    expect(bus.log.filter((entry) => entry.message.type === "ready")).toHaveLength(6);

    useAccountStore(pinia);
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    stops.push(() => main.stop());
    await vi.advanceTimersByTimeAsync(1_100);
    expect(windowSide.state.connected).toBe(true);
    expect(windowSide.state.delayed).toBe(false);
    const [first] = snapshotsOf(bus.log);
    expect(Object.keys(first!)).toEqual(["section", "ui", "geologicalTts", "stores"]);
    expect(first!.section).toBe("map");
    expect(JSON.stringify((first!.stores as Record<string, unknown>).account)).toBe('{"user":{"name":"林"}}');
  });

  it("a preference changed through the relay reaches the main mirror, and the next snapshot holds only ui; no message carries the token", async () => {
    const bus = createBus();
    useAccountStore(pinia);
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    const windowSide = startSettingsRelayWindow({ section: () => "account", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop(), () => main.stop());
    await vi.advanceTimersByTimeAsync(100);
    expect(windowSide.state.connected).toBe(true);

    const reply = windowSide.request("update-ui", { keySoundEnabled: false });
    await vi.advanceTimersByTimeAsync(100);
    expect(((await reply) as { keySoundEnabled: boolean }).keySoundEnabled).toBe(false);
    expect(useUiPreferences().preferences.keySoundEnabled).toBe(false);
    const snapshots = snapshotsOf(bus.log);
    expect(snapshots).toHaveLength(2);
    expect(Object.keys(snapshots[1]!)).toEqual(["section", "ui"]);
    // Nothing changed since: nothing more is sent.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(snapshotsOf(bus.log)).toHaveLength(2);
    expect(JSON.stringify(bus.log)).not.toContain("secret-session-token-123");
  });

  it("a resubscription clears the difference memory; heartbeats keep the window connected and their loss drops it", async () => {
    const bus = createBus();
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    let section: "account" | "map" = "account";
    const windowSide = startSettingsRelayWindow({ section: () => section, applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop());
    await vi.advanceTimersByTimeAsync(100);
    section = "map";
    windowSide.sectionChanged("map");
    await vi.advanceTimersByTimeAsync(100);
    const snapshots = snapshotsOf(bus.log);
    expect(snapshots.map((snapshot) => [snapshot.section, "ui" in snapshot])).toEqual([
      ["account", true],
      ["map", true],
    ]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(windowSide.state.connected).toBe(true);
    main.stop();
    await vi.advanceTimersByTimeAsync(4_100);
    expect(bus.log.at(-1)!.message.type).toBe("ping");
    expect(windowSide.state.connected).toBe(true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(windowSide.state.connected).toBe(false);
    expect(windowSide.state.delayed).toBe(true);
  });

  it("store actions of the settings window run in the main window's store; other actions do nothing there", async () => {
    const bus = createBus();
    useAccountStore(pinia);
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    stops.push(() => main.stop());
    const settingsPinia = createPinia();
    // Pinia applies plugins once it belongs to an application.
    createApp({}).use(settingsPinia);
    const windowSide = startSettingsRelayWindow({
      section: () => "account",
      applySnapshot: (snapshot) => applySettingsSnapshot(settingsPinia, snapshot),
      navigate: () => {},
      openPort: bus.open,
    });
    stops.push(() => windowSide.stop());
    settingsPinia.use(relayStoreActions((method, value) => windowSide.request(method, value)));
    await vi.advanceTimersByTimeAsync(100);
    const mirrored = useAccountStore(settingsPinia);
    expect(mirrored.user).toEqual({ name: "林" });
    expect(mirrored.localOnly()).toBeInstanceOf(Promise);
    const result = mirrored.login("王", "password");
    await vi.advanceTimersByTimeAsync(100);
    expect(await result).toEqual({ signedIn: true });
    expect(useAccountStore(pinia).logins).toEqual([["王", "password"]]);
    expect(mirrored.user).toEqual({ name: "王" });
  });

  it("the intelligence section mirrors the stored conversation before any page opened it, and clearing it through the relay empties the storage", async () => {
    storeEarlierConversation();
    stops.push(installIntelligenceRelaySource(pinia));
    const bus = createBus();
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    stops.push(() => main.stop());
    const settingsPinia = createPinia();
    const windowSide = startSettingsRelayWindow({
      section: () => "intelligence",
      applySnapshot: (snapshot) => applySettingsSnapshot(settingsPinia, snapshot),
      navigate: () => {},
      openPort: bus.open,
    });
    stops.push(() => windowSide.stop());
    await vi.advanceTimersByTimeAsync(100);
    expect(JSON.stringify(settingsWindowMirror.intelligence)).toBe('{"archiveCount":2,"hasConversation":true,"pending":false}');

    const reply = windowSide.request("store-action", { store: "intelligence-session", action: "clearAllContext", args: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(await reply).toBeNull();
    expect(localStorage.getItem("quorvel.intelligence.context.v1")).toBeNull();
    expect(JSON.stringify(settingsWindowMirror.intelligence)).toBe('{"archiveCount":0,"hasConversation":false,"pending":false}');

    // Another section's snapshot forgets the conversation.
    applySettingsSnapshot(settingsPinia, { section: "account" });
    expect(settingsWindowMirror.intelligence).toBeNull();
  });

  it("a relayed action reaches a store the main window has not created yet", async () => {
    storeEarlierConversation();
    const bus = createBus();
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    const windowSide = startSettingsRelayWindow({ section: () => "account", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop(), () => main.stop());
    const reply = windowSide.request("store-action", { store: "intelligence-session", action: "clearAllContext", args: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(await reply).toBeNull();
    expect(localStorage.getItem("quorvel.intelligence.context.v1")).toBeNull();
  });

  it("a nested key removed in the main window is removed in the mirror too", async () => {
    const useWeatherStore = defineStore("weather", () => {
      const preferences = ref<Record<string, unknown>>({ units: "metric", saved: { home: { city: "成都" }, work: { city: "雅安" } } });
      const hasLoaded = ref(true);
      return { preferences, hasLoaded };
    });
    const bus = createBus();
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    stops.push(() => main.stop());
    const settingsPinia = createPinia();
    createApp({}).use(settingsPinia);
    const windowSide = startSettingsRelayWindow({
      section: () => "weather",
      applySnapshot: (snapshot) => applySettingsSnapshot(settingsPinia, snapshot),
      navigate: () => {},
      openPort: bus.open,
    });
    stops.push(() => windowSide.stop());
    const source = useWeatherStore(pinia);
    await vi.advanceTimersByTimeAsync(100);
    const mirrored = useWeatherStore(settingsPinia);
    expect(mirrored.preferences).toEqual({ units: "metric", saved: { home: { city: "成都" }, work: { city: "雅安" } } });
    source.preferences = { units: "metric", saved: { home: { city: "成都" } } };
    await vi.advanceTimersByTimeAsync(1_100);
    expect(JSON.stringify(mirrored.preferences)).toBe('{"units":"metric","saved":{"home":{"city":"成都"}}}');
  });

  it("store changes are watched only while a window is connected, and only the mirrored keys", async () => {
    // A large store the settings window never shows; its reads are counted.
    let reads = 0;
    const probe = {};
    Object.defineProperty(probe, "value", { enumerable: true, get: () => (reads += 1) });
    const useStationStore = defineStore("stations", () => ({ probe: ref(probe), tick: ref(0) }));
    const bus = createBus();
    useAccountStore(pinia);
    const stations = useStationStore(pinia);
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    stops.push(() => main.stop());
    stations.tick += 1;
    useAccountStore(pinia).user = { name: "王" };
    await vi.advanceTimersByTimeAsync(1_100);
    expect(reads).toBe(0);
    expect(snapshotsOf(bus.log)).toHaveLength(0);

    const windowSide = startSettingsRelayWindow({ section: () => "account", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    await vi.advanceTimersByTimeAsync(100);
    stations.tick += 1;
    await vi.advanceTimersByTimeAsync(1_100);
    expect(reads).toBe(0);
    // The account still reaches the window at once.
    const before = snapshotsOf(bus.log).length;
    useAccountStore(pinia).user = { name: "李" };
    await vi.advanceTimersByTimeAsync(0);
    expect(snapshotsOf(bus.log).slice(before).map((snapshot) => JSON.stringify(snapshot.stores))).toEqual(['{"account":{"user":{"name":"李"}}}']);
    windowSide.stop();
  });

  it("refuses what it cannot do with the documented texts and answers replies by id in any order", async () => {
    const bus = createBus();
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    const windowSide = startSettingsRelayWindow({ section: () => "account", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop(), () => main.stop());
    const cases: Array<[string, unknown, string]> = [
      ["foo", null, "不支持的设置操作。"],
      ["navigate", "//x", "无效页面。"],
      ["navigate", "weather", "无效页面。"],
      ["navigate", "/settings", "无效页面。"],
      ["navigate", "/nowhere", "无效页面。"],
      ["set-locale", "fr", "无效的界面语言。"],
      ["qwr-replay", "A", "回放资料标识无效。"],
      ["qwr-replay", `a${"b".repeat(96)}`, "回放资料标识无效。"],
      ["qwr-replay", "a_1-B", "不支持的设置操作。"],
      ["store-action", { store: "account", action: "steal", args: [] }, "不支持的设置操作。"],
      ["store-action", { store: "account", action: "login", args: "x" }, "不支持的设置操作。"],
      ["store-action", { store: "attention", action: "raise", args: [] }, "不支持的设置操作。"],
    ];
    const outcomes = cases.map(([method, value]) => windowSide.request(method, value).then(String, (error: Error) => error.message));
    const navigated = windowSide.request("navigate", "/disasters/earthquake");
    await vi.advanceTimersByTimeAsync(200);
    expect(await Promise.all(outcomes)).toEqual(cases.map(([, , text]) => text));
    expect(await navigated).toBeNull();
    expect(router.currentRoute.value.path).toBe("/disasters/earthquake");
  });

  it("carries the main window's own failure with its key, so the window shows it in its language", async () => {
    const bus = createBus();
    const main = startSettingsRelayMain({ pinia, router }, bus.open);
    const windowSide = startSettingsRelayWindow({ section: () => "account", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop(), () => main.stop());
    const refused = windowSide.request("qwr-replay", "A").then(() => null, (error: unknown) => error);
    await vi.advanceTimersByTimeAsync(200);
    const failure = await refused;
    expect([failure instanceof TextError, (failure as TextError).key, (failure as TextError).message]).toEqual([true, "replay.invalidId", "回放资料标识无效。"]);
    await loadLocale("en");
    expect(translateFailure(failure)).toBe(translateText("replay.invalidId"));
    await loadLocale("zh-CN");
  });

  it("an unanswered request fails after 120 s", async () => {
    const bus = createBus();
    const windowSide = startSettingsRelayWindow({ section: () => "account", applySnapshot: () => {}, navigate: () => {}, openPort: bus.open });
    stops.push(() => windowSide.stop());
    const outcome = windowSide.request("get-ui", null).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(119_999);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("主窗口未响应，请重新打开设置。");
  });
});

describe("developer relay", () => {
  it("refuses invalid previews and unknown methods, sets valid ones and pushes complete snapshots", async () => {
    const bus = createBus();
    useAccountStore(pinia);
    const main = startDeveloperRelayMain({ pinia, router }, bus.open);
    const windowSide = startDeveloperRelayWindow(bus.open);
    stops.push(() => windowSide.stop(), () => main.stop());
    await vi.advanceTimersByTimeAsync(100);
    expect(windowSide.state.connected).toBe(true);
    const cases: Array<[string, unknown, string]> = [
      ["overview", "x", "无效预览。"],
      ["holiday", "easter", "无效节日。"],
      ["zzz", null, "不支持的开发者操作。"],
      ["navigate", "/weather", "不支持的预览页面。"],
      ["tsunami-sandbox", "yes", "无效的海啸沙盒模式。"],
      ["priority", { key: "ocean", tone: "notice", label: "x" }, "无效指示器。"],
    ];
    const outcomes = cases.map(([method, value]) => windowSide.request(method, value).then(String, (error: Error) => error.message));
    const set = windowSide.request("holiday", "qixi");
    await vi.advanceTimersByTimeAsync(100);
    expect(await Promise.all(outcomes)).toEqual(cases.map(([, , text]) => text));
    await set;
    const last = windowSide.state.snapshot!;
    expect(Object.keys(last)).toEqual(["user", "ui", "stationReading", "dataMode", "geologicalTts", "preview"]);
    expect((last.preview as { holiday: string }).holiday).toBe("qixi");
    expect(JSON.stringify(bus.log)).not.toContain("secret-session-token-123");
  });

  it("an unanswered request fails after 10 s", async () => {
    const bus = createBus();
    const windowSide = startDeveloperRelayWindow(bus.open);
    stops.push(() => windowSide.stop());
    const outcome = windowSide.request("get-ui", null).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await outcome).toBe("主窗口未响应，请重新打开开发者选项。");
  });
});

describe("EEW test relay", () => {
  it("fails after 5 s unanswered, at once when the map goes offline, and refuses while the tool is off", async () => {
    const bus = createBus();
    const windowSide = startEewTestRelayWindow(bus.open);
    stops.push(() => windowSide.stop());
    const unanswered = windowSide.send({ kind: "create" }).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await unanswered).toBe(EEW_TEST_UNANSWERED);

    let enabled = false;
    const ran: unknown[] = [];
    const map = startEewTestRelayMap({
      state: () => ({ events: ran.length }),
      enabled: () => enabled,
      run: (command) => void ran.push(command),
      openPort: bus.open,
    });
    await vi.advanceTimersByTimeAsync(1_100);
    expect(windowSide.state.connected).toBe(true);
    const refused = windowSide.send({ kind: "create" }).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(10);
    expect(await refused).toBe("主窗口中的 EEW 测试工具未启用。");
    enabled = true;
    const accepted = windowSide.send({ kind: "create" });
    await vi.advanceTimersByTimeAsync(10);
    await accepted;
    expect(windowSide.state.testState).toEqual({ events: 1 });

    enabled = false;
    const pending = windowSide.send({ kind: "update" }).catch((error: Error) => error.message);
    map.stop();
    await vi.advanceTimersByTimeAsync(10);
    expect(await pending).toBe(EEW_TEST_DISCONNECTED);
  });
});
