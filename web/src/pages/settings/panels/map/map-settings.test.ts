import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { installMainWindowRelay, setWindowRole } from "@/platform/window-role";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import { useDashboardStore } from "@/stores/dashboard";
import { reactionTestRun, installReactionTestRelay, stopReactionTest } from "@/map/reactions/reaction-test-run";
import MapSettingsPanel from "./MapSettingsPanel.vue";
import ObservationInformationSettingsPanel from "./ObservationInformationSettingsPanel.vue";
import StationReactionAlertSettings from "./StationReactionAlertSettings.vue";
import StationReactionTestSettings from "./StationReactionTestSettings.vue";

const KEY = "quorvel.app-preferences.v1";
const storedUi = () => (JSON.parse(localStorage.getItem(KEY) ?? "{}") as { ui?: Record<string, unknown> }).ui ?? {};
const mounted: VueWrapper[] = [];

async function mountWith(component: unknown, props: Record<string, unknown> = {}) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/settings", component: { template: "<div />" } },
      { path: "/disasters/earthquake", component: { template: "<div />" } },
    ],
  });
  await router.push("/settings?section=map");
  await useUiPreferences().initializeUiPreferences();
  const wrapper = mount(component as never, { props: props as never, global: { plugins: [pinia, router] }, attachTo: document.body });
  mounted.push(wrapper);
  await flushPromises();
  return { wrapper, router, pinia };
}

beforeEach(() => {
  localStorage.clear();
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
});
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  setWindowRole("main");
  installMainWindowRelay("settings", null);
  stopReactionTest();
});

describe("MapSettingsPanel", () => {
  it.each([
    ["181", "35", "经度必须是 -180 到 180 之间的数字。"],
    ["139.7", "-91", "纬度必须是 -90 到 90 之间的数字。"],
  ])("refuses %s, %s and saves nothing", async (longitude, latitude, text) => {
    const { wrapper } = await mountWith(MapSettingsPanel, { mode: "global" });
    await wrapper.get('[data-field="longitude"]').setValue(longitude);
    await wrapper.get('[data-field="latitude"]').setValue(latitude);
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    expect(wrapper.get('[data-testid="location-message"]').text()).toBe(text);
    expect(storedUi().userMapLocation ?? null).toBeNull();
  });

  it("saves a valid location and clears it", async () => {
    const { wrapper } = await mountWith(MapSettingsPanel, { mode: "global" });
    await wrapper.get('[data-field="longitude"]').setValue(" 139.767125 ");
    await wrapper.get('[data-field="latitude"]').setValue("35.681236");
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    expect(JSON.stringify(storedUi().userMapLocation)).toBe('{"longitude":139.767125,"latitude":35.681236}');
    await wrapper.get('[data-action="clear-location"]').trigger("click");
    await flushPromises();
    expect(storedUi().userMapLocation ?? null).toBeNull();
  });

  it.each([
    [0.1, false],
    [0.144, true],
  ])("the merge switch with the station %s° away is enabled: %s", async (offset, disabled) => {
    const { wrapper, pinia } = await mountWith(MapSettingsPanel, { mode: "global" });
    const dashboard = useDashboardStore(pinia);
    dashboard.importedStationMetadata = {
      fileName: "station.xml",
      networkCode: "AM",
      stationCode: "R1234",
      locationCode: "00",
      channels: ["EHZ"],
      sensorModel: null,
      sampleRateHz: 100,
      latitude: 35,
      longitude: 139,
      elevationM: null,
    };
    await useUiPreferences().setUserMapLocation({ longitude: 139, latitude: 35 + offset });
    // The stored location reaches the card after its save settles: wait for it.
    const distance = await vi.waitFor(() => wrapper.get('[data-testid="own-distance"]').text(), { timeout: 30_000 });
    expect(distance).toBe(`与我的位置相距 ${(offset * 111.195).toFixed(1)} km`);
    expect(wrapper.get('[data-control="merge-own-station"]').attributes("disabled") !== undefined).toBe(disabled);
    if (!disabled) {
      await wrapper.get('[data-control="merge-own-station"]').setValue(true);
      await flushPromises();
      expect((storedUi().stationMapSettings as { mergedIdentity: string }).mergedIdentity).toBe("AM.R1234.00");
    }
  });

  it("writes the observation map's own copies of the layer keys", async () => {
    const { wrapper } = await mountWith(MapSettingsPanel, { mode: "observation" });
    await wrapper.get('[data-control="faults"]').setValue(true);
    await flushPromises();
    await wrapper.get('[data-source="snet"]').setValue(false);
    await flushPromises();
    const ui = storedUi();
    expect([ui.observationMapShowFaultZones, ui.showFaultZones ?? false, ui.observationMapShowSnetData]).toEqual([true, false, false]);
    expect(wrapper.get('[data-testid="source-summary"]').text()).toBe("数据源 · 4 / 6");
  });
});

describe("ObservationInformationSettingsPanel", () => {
  it("stores 0 for an unlimited fill radius", async () => {
    const { wrapper } = await mountWith(ObservationInformationSettingsPanel, { mode: "geological" });
    const select = wrapper.get('[data-control="area-radius"]');
    expect(select.findAll("option").at(-1)!.text()).toBe("无限制");
    await select.setValue("0");
    await flushPromises();
    expect(storedUi().intensityAreaRadiusKm).toBe(0);
  });
});

describe("StationReactionAlertSettings", () => {
  it("cannot give level 0 the threshold of level 1, and saves only a changed draft", async () => {
    const { wrapper } = await mountWith(StationReactionAlertSettings);
    const shindo0 = wrapper.get('[data-band="shindo0"] [data-control="threshold"]');
    const option = shindo0.findAll("option").find((entry) => entry.attributes("value") === "1.5")!;
    expect(option.attributes("disabled")).toBeDefined();
    await shindo0.setValue("1.5");
    expect(wrapper.get('[data-action="save-alerts"]').attributes("disabled")).toBeDefined();

    await shindo0.setValue("0.5");
    await wrapper.get('[data-band="pga2"] [data-control="local-only"]').setValue(true);
    expect(wrapper.get('[data-testid="needs-location"]').text()).toBe(
      "尚未设置我的位置；勾选“仅本地”的档位暂不提醒，请先在地图设置中保存位置。",
    );
    await wrapper.get('[data-action="save-alerts"]').trigger("click");
    await flushPromises();
    const stored = storedUi().stationReactionAlerts as { bands: Record<string, { threshold: number; localOnly: boolean }> };
    expect([stored.bands.shindo0!.threshold, stored.bands.pga2!.localOnly]).toEqual([0.5, true]);
    expect(wrapper.get('[role="status"]').text()).toBe("设置已保存。");
    expect(wrapper.get('[data-action="save-alerts"]').attributes("disabled")).toBeDefined();
  });

  it("says the sound is off instead of playing", async () => {
    await useUiPreferences().setUiPreferences({ soundEffectsEnabled: false });
    const { wrapper } = await mountWith(StationReactionAlertSettings);
    await wrapper.get('[data-band="shindo1"] [data-action="listen"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="sound-message"]').text()).toBe("全局音效已关闭或音量为零，请先在声音设置中开启。");
  });
});

describe("StationReactionTestSettings", () => {
  it("in the settings window the main window starts the test and shows the earthquake page", async () => {
    const shown: string[] = [];
    const handlers = new Map<string, (value: unknown) => unknown>();
    installReactionTestRelay(
      (method, handler) => {
        handlers.set(method, handler);
        return () => handlers.delete(method);
      },
      async (path) => {
        shown.push(path);
      },
    );
    const { wrapper } = await mountWith(StationReactionTestSettings);
    setWindowRole("settings");
    installMainWindowRelay("settings", async (method, value) => handlers.get(method)!(value));
    await wrapper.get('[data-level="strong"]').trigger("click");
    await flushPromises();
    expect(reactionTestRun.value?.level).toBe("strong");
    expect(shown).toEqual(["/disasters/earthquake"]);
    expect(wrapper.get('[role="status"]').text()).toBe("已在主窗口的地震灾害页开始模拟。");
  });

  it("reports a failed start", async () => {
    const { wrapper } = await mountWith(StationReactionTestSettings);
    setWindowRole("settings");
    installMainWindowRelay("settings", async () => {
      throw new Error("主窗口未响应，请重新打开设置。");
    });
    await wrapper.get('[data-level="weak"]').trigger("click");
    await flushPromises();
    expect(reactionTestRun.value).toBeNull();
    expect(wrapper.get('[role="status"]').text()).toBe("震动反应模拟启动失败，请稍后重试。");
  });

  it("in the main window starts here and navigates", async () => {
    const { wrapper, router } = await mountWith(StationReactionTestSettings);
    await wrapper.get('[data-level="detected"]').trigger("click");
    await flushPromises();
    expect(reactionTestRun.value?.level).toBe("detected");
    expect(router.currentRoute.value.path).toBe("/disasters/earthquake");
  });
});
