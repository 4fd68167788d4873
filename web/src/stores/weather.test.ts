import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { WeatherAlert } from "@/weather/weather-records";
import { defaultWeatherPreferences, type WeatherPreferences } from "@/preferences/weather-preferences";
import type { WeatherPageData } from "@/local-api/weather-client";

const clone = <T,>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
const state = vi.hoisted(() => ({
  preferences: null as unknown,
  alerts: [] as unknown[],
  loads: [] as string[],
}));

vi.mock("@/local-api/weather-client", () => ({
  WEATHER_GROUP: "weather",
  getPreferences: async () => clone(state.preferences),
  updatePreferences: async (next: unknown) => {
    state.preferences = clone(next);
    return clone(next);
  },
  loadWeatherPage: async (locationId: string): Promise<Partial<WeatherPageData>> => {
    state.loads.push(locationId);
    return { alerts: { status: "ready", data: clone(state.alerts) } as never };
  },
  loadAlerts: async () => ({ status: "ready", data: clone(state.alerts) }),
  searchLocations: async () => ({ results: [] }),
}));

const { useWeatherStore, setWeatherAlertEffects, reorderSavedLocations, canDeleteSavedLocation } = await import("./weather");

function alert(change: Partial<WeatherAlert> = {}): WeatherAlert {
  return {
    id: "a1",
    senderName: "上海市气象台",
    issuedAt: "2026-12-15T01:00:00Z",
    effectiveAt: null,
    expiresAt: "2026-12-16T01:00:00Z",
    status: "active",
    severity: "moderate",
    eventCode: "1003",
    eventName: "暴雨",
    headline: "上海市气象台发布暴雨黄色预警",
    description: "",
    instruction: null,
    region: "上海市气象台",
    color: "yellow",
    isTest: false,
    ...change,
  };
}

function city(id: string, order: number, isDefault = false) {
  return {
    location: { id, name: id, admin1: null, countryCode: "CN", latitude: 30, longitude: 120, timezone: "Asia/Shanghai" },
    label: null,
    isDefault,
    sortOrder: order,
  };
}

let effects: string[] = [];

beforeEach(() => {
  setActivePinia(createPinia());
  state.preferences = defaultWeatherPreferences();
  state.alerts = [];
  state.loads = [];
  effects = [];
  setWeatherAlertEffects({
    raise: (indicator) => effects.push(`raise:${indicator.tone}:${indicator.label}`),
    playSound: () => effects.push("sound"),
    reveal: () => effects.push("reveal"),
  });
});

describe("the weather alert check", () => {
  it("raises, sounds and reveals for a changed headline of an active alert", async () => {
    const store = useWeatherStore();
    state.alerts = [alert()];
    await store.load();
    expect(effects).toEqual([]);
    state.alerts = [alert({ headline: "上海市气象台更新暴雨橙色预警", color: "orange" })];
    await store.refreshAlerts();
    expect(effects).toEqual(["raise:warning:有新的重要气象预警", "sound", "reveal"]);
    store.stop();
  });

  it("stays quiet for a newly expired alert and for test alerts", async () => {
    const store = useWeatherStore();
    state.alerts = [alert()];
    await store.load();
    state.alerts = [alert({ status: "expired" }), alert({ id: "t", isTest: true, headline: "演练" })];
    await store.refreshAlerts();
    expect(effects).toEqual([]);
    store.stop();
  });
});

describe("saved locations", () => {
  it("moves the selection to the default when the selected city is deleted", async () => {
    const prefs: WeatherPreferences = {
      ...defaultWeatherPreferences(),
      savedLocations: [city("geo:1,1", 0, true), city("geo:2,2", 1), city("geo:3,3", 2)],
      lastUsedLocationId: "geo:2,2",
    };
    state.preferences = prefs;
    const store = useWeatherStore();
    await store.load();
    expect(store.selectedLocation.id).toBe("geo:2,2");
    expect(await store.deleteSavedLocation("geo:1,1")).toBe(false);
    expect(await store.deleteSavedLocation("geo:2,2")).toBe(true);
    expect(store.selectedLocation.id).toBe("geo:1,1");
    expect(state.loads.at(-1)).toBe("geo:1,1");
    const stored = state.preferences as WeatherPreferences;
    expect(stored.lastUsedLocationId).toBe("geo:1,1");
    expect(stored.savedLocations.map((entry) => [entry.location.id, entry.sortOrder])).toEqual([
      ["geo:1,1", 0],
      ["geo:3,3", 1],
    ]);
    store.stop();
  });

  it("reorders by swapping neighbours and refuses a move past the ends", () => {
    const list = [city("a", 0, true), city("b", 1), city("c", 2)];
    expect(reorderSavedLocations(list, "c", -1).map((entry) => entry.location.id)).toEqual(["a", "c", "b"]);
    expect(reorderSavedLocations(list, "a", -1).map((entry) => entry.location.id)).toEqual(["a", "b", "c"]);
    expect(canDeleteSavedLocation([city("a", 0)], "a")).toBe(false);
  });
});
