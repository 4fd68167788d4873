import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import type { EewCardModel, EewCardSection, EewCardVariant } from "@/eew/warning-types";
import EewStatusCard from "./EewStatusCard.vue";

const readySection: EewCardSection = { status: "ready", attribution: null, sourceName: "Wolfx", isDemo: false, errorMessage: null };

function model(overrides: Partial<EewCardModel> = {}): EewCardModel {
  return {
    eventId: "20241215001",
    epicenter: "石川县能登地方",
    originTime: "2024/12/15 09:00:00",
    originTimeIso: "2024-12-15T00:00:00Z",
    magnitude: 6.0,
    depthKm: 10,
    estimatedIntensity: "5+",
    estimatedIntensityScale: "jma",
    jmaLongPeriodIntensity: { from: 2, to: 2 },
    revision: 3,
    isFinal: false,
    messageMarker: "警",
    cardVariant: "alert",
    sourceSummary: "Wolfx · 日本气象厅",
    ...overrides,
  };
}

function card(props: Record<string, unknown>) {
  return mount(EewStatusCard, { props: { section: readySection, warning: model(), ...props } });
}

afterEach(() => resetUiPreferencesMirror());

describe("EewStatusCard", () => {
  it.each([
    [6.0, "8", "#E60000", "severe"],
    [5.9, "7", "#E69D1C", "severe"],
  ])("shows a JMA 5+ at M %s on the CSIS scale as %s in %s", (magnitude, value, color, tone) => {
    (useUiPreferences().preferences as { seismicIntensityScale: string }).seismicIntensityScale = "csis";
    const wrapper = card({ warning: model({ magnitude }) });
    const shown = wrapper.get(".eew-status-card__intensity-value");
    expect(shown.text()).toBe(value);
    expect(wrapper.get(".eew-status-card__intensity").attributes("style")).toContain(`background: ${color};`);
    expect(wrapper.get(".eew-status-card__intensity").attributes("data-tone")).toBe(tone);
    expect(wrapper.text()).toContain("最大烈度");
  });

  it("shows the JMA class with its sign as a smaller suffix on the JMA scale", () => {
    const wrapper = card({});
    expect(wrapper.get(".eew-status-card__intensity-value").text()).toBe("5+");
    expect(wrapper.get(".eew-status-card__intensity-suffix").text()).toBe("+");
    expect(wrapper.text()).toContain("最大震度");
    expect(wrapper.classes()).toContain("eew-status-card--alert");
  });

  it("numbers card 2 of 3 without the demo badge", () => {
    const wrapper = card({ cardNumber: 2, cardCount: 3, section: { ...readySection, isDemo: true } });
    expect(wrapper.get(".eew-status-card__badge--number").text()).toBe("2/3");
    expect(wrapper.find(".eew-status-card__badge--demo").exists()).toBe(false);
    expect(wrapper.get(".eew-status-card__badges").text()).not.toContain("测试");
  });

  it("marks a demo section and a broken connection", () => {
    const wrapper = card({ section: { ...readySection, isDemo: true } });
    expect(wrapper.get(".eew-status-card__badge--demo").text()).toBe("测试");
    const stale = card({ section: { ...readySection, status: "stale", errorMessage: null } });
    expect(stale.get(".eew-status-card__header").classes()).toContain("eew-status-card__header--connection");
    expect(stale.get(".eew-status-card__connection").text()).toBe("连接中断");
  });

  it("shows a cancel without intensity and without the long-period badge", () => {
    const wrapper = card({ variant: "cancel" });
    expect(wrapper.get(".eew-status-card__cancelled").text()).toBe("该EEW已取消发表");
    expect(wrapper.find(".long-period-badge").exists()).toBe(false);
    expect(wrapper.get(".eew-status-card__advice").text()).toBe("请注意后续信息");
    expect(wrapper.get(".eew-status-card__marker").text()).toBe("取消");
    expect(wrapper.classes()).toContain("eew-status-card--cancel");
  });

  it.each<[EewCardVariant, string, string]>([
    ["forecast", "预", "请注意摇晃合理避险 注意安全"],
    ["alert", "警", "请小心剧烈摇晃合理避险 注意安全"],
    ["plum-forecast", "预", "PLUM法判定请注意安全"],
    ["plum-alert", "警", "PLUM法判定请注意安全"],
    ["unknown", "不明", "请注意后续信息随时小心可能的摇晃"],
    ["provisional", "拟定", "峰值/单点拟定震源随时小心可能的摇晃"],
    ["sensor", "感测", "雀维自动推算请留意官方信息"],
  ])("variant %s shows the marker %s and its advice", (variant, marker, advice) => {
    const wrapper = card({ variant });
    expect(wrapper.get(".eew-status-card__marker").text()).toBe(marker);
    expect(wrapper.get(".eew-status-card__advice").text()).toBe(advice);
    expect(wrapper.find(".long-period-badge").exists()).toBe(variant !== "provisional" && variant !== "sensor");
  });

  it("follows the marker without a variant, and shows final, revision and metrics", () => {
    const wrapper = card({
      warning: model({ cardVariant: undefined, messageMarker: "预", isFinal: true, magnitude: null, depthKm: null }),
    });
    expect(wrapper.classes()).toContain("eew-status-card--forecast");
    expect(wrapper.get(".eew-status-card__report").text()).toBe("最终EEW预#3");
    expect(wrapper.findAll(".eew-status-card__metric-text").map((m) => m.text())).toEqual(["M-.-", "---km"]);
    const shallow = card({ warning: model({ depthKm: 0, depthCondition: "very-shallow", magnitude: 4.25 }) });
    expect(shallow.findAll(".eew-status-card__metric-text").map((m) => m.text())).toEqual(["M4.3", "极浅"]);
  });

  it("offers the quality grade, with the help tooltip when the grade was not published", () => {
    const wrapper = card({ variant: "sensor", warning: model({ hypQuality: "B", hypQualityReported: false }) });
    const quality = wrapper.get(".eew-status-card__quality");
    expect(quality.text()).toBe("精度B");
    expect(quality.attributes("title")).toContain("S 最高，D 最低");
  });

  it.each<[EewCardSection["status"], string | null, string, string, string]>([
    ["empty", null, "当前无地震预警", "等待预警数据源接入", "暂无数据"],
    ["unavailable", "正在连接 Wolfx 地震预警服务", "地震预警暂不可用", "正在连接 Wolfx 地震预警服务", "暂不可用"],
    ["planned", null, "地震预警暂不可用", "暂不可用", "计划中"],
    ["stale", null, "地震预警暂不可用", "等待预警数据源接入", "缓存数据"],
  ])("idle with a %s section", (status, errorMessage, title, message, word) => {
    const wrapper = card({ warning: null, section: { ...readySection, status, errorMessage } });
    expect(wrapper.classes()).toContain("eew-status-card--empty");
    expect(wrapper.get(".eew-status-card__eyebrow").text()).toBe("EEW MONITOR");
    expect(wrapper.get(".eew-status-card__idle-title").text()).toBe(title);
    expect(wrapper.get(".eew-status-card__idle-message").text()).toBe(message);
    expect(wrapper.get(".eew-status-card__status").text()).toBe(word);
  });
});

