import { describe, expect, it } from "vitest";
import type { HazardNotice } from "@/weather/weather-records";
import type { HourlyForecast, WeatherSection } from "@/weather/weather-records";
import { buildBriefing, type BriefingInput } from "./briefing";

const section = <Data>(data: Data | null): WeatherSection<Data> => ({
  status: data === null ? "unavailable" : "ready",
  data,
  source: null,
  attribution: "",
  updatedAt: null,
  fetchedAt: "2026-06-01T00:00:00Z",
  freshness: null,
  error: null,
});

const hours = (temperatures: number[], rain: number[] = []): HourlyForecast[] =>
  temperatures.map((temperatureC, i) => ({
    forecastAt: new Date(Date.UTC(2026, 5, 1, i)).toISOString(),
    temperatureC,
    precipitationProbabilityPct: rain[i] ?? 0,
    precipitationMm: 0,
    condition: "晴",
    weatherCode: "100",
    windSpeedKph: 5,
  }));

const notice = (id: string): HazardNotice => ({ id, hazard: "weather", title: "暴雨蓝色预警", region: "北京", severity: "minor", issuedAt: "", expiresAt: null, isTest: false });

function input(overrides: Partial<BriefingInput> = {}): BriefingInput {
  return {
    generatedAt: new Date(2026, 5, 1, 9, 5).getTime(),
    placeName: "北京市",
    currentWeather: section({ observedAt: "", temperatureC: 21.4, apparentTemperatureC: 20, condition: "多云", weatherCode: "101", humidityPct: 50, precipitationMm: 0, pressureHpa: 1010, visibilityKm: 10, windDirectionDeg: 0, windDirection: "北风", windSpeedKph: 5 }),
    hourlyForecast: section(hours([20, 21, 22, 23])),
    dailyForecast: section([]),
    weatherWarnings: [],
    oceanWarnings: [],
    earthquakeWarning: null,
    recentEarthquakes: [],
    station: null,
    sectionStatus: {},
    ...overrides,
  };
}

const block = (summary: string, heading: string) => summary.split(`${heading}\n`)[1]!.split("\n\n")[0]!;

describe("the local briefing", () => {
  it.each([
    ["nothing stands out", {}, "• 当前已知信息中没有突出风险信号。", "• 按常规安排活动，并在天气变化时刷新数据。"],
    [
      "an active warning with unknown intensity",
      { earthquakeWarning: { place: "石川县能登地方", intensity: null } },
      "• 存在地震预警：石川县能登地方，预估最大烈度 待定",
      "• 留意官方地震预警与现场避险指令，远离可能坠落的物品。",
    ],
    [
      "weather and ocean warnings counted together",
      { weatherWarnings: [notice("a")], oceanWarnings: [{ ...notice("b"), hazard: "ocean" as const }] },
      "• 当前共有 2 条天气或海洋提示。",
      "• 出行前再次核对预警范围、有效时间与当地官方通知。",
    ],
    [
      "rain at 50 % and a range of 8 °C",
      { hourlyForecast: section(hours([12, 16, 20], [10, 50, 30])) },
      `• ${new Date(Date.UTC(2026, 5, 1, 1)).getHours().toString().padStart(2, "0")}:00 附近降水概率最高约 50%。`,
      "• 随身带伞，并为通勤和户外活动预留机动时间。\n• 昼夜温差较大，建议分层穿着。",
    ],
    [
      "a configured station that is offline",
      { station: { state: "offline" as const, name: "AnyShake Explorer", configured: true } },
      "• 本地观测台站当前未稳定在线，相关数据可能不完整。",
      "• 不要仅依赖本地台站判断风险，结合官方观测信息。",
    ],
  ])("%s", (_name, overrides, priorities, actions) => {
    const { summary } = buildBriefing(input(overrides));
    expect(block(summary, "【需要优先关注】")).toBe(priorities);
    expect(block(summary, "【建议】")).toBe(actions);
    expect(summary.endsWith("信息整理于 2026-06-01 09:05。灾害信息请以当地官方发布与现场指令为准。")).toBe(true);
  });

  it("describes a station that is not set up as missing, not as offline", () => {
    const { summary } = buildBriefing(input({ station: { state: "offline" as const, name: "AnyShake Explorer", configured: false } }));
    expect(block(summary, "【当前概况】")).toContain("• 未配置本地台站。");
    expect(summary).not.toContain("AnyShake Explorer");
  });

  it("looks only at the first 24 hours and writes the context's members in order", () => {
    const temperatures = [...Array.from({ length: 24 }, () => 10), 40];
    const { summary, context } = buildBriefing(input({ hourlyForecast: section(hours(temperatures, [...Array.from({ length: 24 }, () => 0), 90])) }));
    expect(block(summary, "【未来 24 小时】")).toBe("• 气温 10°～10°。\n• 降水概率最高时段：未来 24 小时，约 0%。");
    expect(Object.keys(JSON.parse(context) as object).join(",")).toBe(
      "generatedAt,weather,hourlyForecast,dailyForecast,weatherAndOceanWarnings,activeEarthquakeWarning,recentEarthquakes,station,dataSectionStatus",
    );
    expect((JSON.parse(context) as { hourlyForecast: unknown[] }).hourlyForecast.length).toBe(24);
  });
});
