import { describe, expect, it } from "vitest";
import { fixtureReport, mergedEvents } from "./information-fixtures";
import {
  analysisSentence,
  depthClass,
  epicentrePlot,
  mergeSentence,
  originSpreadSeconds,
  positionText,
  rangeText,
  reportIntensityText,
  textOnColor,
} from "./information-detail";

describe("the epicentre comparison plot", () => {
  it("plots a report 0.5° east of a primary at 60° N 27.8 km east", () => {
    const primary = fixtureReport("usgs", "p", { latitude: 60, longitude: 150 });
    const east = fixtureReport("emsc", "e", { latitude: 60, longitude: 150.5 });
    const plot = epicentrePlot(primary, [primary, east]);
    expect(plot.points[1]!.eastKm.toFixed(1)).toBe("27.8");
    expect(plot.points[1]!.northKm).toBe(0);
    expect(plot.extentKm.toFixed(2)).toBe("37.53");
    // 27.8 km of a 37.53 km half-extent: 74 units right of the centre.
    expect([plot.points[1]!.x.toFixed(2), plot.points[1]!.y.toFixed(2)]).toEqual(["224.07", "120.00"]);
    expect([plot.points[0]!.x, plot.points[0]!.y]).toEqual([150, 120]);
  });

  it.each([
    ["across the antimeridian, east", 179.9, -179.9, 0.2],
    ["across the antimeridian, west", -179.9, 179.9, -0.2],
    ["plain west", 10, 9.5, -0.5],
  ])("%s", (_name, from, to, degrees) => {
    const primary = fixtureReport("usgs", "p", { latitude: 0, longitude: from });
    const other = fixtureReport("emsc", "e", { latitude: 0, longitude: to });
    expect(epicentrePlot(primary, [primary, other]).points[1]!.eastKm).toBeCloseTo(degrees * 111.2, 6);
  });

  it("keeps a half-extent of at least 13.5 km and puts north up", () => {
    const primary = fixtureReport("usgs", "p", { latitude: 35, longitude: 140 });
    const north = fixtureReport("kma", "n", { latitude: 35.05, longitude: 140 });
    const plot = epicentrePlot(primary, [primary, north]);
    expect(plot.extentKm).toBe(13.5);
    expect(plot.points[1]!.y).toBeCloseTo(120 - (5.56 / 13.5) * 85, 6);
  });
});

describe("the detail's figures", () => {
  it.each([
    [null, "unknown"],
    [0, "shallow"],
    [69.9, "shallow"],
    [70, "intermediate"],
    [299, "intermediate"],
    [300, "deep"],
  ] as const)("depth %s is %s", (depth, expected) => {
    expect(depthClass(depth)).toBe(expected);
  });

  it.each([
    [[5.2, 5.25, 5.333], "5.2 – 5.33"],
    [[5.1, 5.1, null], "5.1"],
    [[6.0, 6.004], "6"],
    [[null, undefined], null],
  ])("range of %j", (values, expected) => {
    expect(rangeText(values)).toBe(expected);
  });

  it("measures the origin spread in whole seconds", () => {
    expect(originSpreadSeconds([fixtureReport("a", "1"), fixtureReport("b", "2", { at: 42.6 }), fixtureReport("c", "3", { at: 3 })])).toBe(43);
    expect(originSpreadSeconds([fixtureReport("a", "1")])).toBe(0);
  });

  it("writes positions with three decimals and the hemisphere", () => {
    expect(positionText(-15.2, -174.25)).toBe("15.200°S · 174.250°W");
    expect(positionText(35.6789, 139.1)).toBe("35.679°N · 139.100°E");
  });

  it.each([
    [{ reportedIntensity: { value: "6.1", scale: "MMI", kind: "estimated" } }, "MMI 6.1 · 估计"],
    [{ reportedIntensity: { value: "4级", scale: "CWA", kind: "observed" } }, "CWA 4级 · 观测"],
    [{ intensity: "5-", intensityScale: "jma" }, "JMA 5-"],
    [{ intensity: "Ⅵ", intensityScale: "china" }, "中国烈度 Ⅵ"],
    [{}, "未提供"],
  ] as const)("intensity of %j", (fields, expected) => {
    expect(reportIntensityText(fixtureReport("x", "1", fields as never))).toBe(expected);
  });

  it("writes the analysis of one and of several reports", () => {
    const [single] = mergedEvents([fixtureReport("cenc", "c1", { magnitude: null, depthKm: null })]);
    expect(analysisSentence(single!)).toMatch(/中国地震台网测定震级 待定，尚未提供震源深度。$/);
    expect(mergeSentence(single!)).toBe("当前目录中只有一份匹配报告，后续收到其他来源的对应报告时会自动归入本事件。");
    const [merged] = mergedEvents([
      fixtureReport("usgs", "u1", { magnitude: 6.1, magnitudeType: "mww", depthKm: 35 }),
      fixtureReport("emsc", "e1", { magnitude: 6.0, latitude: 35.1, at: 3 }),
    ]);
    expect(analysisSentence(merged!)).toMatch(/美国地质调查局测定震级 mww 6\.1，震源深度 35 km，属于浅源地震。$/);
    expect(mergeSentence(merged!)).toMatch(/^已汇合 2 家机构的报告，各机构震中相对主报告最远相差 11\.1 km。/);
  });
});

describe("text on a magnitude colour", () => {
  it.each([
    ["#F8DD31", "#111827"],
    ["#92ED75", "#111827"],
    ["#32E0F3", "#111827"],
    ["#292BE5", "#FFFFFF"],
    ["#6528E9", "#FFFFFF"],
    ["#939CA6", "#111827"],
    ["not a colour", "#FFFFFF"],
  ])("%s takes %s", (background, expected) => {
    expect(textOnColor(background)).toBe(expected);
  });
});
