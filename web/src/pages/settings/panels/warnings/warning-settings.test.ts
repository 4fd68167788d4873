import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import WarningSettingsPanel from "./WarningSettingsPanel.vue";

const EARTHQUAKE_KEY = "quorvel.earthquake-preferences.v1";
const mounted: VueWrapper[] = [];

async function mountPanel() {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/settings", component: { template: "<div />" } }] });
  await router.push("/settings?section=warnings");
  const wrapper = mount(WarningSettingsPanel, { global: { plugins: [pinia, router] }, attachTo: document.body });
  mounted.push(wrapper);
  await useUiPreferences().initializeUiPreferences();
  await flushPromises();
  return { wrapper, router };
}

beforeEach(() => {
  localStorage.clear();
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
});
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  removeFakeBackend();
});

describe("WarningSettingsPanel", () => {
  it("edits the threshold of the current scale and keeps the record's other members", async () => {
    localStorage.setItem(EARTHQUAKE_KEY, JSON.stringify({ arrivalThresholdJma: "4", minimumMagnitude: 3.5 }));
    const { wrapper } = await mountPanel();
    expect((wrapper.get("#arrival-threshold").element as HTMLSelectElement).value).toBe("4");

    await useUiPreferences().setSeismicIntensityScale("mmi");
    await flushPromises();
    const select = wrapper.get("#arrival-threshold");
    expect(select.attributes("data-member")).toBe("arrivalThresholdMmi");
    expect(select.findAll("option").map((option) => option.text())[6]).toBe("烈度 6 及以上");
    await select.setValue("6");
    expect(JSON.stringify(JSON.parse(localStorage.getItem(EARTHQUAKE_KEY)!))).toBe(
      '{"arrivalThresholdJma":"4","minimumMagnitude":3.5,"arrivalThresholdCsis":"none","arrivalThresholdMmi":"6"}',
    );
  });

  it("links to the map section and says whether a location is set", async () => {
    const { wrapper, router } = await mountPanel();
    expect(wrapper.get(".location-note").text()).toContain("设置本地位置后，即可计算地震波抵达时间和预估本地震动强度。");
    await useUiPreferences().setUserMapLocation({ longitude: 139.7, latitude: 35.6 });
    await flushPromises();
    expect(wrapper.get(".location-note").text()).toContain("已使用地图相关中保存的本地位置。");
    await wrapper.get(".link-button").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/settings?section=map");
  });

  it("in Web Preview disables the switch and the test and asks for the desktop application", async () => {
    const { wrapper } = await mountPanel();
    expect(wrapper.get('[data-control="notifications-enabled"]').attributes("disabled")).toBeDefined();
    expect(wrapper.get('[data-action="test-notification"]').attributes("disabled")).toBeDefined();
    expect(wrapper.get("fieldset").attributes("disabled")).toBeDefined();
    expect(wrapper.get('[data-note="footer"]').text()).toBe("请在桌面应用中配置系统通知。");
  });
});

describe("EewNotificationSettings on the desktop", () => {
  let fake: FakeBackend;
  const saved = () =>
    fake.callsOf("save_app_preferences").map((args) => JSON.stringify((args as { preferences: { ui: { eewNotifications: unknown } } }).preferences.ui.eewNotifications));

  beforeEach(() => {
    fake = installFakeBackend({
      commands: {
        load_app_preferences: { value: { schemaVersion: 3, ui: { eewNotifications: { enabled: true, sources: ["jma", "cenc"] } } } },
        save_app_preferences: { value: null },
        show_lightweight_notification: { value: null },
        set_native_locale: { value: null },
      },
      notificationPermission: true,
    });
  });

  it("unticking every source keeps notifications on and warns", async () => {
    const { wrapper } = await mountPanel();
    await wrapper.get('[data-source="cenc"]').setValue(false);
    await flushPromises();
    await wrapper.get('[data-source="jma"]').setValue(false);
    await flushPromises();
    expect(saved().at(-1)).toBe('{"enabled":true,"sources":[]}');
    expect(wrapper.get('[data-note="no-sources"]').text()).toBe("尚未选择来源，将不会接收 EEW 系统通知。");
    await wrapper.get('[data-source="hyp"]').setValue(true);
    await flushPromises();
    await wrapper.get('[data-source="jma"]').setValue(true);
    await flushPromises();
    expect(saved().at(-1)).toBe('{"enabled":true,"sources":["jma","hyp"]}');
  });

  it("sends the test notification with the application's title and the test body", async () => {
    const { wrapper } = await mountPanel();
    await wrapper.get('[data-action="test-notification"]').trigger("click");
    await flushPromises();
    expect(JSON.stringify(fake.callsOf("show_lightweight_notification"))).toBe(
      '[{"title":"雀维天气 · 通知测试","body":"这是一条本地测试通知，不是真实地震预警。"}]',
    );
    expect(wrapper.get('[role="status"]').text()).toBe("测试通知已提交系统；若未显示，请检查系统通知与免打扰设置。");
    expect(wrapper.get('[data-note="footer"]').text()).toBe(
      "需保持应用运行或后台监测。系统免打扰和通知权限可能影响显示；回放、测试预警不会自动通知。",
    );
  });

  it("a failed save says so and keeps the old value", async () => {
    fake.answer("save_app_preferences", { error: "disk full" });
    const { wrapper } = await mountPanel();
    await wrapper.get('[data-source="cenc"]').setValue(false);
    await flushPromises();
    expect(wrapper.get('[role="status"]').text()).toBe("设置保存失败，请重试。");
    expect((wrapper.get('[data-source="cenc"]').element as HTMLInputElement).checked).toBe(true);
  });
});
