import { describe, expect, it } from "vitest";
import { deviceClass, readoutValue, tickLabel } from "./lens-format";
import { clampTuning, defaultQuality, loadStoredSettings, themePalette } from "./lens-settings";
import { pageLanguage } from "./lens-texts";

const storage = (entries: Record<string, string>) => ({ getItem: (key: string) => entries[key] ?? null });

describe("rain lens budgets and stored values", () => {
  it("has one budget for coarse pointers and one for the rest", () => {
    expect(JSON.stringify(defaultQuality(true))).toBe(
      '{"chains":2000,"ambientChains":800,"downpourChains":1400,"waterfallFilaments":1900,"waterGlints":0,"impactPearls":3100,"impactEventsPerSecond":160,"rippleEventsPerSecond":28,"maxRipples":22}',
    );
    expect(JSON.stringify(defaultQuality(false))).toBe(
      '{"chains":2000,"ambientChains":800,"downpourChains":1400,"waterfallFilaments":1900,"waterGlints":0,"impactPearls":7600,"impactEventsPerSecond":520,"rippleEventsPerSecond":60,"maxRipples":42}',
    );
  });

  const stored = storage({
    "ml-quality": '{"chains":120.6,"maxRipples":-3,"ambientChains":"9","waterGlints":1e400,"unknown":5}',
    "ml-features": '{"showMist":false,"showAxes":"no"}',
    "ml-tuning": '{"camera.desktop.target.y":3.45,"ripple.damping":2,"mist.color":"#ABCDEF","mist.opacity":"x","other.key":1}',
    "ml-global-theme-v1": "#336699",
  });

  it("reads stored values in developer mode only, ignoring what does not parse", () => {
    expect(loadStoredSettings(false, false, stored)).toEqual(loadStoredSettings(true, false, storage({})));
    const settings = loadStoredSettings(true, false, stored);
    expect(settings.quality.chains).toBe(121);
    expect(settings.quality.maxRipples).toBe(0);
    expect(settings.quality.ambientChains).toBe(800);
    expect(settings.features.showMist).toBe(false);
    expect(settings.features.showAxes).toBe(true);
    expect(settings.tuning["ripple.damping"]).toBe(0.99999);
    expect(settings.tuning["mist.color"]).toBe("#abcdef");
    expect(settings.tuning["mist.opacity"]).toBe(0.28);
    expect(settings.tuning["other.key"]).toBeUndefined();
    // The camera keeps its offset to the moved target.
    expect(settings.tuning["camera.desktop.position.y"]).toBeCloseTo(4.6, 12);
    expect(settings.theme).toBe("#336699");
  });

  it("survives unreadable records", () => {
    const settings = loadStoredSettings(true, true, storage({ "ml-quality": "{", "ml-features": "[]", "ml-global-theme-v1": "red" }));
    expect(settings.quality).toEqual(defaultQuality(true));
    expect(settings.theme).toBe("#000000");
  });

  it.each([
    ["camera.tablet.fov", 400, 179],
    ["camera.mobile.fov", 0, 1],
    ["orbit.damping", -1, 0],
    ["orbit.minPolarDeg", 0, 0.1],
    ["orbit.maxDistance", 0, 0.01],
    ["mist.height", 0, 0.001],
    ["pearls.maxSize", -2, 0],
    ["water.bottomFeather", -1, 0],
    ["readout.offsetX", -40, -40],
  ])("holds %s = %d to %d", (key, value, held) => {
    expect(clampTuning(key, value)).toBe(held);
  });
});

describe("rain lens palette", () => {
  it("derives every colour from the base, with the contrast colour from its luminance", () => {
    expect(themePalette("#000000").textStrong).toBe("#f2f2f2");
    const light = themePalette("#ffffff");
    expect(light.accent).toBe("#707070");
    expect(light.panel).toBe("#4d4d4d");
    const dark = themePalette("#204060");
    expect(dark.backgroundMiddle).toBe("#204060");
    expect(dark.accent).toBe("#9dabb9");
    expect(dark.mist).toBe("#aab6c3");
  });
});

describe("rain lens screen rules", () => {
  it.each([
    [700, 400, "mobile"],
    [1000, 600, "tablet"],
    [1440, 960, "tablet"],
    [1720, 1000, "desktop"],
    [960, 600, "tablet"],
  ])("%d×%d is %s", (width, height, device) => {
    expect(deviceClass(width, height)).toBe(device);
  });

  it.each([
    [0, "0"],
    [6.4, "6.4"],
    [12.8, "12.8"],
    [0.1 + 0.2, "0.3"],
    [2500, "2,500"],
    [1234.56, "1,234.6"],
    [2_000_000, "2.0e+6"],
  ])("tick %d reads %s", (value, text) => {
    expect(tickLabel(value)).toBe(text);
  });

  it.each([
    [0, 0, "0.0"],
    [3.25, 3.25, "3.3"],
    [0.123456, 0.1, "0.123"],
    [5, null, "--"],
  ] as const)("readout of %d (precipitation %s) reads %s", (value, precipitation, text) => {
    expect(readoutValue(value, precipitation)).toBe(text);
  });
});

describe("rain lens language", () => {
  const source = { search: "", userAgent: "Mozilla/5.0", referrer: "", languages: ["zh-CN"] };
  it.each([
    ["the lang query", { search: "?lang=ja" }, "ja"],
    ["a lang of fr", { search: "?lang=fr" }, "zh-CN"],
    ["zh-HK", { search: "?lang=zh-HK" }, "zh-TW"],
    ["the X app", { userAgent: "Mozilla/5.0 (iPhone) Twitter for iPhone/10.0" }, "en"],
    ["a link on the service", { referrer: "https://t.co/abc" }, "en"],
    ["the lang query over the X app", { search: "?lang=zh-CN", userAgent: "TwitterAndroid" }, "zh-CN"],
    ["the browser's first language", { languages: ["ja-JP", "en"] }, "ja"],
    ["a browser language without a table", { languages: ["fr", "en"] }, "zh-CN"],
  ])("%s", (_name, change, locale) => {
    expect(pageLanguage({ ...source, ...change })).toBe(locale);
  });
});
