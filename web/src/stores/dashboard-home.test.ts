import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import type { CatalogueHealthStatus } from "@/catalogue/catalogue-loader";
import { mergeCatalogueReports } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { useDashboardStore } from "./dashboard";
import { useEarthquakePreferencesStore } from "./earthquake-preferences";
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

describe("the home list fed by the merged catalogue", () => {
  const base = {
    sourceLabel: "x",
    provider: "x",
    latitude: 24,
    longitude: 122,
    magnitudeType: null,
    depthKm: 20,
    intensity: null,
    intensityScale: "china",
    status: "reviewed",
  } as const;
  const cwa: CatalogueReport = { ...base, id: "cwa-1", sourceEventId: "1", source: "cwa", occurredAt: "2026-01-01T00:00:00.000Z", place: "花莲县海域", magnitude: 5.8, reportedIntensity: { value: "5弱", scale: "CWA", kind: "observed" } };
  const usgs: CatalogueReport = { ...base, id: "usgs-1", sourceEventId: "1", source: "usgs", occurredAt: "2026-01-01T00:00:05.000Z", place: "Taiwan", magnitude: 5.9 };
  const small: CatalogueReport = { ...base, id: "cenc-2", sourceEventId: "2", source: "cenc", occurredAt: "2025-12-31T23:00:00.000Z", place: "云南", magnitude: 2.1, intensity: "3" };
  const health = (source: string, status: CatalogueHealthStatus) => ({ source, status, checkedAt: null, count: 0, error: null });

  // The home monitor alone: the loader itself stays off.
  it("carries the merged events, their sources and intensities, above the minimum magnitude", async () => {
    const dashboard = useDashboardStore();
    dashboard.startCatalogueMonitoring();
    const merged = mergeCatalogueReports([cwa, usgs, small]);
    dashboard.earthquakeCatalogueEvents = merged;
    dashboard.earthquakeSourceHealth = [health("cwa", "ready"), health("usgs", "ready"), health("cenc", "connecting"), health("icl", "disabled")];
    const minimum = useEarthquakePreferencesStore().catalogue.minimumMagnitude;
    const expected = merged.filter((event) => event.magnitude === null || event.magnitude >= minimum);
    expect(expected.length).toBeGreaterThan(0);
    await nextTick();
    const shown = dashboard.earthquakes.data ?? [];
    expect(shown.map((event) => [event.id, event.epicenter, event.sourceLabels?.join("+"), event.intensity, event.intensityScale])).toEqual(
      expected.map((event) => [event.id, event.place, event.reports.map((report) => report.source.toUpperCase()).join("+"), event.source === "cwa" ? "5-" : event.intensity, event.source === "cwa" ? "cwa" : event.intensityScale]),
    );
    expect([dashboard.earthquakes.status, dashboard.earthquakes.error]).toEqual(["ready", null]);
    dashboard.stopCatalogueMonitoring();
  });

  it("names the failing agencies and keeps the events", async () => {
    const dashboard = useDashboardStore();
    dashboard.startCatalogueMonitoring();
    dashboard.earthquakeCatalogueEvents = mergeCatalogueReports([cwa, usgs]);
    dashboard.earthquakeSourceHealth = [health("bgs", "stale"), health("kma", "unavailable"), health("cwa", "ready")];
    await nextTick();
    expect([dashboard.earthquakes.status, dashboard.earthquakes.error?.message, dashboard.earthquakes.data?.length]).toEqual([
      "stale",
      "BGS / KMA 暂时不可用，已保留最近收到的报告",
      1,
    ]);
    dashboard.stopCatalogueMonitoring();
  });
});
