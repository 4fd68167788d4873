import { describe, expect, it } from "vitest";
import {
  axisMaximum,
  checkSeries,
  DEFAULT_RAINFALL,
  downpourSpans,
  hostSeries,
  presence,
  rainGain,
  strength,
} from "./mistloom-series";

const dry = () => Array.from({ length: 25 }, () => 0);
const weather = () => Array.from({ length: 25 }, () => ({ time: "--:--", precipitationMm: null, temperatureC: null, condition: null }));

describe("rain lens derived values", () => {
  it.each([
    [0, 12.8],
    [1.5, 2],
    [12.8, 12.8],
    [13, 20],
    [4, 10],
    [0.3, 0.5],
    [120, 200],
  ])("peak %d gives axis maximum %d", (peak, maximum) => {
    expect(axisMaximum(peak)).toBe(maximum);
  });

  it("gives a light peak the strength of a heavier one and a dry series none", () => {
    expect(strength(1.5)).toBeCloseTo(strength(2), 12);
    expect(strength(0)).toBe(0);
    expect(strength(10)).toBeCloseTo(1, 12);
  });

  it.each([
    ["one 10 mm/h hour", { 8: 10 }, [[7.5, 8.75]]],
    ["7 mm/h at 24:00 alone", { 24: 7 }, []],
    ["downpours around a 5 mm/h hour join", { 8: 10, 9: 5, 10: 10 }, [[7.5, 10.75]]],
    ["downpours two hours apart stay apart", { 8: 10, 10: 10 }, [[7.5, 8.75], [9.5, 10.75]]],
    ["a dry series", {}, []],
    ["a downpour reaching 24:00", { 23: 10, 24: 10 }, [[22.5, 24]]],
  ] as const)("%s", (_name, hours, spans) => {
    const values = dry();
    for (const [hour, value] of Object.entries(hours)) values[Number(hour)] = value;
    expect(downpourSpans(values)).toEqual(spans);
  });

  it("fades rain in and out around dry hours", () => {
    const values = dry();
    values[5] = 4;
    expect(presence(values, 3.5)).toBe(0);
    expect(presence(values, 5)).toBe(1);
    expect(presence(values, 4.2)).toBeGreaterThan(0);
    expect(presence(values, 4.2)).toBeLessThan(1);
  });

  it.each([
    ["the default series", DEFAULT_RAINFALL, 1.8],
    ["a dry series", dry(), 0],
  ])("sound gain of %s", (_name, values, gain) => {
    expect(rainGain(values)).toBeCloseTo(gain, 12);
  });
});

describe("rain lens series", () => {
  it.each([
    ["24 values", { rainfall: dry().slice(1), weather: weather() }],
    ["a negative value", { rainfall: [...dry().slice(1), -1], weather: weather() }],
    ["a non-finite value", { rainfall: [...dry().slice(1), Number.NaN], weather: weather() }],
    ["24 weather entries", { rainfall: dry(), weather: weather().slice(1) }],
    ["nothing", null],
  ])("refuses %s", (_name, value) => {
    expect(() => checkSeries(value)).toThrow(new TypeError("Invalid Mistloom weather series"));
  });

  it("normalises weather entries of other types", () => {
    const entries = weather() as unknown[];
    entries[0] = "x";
    entries[1] = { time: "7:00", precipitationMm: "3", temperatureC: 12.5, condition: 4 };
    const series = checkSeries({ rainfall: dry(), weather: entries });
    expect(series.weather[0]).toEqual({ time: "--:--", precipitationMm: null, temperatureC: null, condition: null });
    expect(series.weather[1]).toEqual({ time: "--:--", precipitationMm: null, temperatureC: 12.5, condition: null });
  });

  it("pads 10 hourly items to 25 with copies of the tenth, in the place's time zone", () => {
    const items = Array.from({ length: 10 }, (_, i) => ({
      forecastAt: new Date(Date.UTC(2026, 11, 15, i)).toISOString(),
      precipitationMm: i === 9 ? 2.5 : i === 3 ? -1 : i,
      temperatureC: 10 + i,
      condition: i === 2 ? " " : "rain",
    }));
    const series = hostSeries(items, "Asia/Shanghai", (code) => `<${code}>`);
    expect(series.weather).toHaveLength(25);
    expect(series.rainfall).toHaveLength(25);
    expect(series.weather[0]).toEqual({ time: "08:00", precipitationMm: 0, temperatureC: 10, condition: "<rain>" });
    expect(series.weather[2]!.condition).toBeNull();
    expect(series.rainfall[3]).toBe(0);
    expect(series.weather.slice(9).every((entry) => JSON.stringify(entry) === JSON.stringify(series.weather[9]))).toBe(true);
    expect(series.weather[24]).toEqual({ time: "17:00", precipitationMm: 2.5, temperatureC: 19, condition: "<rain>" });
    expect(hostSeries([], undefined, String).weather[0]).toEqual({ time: "--:--", precipitationMm: null, temperatureC: null, condition: null });
    expect(hostSeries([{ forecastAt: "bad", precipitationMm: null, temperatureC: null, condition: null }], "Nowhere/Zone", String).rainfall[0]).toBe(0);
  });
});
