import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { useDashboardStore } from "./dashboard";
import { catalogueSection, resetDashboardProviders, setDashboardProviders, type CatalogueUpdate } from "./dashboard-providers";

const sections = ["currentWeather", "hourlyForecast", "dailyForecast", "weatherWarnings"] as const;
const quake = { id: "q1", epicenter: "台湾花莲县海域", originTime: null, originTimeIso: null, magnitude: 5.1, depthKm: 20, depthCondition: null, intensity: null, intensityScale: null, latitude: 24, longitude: 122 } as const;

beforeEach(() => {
  setActivePinia(createPinia());
  resetAppPreferencesCache();
});

afterEach(() => {
  removeFakeBackend();
  resetDashboardProviders();
});

describe("the dashboard's home sections", () => {
  it("has every section but the EEW unavailable and without data before a load", () => {
    const dashboard = useDashboardStore();
    for (const name of sections) expect([name, dashboard.snapshot[name].status, dashboard.snapshot[name].data]).toEqual([name, "unavailable", null]);
    expect([dashboard.earthquakes.status, dashboard.oceanWarnings.status, dashboard.sensorSection.status]).toEqual(["unavailable", "unavailable", "unavailable"]);
    expect(dashboard.sensor).toMatchObject({ id: "anyshake-unconfigured", name: "AnyShake Explorer", state: "offline", location: "未连接局域网设备" });
  });

  it("shares one load among concurrent callers and leaves the live sections alone", async () => {
    let oceanLoads = 0;
    setDashboardProviders({
      oceanNotices: async () => {
        oceanLoads += 1;
        throw new Error("");
      },
    });
    const fake = installFakeBackend({ commands: { load_app_preferences: { value: null }, save_app_preferences: { value: null } } });
    const dashboard = useDashboardStore();
    const earthquakesBefore = dashboard.earthquakes;
    await Promise.all([dashboard.load(), dashboard.load()]);
    expect(oceanLoads).toBe(1);
    expect(dashboard.oceanWarnings.error?.message).toBe("仪表盘加载失败");
    expect(dashboard.earthquakes).toBe(earthquakesBefore);
    expect(fake.callsOf("load_app_preferences").length).toBeGreaterThan(0);
  });

  it.each<[string, CatalogueUpdate, string, string | null]>([
    ["healthy sources", { events: [quake], connection: "connected", sources: [{ id: "jma", health: "ready" }] }, "ready", null],
    [
      "a stale source with events",
      { events: [quake], connection: "reconnecting", sources: [{ id: "jma", health: "ready" }, { id: "cenc", health: "stale" }, { id: "usgs", health: "unavailable" }] },
      "stale",
      "CENC / USGS 暂时不可用，已保留最近收到的报告",
    ],
    ["an unavailable source and no events", { events: [], connection: "connecting", sources: [{ id: "cwa", health: "unavailable" }] }, "unavailable", "CWA 暂时不可用，已保留最近收到的报告"],
  ])("the catalogue with %s gives %s", (_name, update, status, message) => {
    const section = catalogueSection(update, "2026-01-01T00:00:00Z");
    expect([section.status, section.error?.message ?? null, section.error?.code ?? null]).toEqual([status, message, message ? "UPSTREAM_UNAVAILABLE" : null]);
  });

  it("follows the catalogue feed while earthquake monitoring runs", () => {
    let push: ((update: CatalogueUpdate) => void) | null = null;
    setDashboardProviders({
      catalogue: (onUpdate) => {
        push = onUpdate;
        return () => (push = null);
      },
    });
    const dashboard = useDashboardStore();
    dashboard.startEarthquakeWarningMonitoring("mock");
    expect(push).toBeNull();
    dashboard.startEarthquakeWarningMonitoring("remote");
    push!({ events: [quake], connection: "connected", sources: [] });
    expect([dashboard.earthquakes.status, dashboard.earthquakeConnection]).toEqual(["ready", "connected"]);
    dashboard.stopEarthquakeWarningMonitoring();
    expect(push).toBeNull();
  });
});
