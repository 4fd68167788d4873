import { afterEach, describe, expect, it } from "vitest";
import { loadLocale, resetTextTables } from "@/i18n/text-tables";
import { homePreviewSample } from "./home-preview-sample";

const T = Date.parse("2026-07-01T04:00:00Z");

describe("the home preview sample", () => {
  it.each([
    ["populated", ["ready", "ready", "ready", "ready", "ready", "ready"], 8, "online"],
    ["empty", ["ready", "ready", "ready", "empty", "empty", "empty"], 0, "offline"],
    ["unavailable", ["unavailable", "unavailable", "unavailable", "unavailable", "unavailable", "unavailable"], 0, "offline"],
  ] as const)("%s", (kind, statuses, quakes, state) => {
    const sample = homePreviewSample(kind, T);
    const { currentWeather, dailyForecast, hourlyForecast, weatherWarnings } = sample.weather;
    expect([currentWeather, dailyForecast, hourlyForecast, weatherWarnings, sample.oceanWarnings, sample.earthquakes].map((section) => section.status)).toEqual(statuses);
    expect(sample.earthquakes.data?.length ?? 0).toBe(quakes);
    expect(sample.sensor.state).toBe(state);
    if (kind === "unavailable") expect(currentWeather.error?.message).toBe("数据源暂不可用");
    else expect([currentWeather.source?.name, currentWeather.source?.kind, sample.weather.profile.displayName]).toEqual(["开发者预览", "demo", "开发者预览"]);
  });

  it("builds the populated events and forecasts from the time given", () => {
    const sample = homePreviewSample("populated", T);
    expect(sample.earthquakes.data!.map((event) => [event.magnitude, event.depthKm, event.originTimeIso])).toEqual(
      Array.from({ length: 8 }, (_, i) => [Math.round((4.8 - i / 10) * 10) / 10, i === 2 ? null : 20 + 5 * i, new Date(T - i * 3_600_000).toISOString()]),
    );
    expect(sample.weather.dailyForecast.data!.map((day) => [day.temperatureMaxC, day.temperatureMinC, day.weatherCodeDay])).toEqual([
      [27, 18, "101"],
      [26, 19, "100"],
      [25, 20, "101"],
      [24, 21, "100"],
    ]);
    expect(sample.weather.hourlyForecast.data!.map((hour) => [hour.temperatureC, hour.precipitationProbabilityPct])).toEqual([
      [24, 0],
      [23, 5],
      [22, 10],
      [21, 15],
      [20, 20],
      [19, 25],
    ]);
    expect([sample.oceanWarnings.data![0]!.title, sample.weather.weatherWarnings.data![0]!.title, sample.oceanWarnings.data![0]!.isTest]).toEqual([
      "海啸预警（测试）",
      "暴雨黄色预警（测试）",
      true,
    ]);
  });

  describe("in the page's language", () => {
    afterEach(() => resetTextTables());
    it.each([
      ["zh-TW", ["開發者預覽", "測試區域 · 非真實事件", "海嘯預警（測試）", "暴雨黃色預警（測試）", "預覽測站"]],
      ["en", ["Developer preview", "Test area · not a real event", "Tsunami warning (test)", "Rainstorm yellow warning (test)", "Preview station"]],
    ] as const)("%s", async (locale, texts) => {
      await loadLocale(locale);
      const sample = homePreviewSample("populated", T);
      const quake = sample.earthquakes.data![0]!;
      expect([sample.weather.currentWeather.source?.name, quake.epicenter, sample.oceanWarnings.data![0]!.title, sample.weather.weatherWarnings.data![0]!.title, sample.sensor.name]).toEqual(texts);
      expect([quake.sourceLabels, sample.weather.location.name, sample.sensor.location]).toEqual([[texts[0]], texts[1], texts[1]]);
    });
  });
});
