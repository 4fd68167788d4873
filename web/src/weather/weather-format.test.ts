import { describe, expect, it } from "vitest";
import { chinaWindForce, formatPressure, formatRainfall, formatTemperature, formatWindSpeed, labelIndices, rainfallScaleMax, rangeBar, temperatureColour, timeOfDay, weatherScene } from "./weather-format";

describe("weather page rules", () => {
  it.each([
    [0.5, 0.7],
    [15.6, 20],
    [30, 39],
    [0, 1],
    [0.1, 0.2],
  ])("a rainfall peak of %d scales the chart to %d", (peak, max) => {
    expect(rainfallScaleMax(peak)).toBe(max);
  });

  it.each([
    [10, "kilometres-per-hour", "10 km/h"],
    [10, "china-wind-scale", "2级"],
    [100, "china-wind-scale", "10级"],
    [0, "china-wind-scale", "0级"],
    [36, "metres-per-second", "10.0 m/s"],
    [18.52, "knots", "10.0 节"],
  ] as const)("wind %d km/h in %s reads %s", (kph, unit, text) => {
    expect(formatWindSpeed(kph, unit)).toBe(text);
  });

  it("counts the China wind force thresholds reached", () => {
    expect(chinaWindForce(1.6 * 3.6)).toBe(2);
    expect(chinaWindForce(56.1 * 3.6)).toBe(17);
  });

  it("formats temperatures, pressures and rainfall", () => {
    expect(formatTemperature(20, "fahrenheit")).toBe("68°");
    expect(formatTemperature(-0.4, "celsius")).toBe("0°");
    expect(formatPressure(1013.4, "kilopascal")).toBe("101.3 kPa");
    expect(formatRainfall(1.25)).toBe("1.3");
    expect(formatRainfall(0.5)).toBe("0.5");
    expect(formatRainfall(0.25)).toBe("0.25");
  });

  it.each([
    ["雷阵雨", "302", "storm"],
    ["小雨", "305", "rain"],
    ["阵雪", "407", "snow"],
    ["霾", "502", "fog"],
    ["晴", "100", "clear"],
    ["多云", "101", "cloudy"],
  ] as const)("%s (%s) is the %s scene", (condition, code, scene) => {
    expect(weatherScene(condition, code)).toBe(scene);
  });

  it("reads the time of day at the place", () => {
    const noonShanghai = Date.UTC(2026, 0, 1, 4);
    expect(timeOfDay("101", noonShanghai, "Asia/Shanghai")).toBe("day");
    expect(timeOfDay("151", noonShanghai, "Asia/Shanghai")).toBe("night");
    expect(timeOfDay("101", noonShanghai, "America/New_York")).toBe("night");
  });

  it("spreads labels and bars", () => {
    expect(labelIndices(24)).toEqual([0, 4, 8, 12, 15, 19, 23]);
    expect(rangeBar(5, 5, 5, 5)).toEqual({ start: 0, end: 0 });
    expect(rangeBar(0, 10, -10, 30)).toEqual({ start: 0.25, end: 0.5 });
    expect(temperatureColour(-50)).toBe("rgb(24, 55, 165)");
    expect(temperatureColour(17.5)).toBe("rgb(158, 188, 137)");
  });
});
