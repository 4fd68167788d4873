import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { resetUiPreferencesMirror, setChinaStationDisplay, useUiPreferences } from "@/preferences/ui-preferences";
import ChinaStationSettings from "./ChinaStationSettings.vue";

// The card's one setter, watched (and made to fail) here; it writes as usual otherwise.
vi.mock("@/preferences/ui-preferences", async (importOriginal) => {
  const actual = await importOriginal<typeof import("@/preferences/ui-preferences")>();
  return { ...actual, setChinaStationDisplay: vi.fn(actual.setChinaStationDisplay) };
});
const setter = vi.mocked(setChinaStationDisplay);

const KEY = "quorvel.app-preferences.v1";
const CHINA_KEYS = ["showChinaStationPoints", "chinaStationMode", "chinaStationFillEmptyRegions"] as const;
// The three stored keys, in this order, as text.
function storedChina(): string {
  const ui = (JSON.parse(localStorage.getItem(KEY) ?? "{}") as { ui?: Record<string, unknown> }).ui ?? {};
  return JSON.stringify(CHINA_KEYS.map((key) => ui[key] ?? null));
}
const FACTS = { stations: 11916, fillPoints: 6380, stationCodes: 11130, multiCoordinateCodes: 772, firstRecordDate: "2020-02-03", lastRecordDate: "2026-10-07" };
const mounted: VueWrapper[] = [];

async function mountCard(statistics: (() => Promise<unknown>) | null = () => Promise.resolve(FACTS)) {
  setActivePinia(createPinia());
  await useUiPreferences().initializeUiPreferences();
  const wrapper = mount(ChinaStationSettings, { props: statistics ? { statistics } : {}, attachTo: document.body });
  mounted.push(wrapper);
  await flushPromises();
  return wrapper;
}

beforeEach(() => {
  localStorage.clear();
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
});
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  setter.mockClear();
});

describe("ChinaStationSettings", () => {
  it("shows the files' counts and figures", async () => {
    const wrapper = await mountCard();
    expect(wrapper.get('[data-control="china-show"]').element.closest("label")!.querySelector(".card-hint")!.textContent).toBe("11,916 个点位");
    expect(wrapper.get('[data-control="china-fill"]').element.closest("label")!.querySelector(".card-hint")!.textContent).toBe("6,380 个补点");
    expect(wrapper.get('[data-testid="china-facts"]').text()).toBe("台站编码 11,130 个 含多组坐标的编码 772 个 记录日期 2020-02-03 至 2026-10-07".replace(/ (?=含|记)/g, ""));
  });

  it.each([
    ["this build, which has no files", null],
    ["a build without the files", () => Promise.reject(new Error("absent"))],
    ["a malformed record", () => Promise.resolve({ ...FACTS, stations: -1 })],
    ["a record with a bad date", () => Promise.resolve({ ...FACTS, lastRecordDate: "2026-10-07T00:00" })],
    ["a count past the bound", () => Promise.resolve({ ...FACTS, fillPoints: 5_000_000 })],
  ])("%s shows no numbers and says the files are missing", async (_name, statistics) => {
    const wrapper = await mountCard(statistics);
    expect(wrapper.get('[data-control="china-show"]').element.closest("label")!.querySelector(".card-hint")!.textContent).toBe("— 个点位");
    expect(wrapper.get('[data-testid="china-facts-missing"]').text()).toBe("此版本未附带中国台站点位文件，地图上不会显示这些点位。");
  });

  it("keeps the mode select disabled while the points are off", async () => {
    const wrapper = await mountCard();
    expect(wrapper.get('[data-select="china-mode"] button').attributes("disabled")).toBeDefined();
    await wrapper.get('[data-control="china-show"]').setValue(true);
    await flushPromises();
    expect(wrapper.get('[data-select="china-mode"] button').attributes("disabled")).toBeUndefined();
  });

  it("writes all three keys through one change, keeping the others", async () => {
    const wrapper = await mountCard();
    await wrapper.get('[data-control="china-show"]').setValue(true);
    await flushPromises();
    await wrapper.get('[data-select="china-mode"] select').setValue("拟真台站");
    await flushPromises();
    expect(wrapper.get('[data-testid="china-mode-hint"]').text()).toBe("按模拟的背景 PGA 动态着色，仅用于展示台网密度，并非实测数据。");
    await wrapper.get('[data-control="china-fill"]').setValue(true);
    await flushPromises();
    expect(storedChina()).toBe('[true,"simulated",true]');
    expect(JSON.stringify(setter.mock.calls.map(([display]) => display))).toBe(
      '[{"showChinaStationPoints":true,"chinaStationMode":"gray","chinaStationFillEmptyRegions":false},' +
        '{"showChinaStationPoints":true,"chinaStationMode":"simulated","chinaStationFillEmptyRegions":false},' +
        '{"showChinaStationPoints":true,"chinaStationMode":"simulated","chinaStationFillEmptyRegions":true}]',
    );
  });

  it.each([
    ["its own text", new Error("偏好写入被拒绝"), "偏好写入被拒绝"],
    ["the card's text when it has none", {}, "中国台站显示设置保存失败，请稍后重试。"],
  ])("a failed save shows %s and keeps the switch off", async (_name, reason, text) => {
    setter.mockRejectedValueOnce(reason);
    const wrapper = await mountCard();
    await wrapper.get('[data-control="china-show"]').setValue(true);
    await flushPromises();
    expect(wrapper.get('[data-error="china-station"]').text()).toBe(text);
    expect((wrapper.get('[data-control="china-show"]').element as HTMLInputElement).checked).toBe(false);
    expect(storedChina()).toBe('[false,"gray",false]');
  });
});
