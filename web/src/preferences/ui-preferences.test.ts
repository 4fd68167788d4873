import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "./app-preferences";
import { configureUiPreferenceHooks, resetUiPreferenceHooks, resolveLocale } from "./ui-preference-hooks";
import {
  applyExternalUiPreferences,
  initializeUiPreferences,
  ownStationPlacement,
  resetUiPreferencesMirror,
  setGlobalVolume,
  setHighContrastEnabled,
  setInterfaceScale,
  setLocale,
  setRealtimeIntensityValueMode,
  useUiPreferences,
} from "./ui-preferences";
import { defaultUiPreferences } from "./ui-preferences-record";

const KEY = "quorvel.app-preferences.v1";
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? "null") as { ui: Record<string, unknown> };
const seed = (ui: Record<string, unknown>) => localStorage.setItem(KEY, JSON.stringify({ schemaVersion: 3, ui }));
const rejection = (promise: Promise<unknown>) => promise.then(() => "resolved", (reason: unknown) => reason);
const { preferences, preferencesReady } = useUiPreferences();

beforeEach(() => {
  localStorage.clear();
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
  resetUiPreferenceHooks();
});

afterEach(() => {
  removeFakeBackend();
});

// A text-table loader that has every table.
const everyTable = () =>
  configureUiPreferenceHooks({
    loadLocale: async (locale) => {
      document.documentElement.lang = resolveLocale(locale);
      return resolveLocale(locale);
    },
  });

describe("initialisation", () => {
  it("without the text tables' loader the page stays on its built-in table", async () => {
    seed({ locale: "ja" });
    await initializeUiPreferences();
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(preferences.locale).toBe("ja");
  });

  it("fills the mirror, sets the document attributes and tells the back end the locale once", async () => {
    everyTable();
    const fake = installFakeBackend({
      commands: {
        load_app_preferences: { value: { schemaVersion: 3, ui: { colorMode: "ocean", streamPrivacyMode: true, locale: "ja" } }, delayMs: 5 },
        set_native_locale: { value: null },
      },
    });
    await Promise.all([initializeUiPreferences(), initializeUiPreferences()]);
    expect(preferencesReady.value).toBe(true);
    expect(preferences.colorMode).toBe("ocean");
    const root = document.documentElement;
    expect([root.dataset.colorMode, root.dataset.streamPrivacy, root.dataset.lowPerformance, root.dataset.colorVisionMode, root.lang]).toEqual([
      "ocean",
      "on",
      "false",
      "standard",
      "ja",
    ]);
    expect(fake.callsOf("load_app_preferences")).toHaveLength(1);
    expect(fake.callsOf("set_native_locale")).toEqual([{ locale: "ja" }]);
  });

  it("a refused record leaves the mirror on its defaults and may be tried again", async () => {
    localStorage.setItem(KEY, "[]");
    await expect(initializeUiPreferences()).rejects.toThrow("App preferences must be an object");
    expect(preferencesReady.value).toBe(false);
    seed({ logoStyle: "line" });
    resetAppPreferencesCache();
    await initializeUiPreferences();
    expect(preferences.logoStyle).toBe("line");
  });

  it("a record from another window switches the locale unless this page is changing it", async () => {
    seed({});
    const loaded: unknown[] = [];
    configureUiPreferenceHooks({ loadLocale: async (locale) => (loaded.push(locale), "en") });
    await initializeUiPreferences();
    applyExternalUiPreferences({ ...defaultUiPreferences(), locale: "en", globalVolume: 12 });
    expect(preferences.globalVolume).toBe(12);
    expect(loaded).toEqual([null, "en"]);
  });
});

describe("setters", () => {
  it("show the value at once, then the stored one; a failure restores the previous value and rethrows", async () => {
    installFakeBackend({
      commands: {
        load_app_preferences: { value: { schemaVersion: 3, ui: {} } },
        save_app_preferences: [{ value: null, delayMs: 10 }, { error: "无法保存应用偏好", delayMs: 10 }],
      },
    });
    const { setSidebarDisplayMode, setMapProjection } = useUiPreferences();
    await initializeUiPreferences();
    const first = setSidebarDisplayMode("compact");
    await nextTick();
    expect(preferences.sidebarDisplayMode).toBe("compact");
    await first;
    const second = setMapProjection("flat");
    await nextTick();
    expect(preferences.mapProjection).toBe("flat");
    expect(await rejection(second)).toBe("无法保存应用偏好");
    expect(preferences.mapProjection).toBe("globe");
    expect(preferences.sidebarDisplayMode).toBe("compact");
  });

  it("write an operation line per changed key", async () => {
    seed({});
    const lines: string[] = [];
    configureUiPreferenceHooks({ logOperation: (area, message) => lines.push(`${area}: ${message}`) });
    const { setSidebarDisplayMode } = useUiPreferences();
    await setSidebarDisplayMode("compact");
    expect(lines).toEqual(["preference: sidebar display mode=compact"]);
  });

  it("twenty volume changes in a row end at the last value in the mirror and the stored record", async () => {
    const fake = installFakeBackend({
      commands: { load_app_preferences: { value: null }, save_app_preferences: { value: null, delayMs: 2 } },
    });
    await initializeUiPreferences();
    const calls = Array.from({ length: 20 }, (_, index) => setGlobalVolume(index * 5 + 0.4));
    await Promise.all(calls);
    expect(preferences.globalVolume).toBe(95);
    const saves = fake.callsOf("save_app_preferences") as Array<{ preferences: { ui: { globalVolume: number } } }>;
    expect(saves.map((save) => save.preferences.ui.globalVolume)).toEqual([80, ...Array.from({ length: 20 }, (_, i) => i * 5)]);
  });

  it("a failed volume change shows the last stored volume", async () => {
    installFakeBackend({
      commands: {
        load_app_preferences: { value: { schemaVersion: 3, ui: { globalVolume: 40 } } },
        save_app_preferences: [{ value: null }, { error: "写入失败" }],
      },
    });
    await setGlobalVolume(60);
    expect(await rejection(setGlobalVolume(70))).toBe("写入失败");
    expect(preferences.globalVolume).toBe(60);
  });

  it("the interface scale zooms first, is refused outside 100-200, and unzooms when it cannot be stored", async () => {
    const fake = installFakeBackend({
      commands: {
        load_app_preferences: { value: null },
        save_app_preferences: [{ value: null }, { value: null }, { error: "无法保存" }],
      },
    });
    await initializeUiPreferences();
    await setInterfaceScale(150);
    expect(await rejection(setInterfaceScale(99))).toEqual(new Error("Invalid interface scale"));
    expect(await rejection(setInterfaceScale(150.5))).toEqual(new Error("Invalid interface scale"));
    await setInterfaceScale(150);
    expect(await rejection(setInterfaceScale(175))).toBe("无法保存");
    const zooms = fake.calls.filter((call) => call.name === "set-zoom").map((call) => call.args);
    expect(zooms).toEqual([1.5, 1.75, 1.5]);
    expect(preferences.interfaceScale).toBe(150);
    const order = fake.calls.filter((call) => ["set-zoom", "save_app_preferences"].includes(call.name)).map((call) => call.name);
    expect(order.slice(1, 3)).toEqual(["set-zoom", "save_app_preferences"]);
  });

  it("high contrast switches on and back to the mode before it", async () => {
    seed({ colorMode: "forest" });
    await setHighContrastEnabled(true);
    expect(stored().ui).toMatchObject({ colorMode: "high-contrast", colorModeBeforeHighContrast: "forest" });
    await setHighContrastEnabled(false);
    expect(stored().ui).toMatchObject({ colorMode: "forest", colorModeBeforeHighContrast: "forest" });
    expect(document.documentElement.dataset.colorMode).toBe("forest");
  });

  it("the value mode stores the precise-values switch with it", async () => {
    seed({});
    await setRealtimeIntensityValueMode("both");
    expect(stored().ui).toMatchObject({ realtimeIntensityValueMode: "both", realtimeIntensityPreciseValues: true });
    await setRealtimeIntensityValueMode("discrete");
    expect(stored().ui).toMatchObject({ realtimeIntensityValueMode: "discrete", realtimeIntensityPreciseValues: false });
  });

  it("a locale that cannot be stored goes back, also at the back end", async () => {
    const fake = installFakeBackend({
      commands: {
        load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } },
        save_app_preferences: { error: "无法保存" },
        set_native_locale: { value: null },
      },
    });
    everyTable();
    await initializeUiPreferences();
    expect(await rejection(setLocale("en-x-sga"))).toBe("无法保存");
    expect(preferences.locale).toBe("zh-CN");
    expect(fake.callsOf("set_native_locale")).toEqual([{ locale: "zh-CN" }, { locale: "en" }, { locale: "zh-CN" }]);
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(await rejection(setLocale("fr" as never))).toEqual(new Error("无效的界面语言。"));
  });
});

describe("own station placement", () => {
  const station = {
    fileName: "s.xml",
    networkCode: "AM",
    stationCode: "R1",
    locationCode: "00",
    channels: [],
    sensorModel: null,
    sampleRateHz: 100,
    latitude: 35.0,
    longitude: 139.1,
    elevationM: null,
  };
  it("merges a station within 15 km whose identity was chosen, and hides its bound Wolfx station", () => {
    const ui = {
      ...defaultUiPreferences(),
      userMapLocation: { longitude: 139.0, latitude: 35.0 },
      stationMapSettings: { hiddenWolfx: ["wolfx-seis-x"], bindings: { "AM.R1.00": "wolfx-seis-y" }, mergedIdentity: "AM.R1.00" },
    };
    const placement = ownStationPlacement(ui, station);
    expect(placement.distanceKm).toBeCloseTo(9.11, 1);
    expect(placement).toMatchObject({
      eligible: true,
      merged: true,
      effectiveUserLocation: { longitude: 139.1, latitude: 35.0 },
      hiddenWolfxIds: ["wolfx-seis-x", "wolfx-seis-y"],
    });
    const far = ownStationPlacement(ui, { ...station, longitude: 139.2 });
    expect(far).toMatchObject({ eligible: false, merged: false, effectiveUserLocation: { longitude: 139.0, latitude: 35.0 } });
  });
});
