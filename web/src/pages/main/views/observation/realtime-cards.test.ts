import { mount } from "@vue/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import type { EqLevelFeed, EqLevelState } from "@/map/eq-level/eq-level-feed";
import { applyExternalUiPreferences, resetUiPreferencesMirror } from "@/preferences/ui-preferences";
import EqLevelCard from "./EqLevelCard.vue";
import RealtimeIntensityPanel from "./RealtimeIntensityPanel.vue";

beforeEach(() => {
  localStorage.clear();
  resetUiPreferencesMirror();
});

function scriptedFeed() {
  const listeners = new Set<(state: EqLevelState) => void>();
  const feed: EqLevelFeed = {
    subscribe(listener) {
      listeners.add(listener);
      listener({ status: "loading" });
      return () => listeners.delete(listener);
    },
  };
  return { feed, listeners, send: (state: EqLevelState) => listeners.forEach((l) => l(state)) };
}

const ready = (level: number): EqLevelState => ({ status: "ready", reading: { level, green: 1, yellow: 0, red: 0, observedAt: 0 } });

describe("the EQLevel card", () => {
  it.each([
    ["on", "loading", "正在连接"],
    ["on", "unavailable", "数据不可用"],
    ["smart", 35, null],
    ["smart", 36, "36EQLevel"],
    ["off", 80, null],
  ] as const)("in %s mode with %s shows %s", async (mode, value, text) => {
    applyExternalUiPreferences({ observationMapEqLevelDisplayMode: mode });
    const scripted = scriptedFeed();
    const card = mount(EqLevelCard, { props: { live: true, feed: scripted.feed } });
    await nextTick();
    expect(scripted.listeners.size).toBe(mode === "off" ? 0 : 1);
    scripted.send(typeof value === "number" ? ready(value) : { status: value });
    await nextTick();
    const shown = card.find(".eq-level-card");
    expect(shown.exists() ? shown.text().replace(/\s+/g, "").replace("震动评分", "").replace("—", "") : null).toBe(text);
    card.unmount();
    expect(scripted.listeners.size).toBe(0);
  });
});

describe("the realtime intensity panel", () => {
  const samples = ["A", "B", "C", "D", "E"].map((id, index) => ({ id, label: `${id} 站`, region: `地区${id}`, intensity: 3 - index * 0.5, observedAt: 1000 }));

  it("shows three rows with a count of the rest, and opens fully with the maximum on a new reaction event", async () => {
    const panel = mount(RealtimeIntensityPanel, { props: { samples, events: [] } });
    expect(panel.find(".realtime-intensity-panel__header").text()).toContain("实时震动卡片");
    expect(panel.findAll(".realtime-intensity-panel__row")).toHaveLength(3);
    expect(panel.find(".realtime-intensity-panel__footer").text()).toBe("另有 2 个地区");
    await panel.setProps({ events: [{ id: "event-1:weak:0" }] });
    expect(panel.find(".realtime-intensity-panel__header").text()).toContain("检测到震动");
    expect(panel.findAll(".realtime-intensity-panel__row")).toHaveLength(5);
    expect(panel.find(".realtime-intensity-panel__maximum").text().replace(/\s+/g, "")).toBe("实时最大震度台站观测3");
    expect(panel.find(".realtime-intensity-panel__row").attributes("title")).toBe("地区A · 3");
  });
});
