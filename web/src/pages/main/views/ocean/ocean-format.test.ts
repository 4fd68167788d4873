import { describe, expect, it } from "vitest";
import { translateText } from "@/i18n/text-tables";
import { emptyMonitorState } from "@/tsunami/tsunami-monitor";
import type { MonitorArea, MonitorBulletin } from "@/tsunami/tsunami-types";
import { arrivalText, backfillNoticeKey, columnColour, columnHeight, groupAreas, markerHeight, panelTitle, readHeight, shownAreas } from "./ocean-format";

const t = translateText;

function area(overrides: Partial<MonitorArea>): MonitorArea {
  return { name: "A", code: "", grade: "Watch", height: null, heightMeters: null, arrivalTime: null, condition: null, immediate: false, ...overrides };
}

function bulletin(overrides: Partial<MonitorBulletin> = {}): MonitorBulletin {
  return {
    id: "dmdata:1",
    source: "dmdata",
    issuedAt: "2026-07-15T03:00:00Z",
    receivedAt: "2026-07-15T03:00:01Z",
    publishedAt: null,
    validUntil: "2026-07-15T05:00:00Z",
    eventIds: [],
    cancelled: false,
    noTsunami: false,
    withdrawn: false,
    areas: [area({ grade: "Warning", name: "北海道太平洋沿岸東部" })],
    ...overrides,
  };
}

describe("ocean page texts", () => {
  it.each([
    ["0.2未満 m", "低于 0.2 米", "≤0.2m"],
    ["0.5未満", "低于 0.5 米", "<0.5m"],
    ["3 m", "3 米", "3m"],
    ["１０ｍ超", "超过 10 米", ">10m"],
    [">=1", "1 米及以上", "≥1m"],
    ["≤1", "1 米及以下", "≤1m"],
    ["<=2", "2 米及以下", "≤2m"],
    ["1以上", "1 米及以上", "≥1m"],
    ["巨大", "巨大", "巨大"],
    ["高い", "高", "高"],
    ["高さ不明", "高度未知", "?"],
    ["NaN m", "高度未知", "?"],
    ["", "高度未知", "?"],
    ["<1以上", "<1以上", "<1以上"],
    ["若干の海面変動", "若干の海面変動", "若干の海面変動"],
  ])("reads the height %s as %s (%s)", (raw, text, badge) => {
    const reading = readHeight(raw, t);
    expect([reading.text, reading.badge]).toEqual([text, badge]);
  });

  it.each([
    ["a condition", area({ condition: "第1波の到達を確認" }), null, "已确认第一波到达"],
    ["a newer arrival", area({ condition: "津波到達中と推測" }), { condition: "ただちに津波来襲と予測" }, "预计海啸立即到达"],
    ["an unknown condition", area({ condition: "その他" }), null, "その他"],
    ["immediacy", area({ immediate: true }), null, "预计海啸立即到达"],
    ["a time to come", area({ arrivalTime: "2026-07-15T04:00:00Z" }), null, "预计到达 T"],
    ["a time passed", area({ arrivalTime: "2026-07-15T02:00:00Z" }), null, "预计到达 T · 已到预计时间，实际到达情况待确认"],
    ["nothing", area({}), null, "到达时间未知"],
  ])("reads the arrival from %s", (_name, value, arrival, text) => {
    const wave = arrival ? { time: null, height: "", meters: null, status: "", initial: "", rising: false, over: false, revise: "", ...arrival } : null;
    expect(arrivalText(value, wave, Date.parse("2026-07-15T03:00:00Z"), t, () => "T")).toBe(text);
  });

  it("sizes a 2.5 m column at zoom 5.3 with 2.5 m the largest to 80 px", () => {
    expect(columnHeight(2.5, 2.5, 5.3)).toBeCloseTo(80, 6);
    expect(markerHeight(2.5, 2.5, 5.3)).toBeCloseTo(88, 6);
    expect(columnHeight(0.1, 10, 0)).toBeCloseTo(0.1 * 14.8 * 0.18, 6);
    expect(markerHeight(0.1, 10, 0)).toBe(30);
    expect([columnHeight(null, 1, 5), columnHeight(-1, 1, 5)]).toEqual([0, 0]);
    expect(columnHeight(1, 1, 20)).toBeCloseTo(32 * 1.3, 6);
  });

  it.each([
    [null, "#94a3b8"],
    [0.1, "#55baf1"],
    [1, "#f2df28"],
    [3, "#ff4038"],
    [3.1, "#cf35f4"],
  ])("colours a %s m column %s", (meters, colour) => {
    expect(columnColour(meters)).toBe(colour);
  });

  it("switches to the expired title and shows no areas once the bulletin's validity passes", () => {
    const state = { ...emptyMonitorState(), bulletin: bulletin(), loading: false, historyOk: true };
    const before = Date.parse("2026-07-15T04:59:59Z");
    const after = Date.parse("2026-07-15T05:00:00Z");
    expect(shownAreas(state, true, before)).toHaveLength(1);
    expect(translateText(panelTitle(state, shownAreas(state, true, before), before).key)).toBe("海啸警报");
    expect(shownAreas(state, true, after)).toEqual([]);
    expect(translateText(panelTitle(state, [], after).key)).toBe("当前暂无生效中的海啸预警");
    expect(translateText(panelTitle({ ...state, error: "x" }, [], after).key)).toBe("暂时无法确认预警状态");
    expect(shownAreas({ ...state, relayUnconfirmed: true }, true, before)).toEqual([]);
    expect(shownAreas(state, false, before)).toEqual([]);
  });

  it("groups areas by grade, then by the largest height", () => {
    const groups = groupAreas([
      area({ name: "a", grade: "Watch", height: "1 m", heightMeters: 1 }),
      area({ name: "b", grade: "Warning", height: "3 m", heightMeters: 3 }),
      area({ name: "c", grade: "Watch", height: "高い", heightMeters: null }),
      area({ name: "d", grade: "Watch", height: "1 m", heightMeters: 1 }),
    ]);
    expect(groups.map((group) => `${group.grade}:${group.areas.map((a) => a.name).join("")}`)).toEqual([
      "Warning:b",
      "Watch:ad",
      "Watch:c",
    ]);
  });
});

describe("the coast file", () => {
  it("holds the 66 coded segments as MultiLineStrings, in code order", async () => {
    const { readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const text = readFileSync(join(process.cwd(), "public", "map-data", "japan-tsunami-coasts.json"), "utf8");
    const file = JSON.parse(text) as { features: Array<{ properties: { code: string; name: string }; geometry: { type: string } }> };
    expect(file.features).toHaveLength(66);
    expect(new Set(file.features.map((feature) => feature.geometry.type))).toEqual(new Set(["MultiLineString"]));
    expect(file.features.find((feature) => feature.properties.code === "100")?.properties.name).toBe("北海道太平洋沿岸東部");
    expect(file.features.some((feature) => feature.properties.code === "0")).toBe(false);
    expect(text).not.toMatch(/\d\.\d{6}/);
  });
});

describe("the DMDATA backfill notice", () => {
  it.each([
    [false, true, "http_403", "DMDATA 补报需要 telegram.list 和 telegram.data 及相应分类权限。"],
    [false, true, "http_500", "DMDATA 海啸报文暂未补齐。"],
    [false, true, "invalid_response", "DMDATA 海啸报文暂未补齐。"],
    [false, true, null, null],
    [false, false, "http_403", null],
    [true, true, "http_403", null],
  ] as const)("sandbox %s, connected %s, error %s: %s", (sandbox, connected, error, text) => {
    const key = backfillNoticeKey(sandbox, connected, error);
    expect(key === null ? null : t(key)).toBe(text);
  });
});
