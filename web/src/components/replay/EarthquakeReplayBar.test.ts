import { mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import EarthquakeReplayBar from "./EarthquakeReplayBar.vue";

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);
const props = (extra: Record<string, unknown> = {}) => ({
  title: "千叶县东方冲",
  now: T0 + 10_000,
  start: T0,
  end: T0 + 300_000,
  paused: false,
  speed: 1,
  loading: false,
  hasData: true,
  hasWarnings: true,
  hasStations: true,
  stationCount: 12,
  soundEnabled: true,
  ...extra,
});

let wrapper: VueWrapper | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
});

const texts = (selector: string) => wrapper!.findAll(selector).map((found) => found.text());

describe("the replay bar", () => {
  it.each([
    ["with data", props(), { warnings: ["已记录 EEW"], stations: ["当前 12 个台站有记录"], empty: [] }],
    ["without warnings or stations", props({ hasWarnings: false, hasStations: false }), { warnings: ["无 EEW 记录"], stations: ["无台站记录"], empty: [] }],
    ["without data", props({ hasData: false }), { warnings: [], stations: [], empty: ["这一时段没有可用的 EEW 或台站历史。历史档案缺失时，不根据地震目录补造数据。"] }],
  ])("tells what the replay holds %s", (_name, given, expected) => {
    wrapper = mount(EarthquakeReplayBar, { props: given });
    expect({ warnings: texts('[data-test="replay-warnings"]'), stations: texts('[data-test="replay-stations"]'), empty: texts('[data-test="replay-empty"]') }).toEqual(expected);
    const disabled = wrapper.findAll(".replay-bar__controls button, .replay-bar__controls input").map((found) => (found.element as HTMLButtonElement).disabled);
    expect(disabled.every((value) => value === !given.hasData)).toBe(true);
  });

  it("shows the progress while loading and the remote sources", () => {
    wrapper = mount(EarthquakeReplayBar, { props: props({ loading: true, remote: true }) });
    expect(texts('[data-test="replay-loading"]')).toEqual(["正在读取历史记录…"]);
    expect(texts('[data-test="replay-sources"]')).toEqual(["历史来源：NIED / JMA。台站帧按上游实际保留范围提供；S-net、KMA、Wolfx 使用本机记录。"]);
  });

  it("offers the five speeds and sends the one chosen", async () => {
    wrapper = mount(EarthquakeReplayBar, { props: props(), attachTo: document.body });
    await wrapper.find('[data-test="replay-speed"]').trigger("click");
    expect(texts("[role=menuitemradio]")).toEqual(["0.5×", "1×", "2×", "4×", "8×"]);
    await wrapper.findAll("[role=menuitemradio]")[4]!.trigger("click");
    expect(wrapper.emitted("speed")).toEqual([[8]]);
    expect(wrapper.find('[data-test="replay-speed-menu"]').exists()).toBe(false);
  });

  it("hides after 5 s idle, not while a pointer is held or the menu is open, and comes back from its handle", async () => {
    wrapper = mount(EarthquakeReplayBar, { props: props(), attachTo: document.body });
    await vi.advanceTimersByTimeAsync(4_000);
    await wrapper.find('[data-test="replay-bar"]').trigger("pointerdown");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(wrapper.find('[data-test="replay-bar"]').exists()).toBe(true);
    window.dispatchEvent(new Event("pointerup"));
    await wrapper.find('[data-test="replay-speed"]').trigger("click");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(wrapper.find('[data-test="replay-bar"]').exists()).toBe(true);
    await wrapper.find('[data-test="replay-speed"]').trigger("click");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(wrapper.find('[data-test="replay-bar"]').exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(wrapper.find('[data-test="replay-bar"]').exists()).toBe(false);
    expect(texts('[data-test="replay-bar-handle"]')).toEqual(["展开回放面板"]);
    await wrapper.find('[data-test="replay-bar-handle"]').trigger("click");
    expect(wrapper.find('[data-test="replay-bar"]').exists()).toBe(true);
  });

  it("sends pause, seek to the start, sound and restore", async () => {
    wrapper = mount(EarthquakeReplayBar, { props: props() });
    await wrapper.find('[data-test="replay-play"]').trigger("click");
    await wrapper.find('[data-test="replay-to-start"]').trigger("click");
    await wrapper.find('[data-test="replay-sound"]').setValue(false);
    await wrapper.find('[data-test="replay-restore"]').trigger("click");
    expect([wrapper.emitted("pause"), wrapper.emitted("seek"), wrapper.emitted("sound"), wrapper.emitted("restore")]).toEqual([[[true]], [[T0]], [[false]], [[]]]);
    expect(wrapper.find('[data-test="replay-play"]').text()).toBe("暂停");
  });
});
