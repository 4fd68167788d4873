import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { installMainWindowRelay, setWindowRole } from "@/platform/window-role";
import {
  applyAccountSync,
  getAppPreferences,
  getWeatherPreferences,
  getUiPreferences,
  resetAppPreferencesCache,
  saveWeatherPreferences,
  updateAppPreferences,
  updateUiPreferences,
} from "./app-preferences";
import { defaultAppPreferences, normalizeAppPreferences } from "./app-preferences-record";
import { defaultWeatherPreferences } from "./weather-preferences";

const KEY = "quorvel.app-preferences.v1";
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? "null") as Record<string, unknown> & { ui: Record<string, unknown> };
const seed = (record: unknown) => localStorage.setItem(KEY, JSON.stringify(record));
const changes: Event[] = [];
const onChange = (event: Event) => changes.push(event);

beforeEach(() => {
  localStorage.clear();
  resetAppPreferencesCache();
  changes.length = 0;
  window.addEventListener("quorvel:ui-preferences-changed", onChange);
});

afterEach(() => {
  window.removeEventListener("quorvel:ui-preferences-changed", onChange);
  removeFakeBackend();
  setWindowRole("main");
  installMainWindowRelay("settings", null);
  vi.useRealTimers();
});

describe("loading", () => {
  it("a first start builds the record from the legacy keys, saves it at once and removes them", async () => {
    const legacy = { ...defaultWeatherPreferences(), temperatureUnit: "fahrenheit" };
    localStorage.setItem("quorvel.weather-preferences.v1", JSON.stringify(legacy));
    localStorage.setItem("quorvel.weather-preferences.remote.v1", "{not json");
    localStorage.setItem("quorvel.weather-alerts-collapsed", "true");
    localStorage.setItem("quorvel.dashboard.pinned-long-term-groups", '["ocean"]');
    const record = await getAppPreferences();
    expect(record.weather.temperatureUnit).toBe("fahrenheit");
    expect(record.ui.weatherAlertsCollapsed).toBe(true);
    expect(record.ui.pinnedLongTermGroups).toEqual(["ocean"]);
    expect(JSON.stringify(stored())).toBe(JSON.stringify(record));
    expect(Object.keys(localStorage).sort()).toEqual([KEY]);
  });

  it("concurrent first calls share one load and answer copies", async () => {
    const fake = installFakeBackend({ commands: { load_app_preferences: { value: { schemaVersion: 3 }, delayMs: 10 } } });
    const [a, b] = await Promise.all([getAppPreferences(), getAppPreferences()]);
    expect(fake.callsOf("load_app_preferences")).toHaveLength(1);
    a.ui.globalVolume = 1;
    expect(b.ui.globalVolume).toBe(80);
    expect((await getAppPreferences()).ui.globalVolume).toBe(80);
  });

  it("a refused record rejects the load with its text, and the desktop's read error passes unchanged", async () => {
    seed([]);
    await expect(getAppPreferences()).rejects.toThrow("App preferences must be an object");
    localStorage.setItem(KEY, "{broken");
    await expect(getAppPreferences()).rejects.toThrow("App preferences must be an object");
    installFakeBackend({ commands: { load_app_preferences: { error: "加密偏好文件存在，但操作系统凭据库中的主密钥已丢失" } } });
    await expect(getAppPreferences()).rejects.toBe("加密偏好文件存在，但操作系统凭据库中的主密钥已丢失");
  });
});

describe("updates", () => {
  it("an update that changes nothing stores nothing and says nothing", async () => {
    const fake = installFakeBackend({
      commands: { load_app_preferences: { value: { schemaVersion: 3, ui: { globalVolume: 30 } } }, save_app_preferences: { value: null } },
    });
    await getAppPreferences();
    const record = await updateAppPreferences((current) => {
      current.ui.globalVolume = 30;
    });
    expect(record.ui.globalVolume).toBe(30);
    expect(fake.callsOf("save_app_preferences")).toEqual([]);
    expect(changes).toHaveLength(0);
  });

  it("a change is stored as the whole normalised record and announced", async () => {
    const fake = installFakeBackend({
      commands: { load_app_preferences: { value: { schemaVersion: 2, ui: {} } }, save_app_preferences: { value: null } },
    });
    await updateUiPreferences({ logoStyle: "line", interfaceScale: 7 } as never);
    const saves = fake.callsOf("save_app_preferences") as Array<{ preferences: ReturnType<typeof normalizeAppPreferences> }>;
    expect(saves).toHaveLength(1);
    expect(saves[0]!.preferences.schemaVersion).toBe(3);
    expect(saves[0]!.preferences.ui).toMatchObject({ logoStyle: "line", interfaceScale: 100 });
    expect(saves[0]!.preferences.accountSyncUpdatedAt).toBeUndefined();
    expect(changes).toHaveLength(1);
  });

  it("each update re-reads the stored record, so another window's change survives", async () => {
    seed({ schemaVersion: 3, ui: {} });
    await getAppPreferences();
    seed({ schemaVersion: 3, ui: { colorMode: "forest" } });
    await updateUiPreferences({ sidebarDisplayMode: "compact" });
    expect(stored().ui).toMatchObject({ colorMode: "forest", sidebarDisplayMode: "compact" });
  });

  it("a failed update rejects with its failure and the next one runs", async () => {
    const fake = installFakeBackend({
      commands: {
        load_app_preferences: { value: null },
        save_app_preferences: [{ value: null }, { error: "无法原子替换偏好文件" }, { value: null }],
      },
    });
    await getAppPreferences();
    const failed = updateUiPreferences({ mapProjection: "flat" });
    const next = updateUiPreferences({ logoStyle: "line" });
    await expect(failed).rejects.toBe("无法原子替换偏好文件");
    expect((await next).logoStyle).toBe("line");
    expect(fake.callsOf("save_app_preferences")).toHaveLength(3);
  });

  it("updates run one at a time in call order", async () => {
    seed({ schemaVersion: 3 });
    const order: string[] = [];
    await Promise.all([
      updateAppPreferences(async (record) => {
        order.push("first starts");
        await new Promise((resolve) => setTimeout(resolve, 20));
        record.ui.globalVolume = 10;
        order.push("first ends");
      }),
      updateAppPreferences((record) => {
        order.push("second");
        record.ui.logoStyle = "line";
      }),
    ]);
    expect(order).toEqual(["first starts", "first ends", "second"]);
    expect(stored().ui).toMatchObject({ globalVolume: 10, logoStyle: "line" });
  });

  it("a change of the synced settings stamps the account sync time, unless it comes from the sync", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-14T08:00:00.000Z"), toFake: ["Date"] });
    seed({ schemaVersion: 3 });
    await updateUiPreferences({ logoStyle: "line" });
    expect(stored().accountSyncUpdatedAt).toBeUndefined();
    await updateUiPreferences({ mapProjection: "flat" });
    expect(stored().accountSyncUpdatedAt).toBe("2026-12-14T08:00:00.000Z");
    expect(Object.keys(stored())).toEqual(["schemaVersion", "weather", "accountSyncUpdatedAt", "ui"]);
    vi.setSystemTime(Date.parse("2026-12-14T09:00:00.000Z"));
    await updateAppPreferences((record) => {
      record.ui.mapProjection = "globe";
    }, true);
    expect(stored().accountSyncUpdatedAt).toBe("2026-12-14T08:00:00.000Z");
  });

  it("every save removes the legacy keys", async () => {
    seed({ schemaVersion: 3 });
    localStorage.setItem("quorvel.weather-alerts-collapsed", "true");
    await updateUiPreferences({ logoStyle: "line" });
    expect(localStorage.getItem("quorvel.weather-alerts-collapsed")).toBeNull();
  });

  it("turning the experience program off stops reporting before the save; turning it on resumes after", async () => {
    seed({ schemaVersion: 3, ui: { experienceProgramEnabled: true } });
    const seen: string[] = [];
    const channel = new BroadcastChannel("quorvel:experience-revoked");
    channel.onmessage = (event) => seen.push(`message ${String(event.data)}`);
    const revoked = () => seen.push(`revoked, stored ${String(stored().ui.experienceProgramEnabled)}`);
    const resumed = () => seen.push(`resumed, stored ${String(stored().ui.experienceProgramEnabled)}`);
    window.addEventListener("quorvel:experience-revoked", revoked);
    window.addEventListener("quorvel:experience-resumed", resumed);
    await updateUiPreferences({ experienceProgramEnabled: false });
    await updateUiPreferences({ experienceProgramEnabled: true });
    // The channel's messages arrive on a later task: wait for both, not for a fixed time.
    await vi.waitFor(() => expect(seen.filter((line) => line.startsWith("message"))).toHaveLength(2), { timeout: 10_000 });
    window.removeEventListener("quorvel:experience-revoked", revoked);
    window.removeEventListener("quorvel:experience-resumed", resumed);
    channel.close();
    expect(seen.filter((line) => !line.startsWith("message"))).toEqual(["revoked, stored true", "resumed, stored true"]);
    expect(seen.filter((line) => line.startsWith("message"))).toEqual(["message stop", "message resume"]);
  });
});

describe("relayed windows", () => {
  it("the settings window reads and changes the interface settings through the main window", async () => {
    const fake = installFakeBackend();
    setWindowRole("settings");
    const relayed: Array<[string, unknown]> = [];
    installMainWindowRelay("settings", async (method, value) => {
      relayed.push([method, value]);
      return defaultAppPreferences().ui;
    });
    await getUiPreferences();
    await updateUiPreferences({ logoStyle: "line" });
    expect(relayed).toEqual([
      ["get-ui", null],
      ["update-ui", { logoStyle: "line" }],
    ]);
    expect(fake.calls).toEqual([]);
  });
});

describe("weather", () => {
  it("the user's map location stands in for the untouched default location", async () => {
    seed({ schemaVersion: 3, ui: { userMapLocation: { longitude: 139.7, latitude: 35.6895 } } });
    const weather = await getWeatherPreferences();
    expect(weather.savedLocations).toEqual([
      {
        location: {
          id: "geo:139.7,35.69",
          name: "35.6895, 139.7000",
          admin1: null,
          countryCode: "ZZ",
          latitude: 35.6895,
          longitude: 139.7,
          timezone: Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC",
        },
        label: null,
        isDefault: true,
        sortOrder: 0,
      },
    ]);
    expect(weather.lastUsedLocationId).toBe("geo:139.7,35.69");
    // Only the answer: the stored record keeps the default.
    expect((await getAppPreferences()).weather).toEqual(defaultWeatherPreferences());
    seed({ schemaVersion: 3, weatherLocationChosen: true, ui: { userMapLocation: { longitude: 139.7, latitude: 35.6895 } } });
    resetAppPreferencesCache();
    expect(await getWeatherPreferences()).toEqual(defaultWeatherPreferences());
  });

  it("saving marks the location chosen when the places change and stamps the weather time when anything changes", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-14T08:00:00.000Z"), toFake: ["Date"] });
    seed({ schemaVersion: 3 });
    await saveWeatherPreferences({ ...defaultWeatherPreferences(), temperatureUnit: "fahrenheit" }, false);
    expect(stored()).toMatchObject({ weatherUpdatedAt: "2026-12-14T08:00:00.000Z" });
    expect(stored().weatherLocationChosen).toBeUndefined();
    await saveWeatherPreferences({ ...defaultWeatherPreferences(), temperatureUnit: "fahrenheit", lastUsedLocationId: null }, false);
    expect(stored().weatherLocationChosen).toBe(true);
    const twoDefaults = defaultWeatherPreferences();
    twoDefaults.savedLocations.push({ ...twoDefaults.savedLocations[0]!, location: { ...twoDefaults.savedLocations[0]!.location, id: "b" }, sortOrder: 1 });
    await expect(saveWeatherPreferences(twoDefaults, true)).rejects.toThrow("Weather preferences must contain exactly one default location");
  });
});

describe("account sync", () => {
  const cloud = { weather: { ...defaultWeatherPreferences(), pressureUnit: "kilopascal" }, ui: { mapProjection: "flat", logoStyle: "line" } };

  it("applies the cloud's synced settings when nothing changed locally since the base", async () => {
    seed({ schemaVersion: 3 });
    const base = await getAppPreferences();
    expect(await applyAccountSync(base, "2026-12-01T00:00:00Z", cloud, () => true)).toBe(true);
    expect(stored()).toMatchObject({
      accountSyncUpdatedAt: "2026-12-01T00:00:00Z",
      weatherUpdatedAt: "2026-12-01T00:00:00Z",
      weatherLocationChosen: true,
      weather: { pressureUnit: "kilopascal" },
      ui: { mapProjection: "flat", logoStyle: "color" },
    });
  });

  it("does nothing when the local synced part changed or the sync is no longer current, and refuses a bad time", async () => {
    seed({ schemaVersion: 3 });
    const base = await getAppPreferences();
    expect(await applyAccountSync(base, "2026-12-01T00:00:00Z", cloud, () => false)).toBe(false);
    await updateUiPreferences({ sidebarDisplayMode: "compact" });
    expect(await applyAccountSync(base, "2026-12-01T00:00:00Z", cloud, () => true)).toBe(false);
    expect(stored().ui.mapProjection).toBe("globe");
    await expect(applyAccountSync(base, "yesterday-ish", cloud, () => true)).rejects.toThrow("云端同步时间无效");
  });
});
