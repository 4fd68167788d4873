import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { initializeUiPreferences, resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import ObservationMapQuickSettings from "./ObservationMapQuickSettings.vue";
import StationDetailCard from "./StationDetailCard.vue";

const { preferences } = useUiPreferences();

beforeEach(() => {
  localStorage.clear();
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
});
afterEach(() => removeFakeBackend());

async function open(ui: Record<string, unknown>, saves: unknown[] = [{ value: null }]) {
  installFakeBackend({ commands: { load_app_preferences: { value: { schemaVersion: 3, ui } }, save_app_preferences: saves as never } });
  await initializeUiPreferences();
  const panel = mount(ObservationMapQuickSettings, { props: { open: true } });
  await flushPromises();
  return panel;
}

const switchOf = (panel: Awaited<ReturnType<typeof open>>, control: string) => panel.get(`[data-control="${control}"]`);

describe("the observation map's quick settings", () => {
  it("lists the colour rules, the six sources and the display options", async () => {
    const panel = await open({});
    expect(panel.get("fieldset").text()).toContain("观测要素");
    expect(panel.findAll("[role=switch]").map((entry) => entry.text())).toEqual([
      "全球公开台站",
      "NIED · K-NET / KiK-net",
      "NIED · S-net",
      "KMA PEWS",
      "TREM",
      "P-Alert",
      "显示无数据台站",
      "自动解析震动强度图标",
      "显示自动解析低震动强度图标",
      "显示断裂带",
    ]);
    expect(panel.findAll("input[type=radio]")).toHaveLength(3);
  });

  it("writes the observation map's own keys", async () => {
    const panel = await open({});
    await switchOf(panel, "faults").trigger("click");
    await flushPromises();
    await switchOf(panel, "source-trem").trigger("click");
    await flushPromises();
    await panel.get('input[data-mode="pga"]').trigger("change");
    await flushPromises();
    expect([preferences.observationMapShowFaultZones, preferences.observationMapShowTremData, preferences.stationColorMode]).toEqual([true, false, "pga"]);
    expect(switchOf(panel, "faults").attributes("aria-checked")).toBe("true");
  });

  it.each([
    ["no source on", { showGlobalStations: false, observationMapShowObservationStations: false, observationMapShowSnetData: false, observationMapShowKmaPewsData: false, observationMapShowTremData: false, observationMapShowPalertData: false }, [true, true]],
    ["icons off", { observationMapShowStationIntensityIcons: false }, [false, true]],
    ["sources and icons on", {}, [false, false]],
  ])("with %s the icon switches are disabled: %j", async (_name, ui, [icons, low]) => {
    const panel = await open(ui);
    expect([switchOf(panel, "icons").attributes("disabled") !== undefined, switchOf(panel, "low-icons").attributes("disabled") !== undefined]).toEqual([icons, low]);
  });

  it("keeps the old value and says so when the save fails", async () => {
    const panel = await open({}, [{ error: "磁盘已满" }]);
    await switchOf(panel, "faults").trigger("click");
    await flushPromises();
    expect(panel.get("[role=alert]").text()).toBe("地图显示偏好保存失败，请稍后重试。");
    expect(preferences.observationMapShowFaultZones).toBe(false);
    expect(switchOf(panel, "faults").attributes("aria-checked")).toBe("false");
  });

  it("collapses to its button", async () => {
    const panel = await open({});
    await panel.get("button[aria-expanded]").trigger("click");
    expect(panel.emitted("update:open")).toEqual([[false]]);
    await panel.setProps({ open: false });
    expect(panel.findAll("[role=switch]")).toHaveLength(0);
  });
});

describe("the station detail card", () => {
  it("shows the header, kind, title, summary and fields, and closes", async () => {
    const card = mount(StationDetailCard, {
      props: { detail: { id: "a", hazard: "观测台站", title: "筑西", summary: "茨城県 · NIED 强震观测台站实时震度。", fields: [{ label: "编号", value: "IBRH10" }] } },
    });
    expect(card.text()).toBe("台站详情观测台站筑西茨城県 · NIED 强震观测台站实时震度。编号IBRH10");
    await card.get("button").trigger("click");
    expect(card.emitted("close")).toHaveLength(1);
  });
});
