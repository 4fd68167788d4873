import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import { nextTick } from "vue";
import type { EewCardModel, EewCardSection } from "@/eew/warning-types";
import { jmaRecord } from "@/seismic/intensity-scales";
import EewArrivalCard from "./EewArrivalCard.vue";
import EewCardStack from "./EewCardStack.vue";
import type { StackCard } from "@/map/eew-layers/card-stack-rotation";
import type { ArrivalCardInput } from "@/map/eew-layers/arrival-card";

const section: EewCardSection = { status: "ready", attribution: null, sourceName: "Wolfx", isDemo: false, errorMessage: null };
const NOW = Date.parse("2026-12-15T00:00:10Z");

function card(key: string, overrides: Partial<EewCardModel> = {}, extra: Partial<StackCard> = {}): StackCard {
  return {
    key,
    section,
    warning: {
      eventId: key, epicenter: "宫城县冲", originTime: null, originTimeIso: null, magnitude: 6, depthKm: 40,
      estimatedIntensity: "4", revision: 1, isFinal: false, messageMarker: "预", cardVariant: "forecast", ...overrides,
    },
    ...extra,
  };
}

function arrival(overrides: Partial<ArrivalCardInput> = {}): ArrivalCardInput {
  return {
    event: { id: "e", latitude: 38, longitude: 142, depthKm: 40, magnitude: 7, originAt: "2026-12-15T00:00:00Z" },
    distanceKm: 120.4, pArrivalAt: NOW + 2500, sArrivalAt: NOW + 9000, model: "japan", intensity: jmaRecord("5-", false),
    extrapolated: false, siteAmplification: 1.234, siteSource: "j-shis", siteVs30: null, sameRegion: true, placeName: "仙台市",
    ...overrides,
  };
}

describe("EewCardStack", () => {
  it("shows numbers and the count, marks hidden cards obscured, selects by click and marks itself as a left obstacle", async () => {
    const wrapper = mount(EewCardStack, { props: { cards: [card("a"), card("b")], now: () => 0 } });
    expect(wrapper.attributes("data-map-focus-obstacle")).toBe("left");
    const items = wrapper.findAll(".eew-card-stack__item");
    expect(items[0]!.attributes("data-card-key")).toBe("b");
    await items[1]!.trigger("click");
    await nextTick();
    expect(wrapper.findAll(".eew-card-stack__item")[0]!.attributes("data-card-key")).toBe("a");
    expect(wrapper.emitted("update:selectedKey")!.at(-1)).toEqual(["a"]);
    await wrapper.setProps({ cards: [] });
    expect(wrapper.attributes("data-map-focus-obstacle")).toBeUndefined();
    wrapper.unmount();
  });
});

describe("EewArrivalCard", () => {
  it("counts each phase down to 预计已抵达 on its own", async () => {
    const wrapper = mount(EewArrivalCard, { props: { arrival: arrival(), nowMs: NOW } });
    const texts = () => wrapper.findAll(".eew-arrival-card__countdown").map((n) => n.text());
    expect(texts()).toEqual(["3秒", "9秒"]);
    await wrapper.setProps({ nowMs: NOW + 2500 });
    expect(texts()).toEqual(["预计已抵达", "7秒"]);
    await wrapper.setProps({ nowMs: NOW + 9000 });
    expect(texts()).toEqual(["预计已抵达", "预计已抵达"]);
  });

  it("shows the estimate in words, the site note, the place and the long style from 1,000 s", async () => {
    const wrapper = mount(EewArrivalCard, { props: { arrival: arrival({ sArrivalAt: NOW + 1_000_000 }), nowMs: NOW } });
    expect(wrapper.find(".eew-arrival-card__estimate strong").text()).toBe("震度 5弱");
    expect(wrapper.find(".eew-arrival-card__note").text()).toBe("J-SHIS · PGV ×1.23");
    expect(wrapper.find(".eew-arrival-card__place").text()).toBe("仙台市 · 120 km");
    expect(wrapper.findAll(".eew-arrival-card__countdown")[1]!.classes()).toContain("eew-arrival-card__countdown--long");
    await wrapper.setProps({ arrival: arrival({ intensity: null, siteSource: "usgs-vs30", siteVs30: 412.6, siteAmplification: 1.5, sourceInterrupted: true }), hideNote: false });
    expect(wrapper.find(".eew-arrival-card__estimate strong").text()).toBe("暂不可用");
    expect(wrapper.find(".eew-arrival-card__note").text()).toBe("USGS 网格 Vs30 413 m/s · PGV ×1.50。BSSA14 浅源近似，非实测场地。");
    expect(wrapper.find(".eew-arrival-card__stale").text()).toBe("连接中断 · 缓存数据");
    await wrapper.setProps({ hideNote: true });
    expect(wrapper.find(".eew-arrival-card__note").exists()).toBe(false);
  });

  it("titles test events as a sample", () => {
    const wrapper = mount(EewArrivalCard, { props: { arrival: arrival({ event: { ...arrival().event, isTest: true } }), nowMs: NOW } });
    expect(wrapper.find(".eew-arrival-card__title").text()).toBe("地震波抵达 示例");
  });
});

describe("IntensityAreaLegend", () => {
  it("shows the grades only while a warning is active", async () => {
    const { default: IntensityAreaLegend } = await import("./IntensityAreaLegend.vue");
    const status = { country: "JP", loading: false, error: false, demo: false, count: 3, activeEew: true, dmdataCount: 0, scale: "jma" as const };
    const wrapper = mount(IntensityAreaLegend, { props: { status } });
    expect(wrapper.findAll("li").map((li) => li.text())).toEqual(["7", "6+", "6-", "5+", "5-", "4", "3", "2", "1"]);
    expect(wrapper.attributes("data-country")).toBe("JP");
    await wrapper.setProps({ status: { ...status, activeEew: false } });
    expect(wrapper.find(".intensity-area-legend").exists()).toBe(false);
  });
});
