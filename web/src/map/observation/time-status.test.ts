import { describe, expect, it } from "vitest";
import { liveStatusDetails, liveTimeStatus, presentationTime, timeStatusLabel, timeStatusTooltip, type LiveStatusInput } from "./time-status";

const healthy: LiveStatusInput = { desktop: true, stationSourceCount: 2, hubLines: [], sourceErrors: [], stationLines: [], ready: true, mapError: null };

describe("the observation map's time status", () => {
  it.each([
    ["everything live", {}, "live", ""],
    ["no station source on the desktop", { stationSourceCount: 0 }, "interrupted", "未启用台站数据源"],
    ["no station source in Web Preview", { desktop: false, stationSourceCount: 0 }, "live", ""],
    ["not ready yet", { ready: false }, "interrupted", "地图正在初始化"],
    [
      "in order: global stations, hub, sources off, source errors, stations, start-up, map error, own station",
      {
        globalStationLine: "IRIS · 已发送订阅请求 3/5",
        hubLines: ["EEW · 可用的预警线路均已断开"],
        stationSourceCount: 0,
        sourceErrors: ["tile 404"],
        stationLines: ["TREM · 数据已过期"],
        ready: false,
        mapError: "map failed",
        ownStationIssue: true,
      },
      "interrupted",
      "IRIS · 已发送订阅请求 3/5；EEW · 可用的预警线路均已断开；未启用台站数据源；tile 404；TREM · 数据已过期；地图正在初始化；map failed；本地观测台站当前未稳定在线，相关数据可能不完整。",
    ],
  ] as const)("%s", (_name, patch, status, tooltip) => {
    const details = liveStatusDetails({ ...healthy, ...patch });
    expect(liveTimeStatus(details)).toBe(status);
    expect(timeStatusTooltip(details)).toBe(tooltip);
  });

  it("joins distinct details without addresses, each cut to 90 characters", () => {
    const long = "台".repeat(95);
    expect(timeStatusTooltip(["NIED · 正在连接", "NIED · 正在连接", "tiles from https://example.invalid/a/b failed", long, "  "])).toBe(
      `NIED · 正在连接；tiles from failed；${"台".repeat(90)}`,
    );
  });

  it("labels each status, a given label first", () => {
    expect(["live", "interrupted", "simulation", "replay", "pseudo-live"].map((s) => timeStatusLabel(s as never))).toEqual([
      "台站数据更新正常", "台站数据更新受阻", "模拟模式", "回放模式", "伪实时 · 汶川重现",
    ]);
    expect(timeStatusLabel("replay", { replay: "熊本回放" })).toBe("熊本回放");
  });

  it("writes the time with two-digit fields on a 24-hour clock", () => {
    const at = new Date(2026, 0, 5, 7, 8, 9).getTime();
    expect(presentationTime(at, "zh-CN")).toBe("2026/01/05 07:08:09");
  });
});
