import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { createMemoryHistory, createRouter } from "vue-router";
import HomeView from "@/pages/main/HomeView.vue";
import type { HazardNotice } from "@/weather/weather-records";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { initializeUiPreferences, resetUiPreferencesMirror } from "@/preferences/ui-preferences";
import { useDashboardStore } from "@/stores/dashboard";
import { resetDashboardProviders, setDashboardProviders, type CatalogueUpdate } from "@/stores/dashboard-providers";

const notice = (id: string, hazard: "ocean" | "weather"): HazardNotice => ({
  id,
  hazard,
  title: hazard === "ocean" ? "津波注意報" : "暴雨蓝色预警",
  region: hazard === "ocean" ? "伊豆群岛" : "北京市",
  severity: "minor",
  issuedAt: "2026-12-14T07:00:00Z",
  expiresAt: null,
  isTest: false,
});

const noticeSection = (data: HazardNotice[]) => ({
  status: "ready" as const,
  data,
  source: { id: "jma", name: "JMA", kind: "official", homepageUrl: null, attributionRequired: false },
  attribution: "",
  updatedAt: null,
  fetchedAt: "2026-12-14T07:00:00Z",
  freshness: "live" as const,
  error: null,
});

beforeEach(() => {
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("no network in tests")));
  localStorage.clear();
  resetUiPreferencesMirror();
  resetAppPreferencesCache();
  setActivePinia(createPinia());
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeBackend();
  resetDashboardProviders();
});

async function mountHome() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/", component: HomeView }, { path: "/disasters/earthquake", component: { template: "<p/>" } }] });
  await router.push("/");
  const view = mount(HomeView, { global: { plugins: [router] } });
  await vi.waitFor(() => expect(view.find('[data-group="ocean"] .notice').exists()).toBe(true));
  return { view, router };
}

const groupOrder = (view: ReturnType<typeof mount>) => view.findAll("[data-group]").map((group) => group.attributes("data-group"));

describe("the home page's cards", () => {
  it("pinning weather while ocean has notices puts weather first and saves it; unpinning restores ocean first", async () => {
    const fake = installFakeBackend({ commands: { load_app_preferences: { value: null }, save_app_preferences: { value: null } } });
    await initializeUiPreferences();
    setDashboardProviders({ oceanNotices: async () => noticeSection([notice("o1", "ocean")]) });
    const { view } = await mountHome();
    expect(groupOrder(view)).toEqual(["ocean", "weather"]);
    await view.get('[data-testid="pin-weather"]').trigger("click");
    await vi.waitFor(() => expect(groupOrder(view)).toEqual(["weather", "ocean"]));
    const pinnedSaves = () =>
      (fake.callsOf("save_app_preferences") as Array<{ preferences: { ui: { pinnedLongTermGroups: string[] } } }>).map(
        (call) => call.preferences.ui.pinnedLongTermGroups,
      );
    await vi.waitFor(() => expect(pinnedSaves()).toContainEqual(["weather"]));
    await view.get('[data-testid="pin-weather"]').trigger("click");
    await vi.waitFor(() => expect(groupOrder(view)).toEqual(["ocean", "weather"]));
    view.unmount();
  });

  it("shows an earthquake without magnitude or intensity as M-.- with the grey unknown badge, and opens its page", async () => {
    installFakeBackend({ commands: { load_app_preferences: { value: null }, save_app_preferences: { value: null } } });
    let push: ((update: CatalogueUpdate) => void) | null = null;
    setDashboardProviders({
      oceanNotices: async () => noticeSection([notice("o1", "ocean")]),
      catalogue: (onUpdate) => {
        push = onUpdate;
        return () => undefined;
      },
    });
    useDashboardStore().startEarthquakeWarningMonitoring("remote");
    push!({
      events: [{ id: "ev1", epicenter: "日本海中部", originTime: null, originTimeIso: "2026-12-14T07:00:00Z", magnitude: null, depthKm: null, depthCondition: null, intensity: null, intensityScale: null, latitude: null, longitude: null }],
      connection: "connected",
      sources: [],
    });
    const { view, router } = await mountHome();
    await nextTick();
    expect(view.get('[data-testid="history-magnitude"]').text()).toBe("M-.-");
    const badge = view.get('[data-testid="history-badge"]');
    expect([badge.classes("unknown"), badge.attributes("title")]).toEqual([true, "最大烈度／震度未知"]);
    await view.get('button[aria-label="查看 日本海中部 地震详情"]').trigger("click");
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe("/disasters/earthquake?event=ev1"));
    useDashboardStore().stopEarthquakeWarningMonitoring();
    view.unmount();
  });
});
