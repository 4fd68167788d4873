import { describe, expect, it } from "vitest";
import en from "@/i18n/tables/en";
import ja from "@/i18n/tables/ja";
import zhCN from "@/i18n/tables/zh-CN";
import zhTW from "@/i18n/tables/zh-TW";
import { GEOLOGICAL_GUIDE_STEPS } from "./geological-guide-steps";

describe("the earthquake page tutorial's steps", () => {
  it("walks the sixteen views and targets in order", () => {
    expect(GEOLOGICAL_GUIDE_STEPS.map((step) => `${step.view} ${step.target} ${step.placement}`)).toEqual([
      "realtime geology-modes right",
      "realtime geology-catalogue right",
      "realtime geology-map inside",
      "realtime geology-controls right",
      "realtime geology-map inside",
      "realtime geology-map inside",
      "realtime geology-map inside",
      "realtime geology-time right",
      "realtime geology-map inside",
      "catalogue geology-search right",
      "catalogue geology-events right",
      "catalogue geology-sources right",
      "eew geology-categories right",
      "world geology-categories right",
      "ground-motion geology-categories right",
      "realtime geology-modes right",
    ]);
    expect(GEOLOGICAL_GUIDE_STEPS.flatMap((step, index) => (step.tip ? [index + 1] : []))).toEqual([1, 2, 5, 16]);
  });

  it("has every text in every table, two or three detail lines a step", () => {
    for (const step of GEOLOGICAL_GUIDE_STEPS) {
      expect(step.details.length).toBeGreaterThanOrEqual(2);
      expect(step.details.length).toBeLessThanOrEqual(3);
      for (const key of [step.eyebrow, step.title, step.description, ...step.details, ...(step.tip ? [step.tip] : [])])
        for (const table of [zhCN, en, ja, zhTW]) expect(table[key], key).toBeTruthy();
    }
    expect(GEOLOGICAL_GUIDE_STEPS.map((step) => `${zhCN[step.eyebrow]} ${zhCN[step.title]}`).slice(9, 12)).toEqual([
      "地震信息 · 10 搜索和筛选地震",
      "地震信息 · 11 一场地震，可以有多份报告",
      "数据来源 · 12 空列表不一定意味着没有地震",
    ]);
  });
});
