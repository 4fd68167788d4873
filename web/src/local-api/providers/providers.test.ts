import { describe, expect, it } from "vitest";
import { WeatherProviderError } from "../../weather/weather-provider-error";
import { readHourly } from "./open-meteo";
import { createQWeatherProvider, readAlert } from "./qweather";
import { windDirectionName, wmoCondition } from "./wmo-codes";

describe("WMO codes and wind directions", () => {
  it.each([
    [350, "北风"],
    [22, "北风"],
    [23, "东北风"],
    [180, "南风"],
    [360, "北风"],
  ])("wind from %d° is %s", (degrees, name) => {
    expect(windDirectionName(degrees)).toBe(name);
  });

  it.each([
    [2, false, "多云", "151"],
    [3, false, "阴", "104"],
    [0, false, "晴", "150"],
    [85, false, "阵雪", "457"],
    [2, true, "多云", "101"],
    [42, true, "未知", "999"],
  ])("code %d (day %s) is %s with icon %s", (code, isDay, condition, icon) => {
    expect(wmoCondition(code, isDay)).toEqual({ condition, icon });
  });
});

describe("Open-Meteo hourly answers", () => {
  const now = Date.UTC(2026, 0, 1, 3, 30);
  const hours = [0, 1, 2, 3, 4, 5].map((h) => Date.UTC(2026, 0, 1, h) / 1000);
  const base = {
    time: hours,
    temperature_2m: hours.map(() => 1),
    precipitation_probability: hours.map(() => 0),
    precipitation: hours.map(() => 0),
    wind_speed_10m: hours.map(() => 3),
    weather_code: hours.map(() => 0),
    is_day: hours.map(() => 1),
  };

  it("skips hours already over and keeps the one under way", () => {
    expect(readHourly(base, 2, now).map((item) => item.forecastAt)).toEqual(["2026-01-01T03:00:00Z", "2026-01-01T04:00:00Z"]);
  });

  it("names a short precipitation array", () => {
    expect(() => readHourly({ ...base, precipitation: [0, 0] }, 2, now)).toThrow("Open-Meteo 数据字段无效：hourly.precipitation");
  });

  it("fails for hourly.time when fewer hours remain than asked", () => {
    expect(() => readHourly(base, 24, now)).toThrow("Open-Meteo 数据字段无效：hourly.time");
  });
});

describe("QWeather", () => {
  const answer = (status: number, body: string) => async () => new Response(body, { status });
  const signal = new AbortController().signal;

  it.each([
    [200, '{"code":"402"}', "ENTITLEMENT_REQUIRED", "当前和风套餐不包含此数据", false],
    [401, "{}", "AUTH_REQUIRED", "和风天气身份认证失败", false],
    [200, '{"code":"404"}', "NOT_FOUND", "和风天气未找到该地点", false],
    [429, "{}", "RATE_LIMITED", "和风天气请求配额受限", true],
    [500, "{}", "UPSTREAM_UNAVAILABLE", "和风天气服务暂时不可用", true],
    [200, "not json", "PROTOCOL_INCOMPATIBLE", "无法读取和风天气数据", false],
  ])("status %d body %s is %s", async (status, body, code, message, retryable) => {
    const provider = createQWeatherProvider({ bridge: answer(status, body), now: () => 0 });
    const failure = await provider.getCurrent("geo:116.41,39.9", signal).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(WeatherProviderError);
    expect(failure).toMatchObject({ code, message, retryable });
  });

  it("reads numbers from text and names a field that is not one", async () => {
    const now = { obsTime: "2026-01-01T08:00+08:00", temp: "x" };
    const provider = createQWeatherProvider({ bridge: answer(200, JSON.stringify({ code: "200", now })), now: () => 0 });
    await expect(provider.getCurrent("geo:116.41,39.9", signal)).rejects.toThrow("和风天气字段 now.temp 不是有效数字");
  });

  it("sends the location as longitude,latitude and refuses a bad id", async () => {
    const seen: Array<[string, Record<string, string>]> = [];
    const provider = createQWeatherProvider({
      bridge: async (_provider, path, query) => {
        seen.push([path, query]);
        return new Response('{"code":"200","alerts":[]}');
      },
      now: () => 0,
    });
    await provider.getAlerts("geo:116.41,39.9", signal);
    expect(seen[0]).toEqual(["/weatheralert/v1/current/39.9/116.41", { localTime: "false", lang: "zh" }]);
    await expect(provider.getDaily("nowhere", signal)).rejects.toThrow("无效的地点标识 nowhere");
  });

  it.each([
    ["Severe", "severe"],
    ["Red", "unknown"],
  ])("alert severity %s reads %s", (severity, expected) => {
    const alert = readAlert(
      { id: "a", headline: "h", issuedTime: "2026-01-01T00:00Z", expireTime: "2026-01-02T00:00Z", severity, color: { code: "red" } },
      Date.UTC(2026, 0, 1, 1),
    );
    expect(alert).toMatchObject({ severity: expected, status: "active", color: "red" });
  });

  it("marks cancelled, test and expired alerts", () => {
    const base = { id: "a", headline: "h", issuedTime: "2026-01-01T00:00Z", expireTime: "2026-01-01T02:00Z" };
    const later = Date.UTC(2026, 0, 1, 3);
    expect(readAlert({ ...base, messageType: { code: "cancel" } }, later).status).toBe("cancelled");
    expect(readAlert({ ...base, messageType: { code: "test" } }, later)).toMatchObject({ status: "test", isTest: true });
    expect(readAlert(base, later).status).toBe("expired");
  });
});
