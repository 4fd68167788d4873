import { describe, expect, it } from "vitest";
import { holidayOn, rainbowHue, rainbowTitlebar, shownHoliday } from "./holiday-rules";

// Noon in China on the given date.
const chinaNoon = (date: string) => Date.parse(`${date}T12:00:00+08:00`);

describe("holidays", () => {
  it.each([
    ["2026-02-16", "spring"], // lunar New Year's Eve
    ["2026-02-17", "spring"], // lunar 1/1
    ["2026-02-23", "spring"], // lunar 1/7
    ["2026-02-24", null], // lunar 1/8
    ["2026-03-02", "lantern"], // lunar 1/14
    ["2026-03-04", "lantern"], // lunar 1/16
    ["2026-03-05", null],
    ["2026-08-19", "qixi"],
    ["2026-09-25", "midAutumn"],
    ["2026-09-27", "midAutumn"],
    ["2026-01-01", "newYear"],
    ["2026-01-02", "newYear"],
    ["2026-01-03", null],
    ["2025-12-31", "newYear"],
    ["2025-12-24", "christmas"],
    ["2025-12-26", "christmas"],
    ["2025-12-27", null],
  ])("%s: %s", (date, expected) => {
    expect(holidayOn(chinaNoon(date))).toBe(expected);
  });

  it("takes the date in China, not in UTC", () => {
    // 16:30 UTC on 30 December is already 31 December in China.
    expect(holidayOn(Date.parse("2025-12-30T15:00:00Z"))).toBe(null);
    expect(holidayOn(Date.parse("2025-12-30T16:30:00Z"))).toBe("newYear");
    expect(holidayOn(Date.parse("2026-01-02T16:30:00Z"))).toBe(null);
  });

  it.each([
    ["auto", true, "newYear"],
    ["auto", false, null],
    ["off", true, null],
    ["qixi", false, "qixi"],
  ] as const)("preview %s with effects %s shows %s", (preview, enabled, expected) => {
    expect(shownHoliday(preview, enabled, chinaNoon("2026-01-01"))).toBe(expected);
  });
});

describe("rainbow", () => {
  it.each([
    [0, 48],
    [15_000, -132],
    [30_000, 48],
    [7_500, -42],
  ])("after %i ms the hue is %i degrees", (elapsed, hue) => {
    expect(rainbowHue(elapsed)).toBeCloseTo(hue, 9);
  });

  it("draws the title bar around the hue", () => {
    expect(rainbowTitlebar(-132)).toBe("linear-gradient(90deg, oklch(52.5% 0.1 -152), oklch(52.5% 0.1 -132) 50%, oklch(52.5% 0.1 -112))");
  });
});
