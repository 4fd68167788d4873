import { describe, expect, it } from "vitest";
import type { HomeEarthquake } from "@/stores/dashboard-providers";
import {
  chineseLunarDate,
  formatTemperature,
  greetingKey,
  historyBadge,
  longTermGroupOrder,
  lunarDayName,
  magnitudeText,
  rangeBar,
  sourceText,
  temperatureColor,
  togglePinnedGroup,
} from "./home-format";

describe("the home page's rules", () => {
  it.each([
    [0, "clock.late"],
    [4, "clock.late"],
    [5, "clock.morning"],
    [10, "clock.morning"],
    [11, "clock.noon"],
    [13, "clock.noon"],
    [14, "clock.afternoon"],
    [17, "clock.afternoon"],
    [18, "clock.evening"],
    [23, "clock.evening"],
  ])("greets hour %i with %s", (hour, key) => expect(greetingKey(hour)).toBe(key));

  it.each([
    [2025, 7, 25, "闰六月初一"],
    [2026, 1, 19, "腊月初一"],
    [2026, 2, 17, "正月初一"],
    [2025, 12, 20, "冬月初一"],
    [2026, 3, 8, "正月二十"],
  ])("names %i-%i-%i in the lunar calendar as %s", (year, month, day, text) => expect(chineseLunarDate(year, month, day)).toBe(text));

  it.each([
    [1, "初一"],
    [10, "初十"],
    [11, "十一"],
    [19, "十九"],
    [20, "二十"],
    [21, "廿一"],
    [29, "廿九"],
    [30, "三十"],
  ])("names lunar day %i %s", (day, text) => expect(lunarDayName(day)).toBe(text));

  it.each([
    [-40, "rgb(24, 55, 165)"],
    [-35, "rgb(24, 55, 165)"],
    [-20, "rgb(34, 105, 211)"],
    [2.5, "rgb(73, 176, 218)"],
    [40, "rgb(190, 43, 55)"],
    [55, "rgb(190, 43, 55)"],
  ])("colours %f °C %s", (celsius, colour) => expect(temperatureColor(celsius)).toBe(colour));

  it.each([
    [21.6, "celsius", "22°"],
    [-0.4, "celsius", "0°"],
    [100, "fahrenheit", "212°"],
    [-40, "fahrenheit", "-40°"],
    [null, "celsius", "--"],
    [Number.NaN, "fahrenheit", "--"],
  ] as const)("writes %s in %s as %s", (value, unit, text) => expect(formatTemperature(value, unit)).toBe(text));

  it("spans equal days over one degree", () => {
    expect(rangeBar(5, 5, 5, 5)).toMatchObject({ start: 0, width: 0 });
    expect(rangeBar(0, 10, -10, 10)).toMatchObject({ start: 0.5, width: 0.5 });
  });

  it.each([
    { pinned: [], ocean: 2, weather: 0, order: ["ocean", "weather"] },
    { pinned: [], ocean: 0, weather: 3, order: ["weather", "ocean"] },
    { pinned: ["weather"], ocean: 2, weather: 0, order: ["weather", "ocean"] },
    { pinned: ["ocean", "weather"], ocean: 0, weather: 1, order: ["ocean", "weather"] },
    { pinned: [], ocean: 0, weather: 0, order: ["ocean", "weather"] },
  ] as const)("orders pinned $pinned with $ocean/$weather notices as $order", ({ pinned, ocean, weather, order }) => {
    expect(longTermGroupOrder(pinned, { ocean, weather })).toEqual(order);
  });

  it("pins the newest group first and unpins it", () => {
    expect(togglePinnedGroup(["ocean"], "weather")).toEqual(["weather", "ocean"]);
    expect(togglePinnedGroup(["weather", "ocean"], "weather")).toEqual(["ocean"]);
  });
});

describe("the earthquake history's badge", () => {
  const texts = {
    estimatedMax: "预估最大",
    unknown: "最大烈度／震度未知",
    note: (scale: string, value: string, extrapolated: boolean) => `（震中模型估算，${scale} 连续值 ${value}${extrapolated ? "，模型外推" : ""}）`,
  };
  const event = (extra: Partial<HomeEarthquake>): HomeEarthquake => ({
    id: "e1",
    epicenter: "石川县能登地方",
    originTime: null,
    originTimeIso: "2026-01-01T07:10:00Z",
    magnitude: null,
    depthKm: null,
    depthCondition: null,
    intensity: null,
    intensityScale: null,
    latitude: null,
    longitude: null,
    ...extra,
  });

  it("without magnitude or intensity shows M-.- and the grey unknown badge", () => {
    const badge = historyBadge(event({}), "jma", texts);
    expect([magnitudeText(null), badge.record, badge.description]).toEqual(["M-.-", null, "最大烈度／震度未知"]);
  });

  it("takes the reported maximum, else the first report that has one", () => {
    expect(historyBadge(event({ intensity: "5+", intensityScale: "jma" }), "jma", texts).record?.value).toBe("5+");
    const reports = [
      { source: "cenc", intensity: null, intensityScale: null },
      { source: "jma", intensity: "4", intensityScale: "jma" as const },
    ];
    expect(historyBadge(event({ reports }), "jma", texts)).toMatchObject({ estimated: false, record: { value: "4" } });
    expect(historyBadge(event({ intensity: "3", intensityScale: "cwa" }), "jma", texts).record?.approximate).toBe(true);
  });

  it("estimates at the epicentre from magnitude and depth and says so", () => {
    const badge = historyBadge(event({ magnitude: 6.5, depthKm: 10, latitude: 37.5, longitude: 137.2 }), "jma", texts);
    expect(badge.estimated).toBe(true);
    expect(badge.description).toMatch(/^预估最大JMA \S+（震中模型估算，JMA 连续值 \d+\.\d\d）$/);
  });

  it("counts several sources", () => {
    expect(sourceText(event({ sourceLabels: ["JMA", "CENC", "USGS"] }), " 个来源")).toBe("3 个来源");
    expect(sourceText(event({ sourceLabels: ["JMA"] }), " 个来源")).toBe("JMA");
    expect(magnitudeText(6.54)).toBe("M6.5");
  });
});
