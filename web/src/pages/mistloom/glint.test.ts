import { describe, expect, it } from "vitest";
import { DEFAULT_RAINFALL } from "@/weather/mistloom-series";
import { buildGlints, GLINT_FAR_Z, GLINT_LIMIT, GLINT_NEAR_Z, glintIntensity, stepGlints } from "./glint";
import { hourX, rainField } from "./rain-chains";

const dry = () => Array.from({ length: 25 }, () => 0);
const withHours = (hours: Record<number, number>) => {
  const values = dry();
  for (const [hour, value] of Object.entries(hours)) values[Number(hour)] = value;
  return values;
};

describe("water glints", () => {
  it.each([
    ["a dry series", dry(), 500, 0],
    ["the default budget (none)", [...DEFAULT_RAINFALL], 0, 0],
    ["the default series", [...DEFAULT_RAINFALL], 500, 500],
    ["a budget past the limit", [...DEFAULT_RAINFALL], 1e9, GLINT_LIMIT],
    ["a negative budget", [...DEFAULT_RAINFALL], -4, 0],
  ])("%s: the glints held", (_name, values, budget, count) => {
    expect(buildGlints(rainField(values), budget).count).toBe(count);
  });

  it.each([
    [0, 1, 0],
    [0.5, 1, 1],
    [0.25, 1, 0.5],
    [1, 1, 0],
    [2, 1, 0],
    [0.5, 0, 0],
  ])("shines %f s into a life of %f s at %f", (age, life, intensity) => {
    expect(glintIntensity(age, life)).toBeCloseTo(intensity, 12);
  });

  it("are born on the water in front of the curtain under the rainy hours only", () => {
    const field = rainField(withHours({ 6: 8, 7: 8, 18: 3 }));
    const set = buildGlints(field, 3000);
    stepGlints(set, field, 5);
    const near = (hour: number, x: number) => Math.abs(x - hourX(hour));
    for (let i = 0; i < set.count; i += 1) {
      const x = set.x[i]!;
      // Rain falls between 5:00 and 8:00 and between 17:00 and 19:00.
      expect(x >= hourX(5) - 0.06 && x <= hourX(8) + 0.06 || (x >= hourX(17) - 0.06 && x <= hourX(19) + 0.06)).toBe(true);
      expect(set.z[i]).toBeGreaterThanOrEqual(GLINT_FAR_Z);
      expect(set.z[i]).toBeLessThanOrEqual(GLINT_NEAR_Z);
      expect(set.age[i]).toBeGreaterThanOrEqual(0);
      expect(set.age[i]).toBeLessThan(set.life[i]!);
      expect(set.life[i]).toBeGreaterThanOrEqual(0.25);
      expect(set.life[i]).toBeLessThanOrEqual(0.9);
    }
    // More glints under the downpour than under the light shower.
    let heavy = 0;
    let light = 0;
    for (let i = 0; i < set.count; i += 1) {
      if (near(6.5, set.x[i]!) < 1.5 * (17 / 24)) heavy += 1;
      if (near(18, set.x[i]!) < 1 * (17 / 24)) light += 1;
    }
    expect(heavy).toBeGreaterThan(light);
  });

  it("re-seeds a glint whose life is over and keeps the rest of the step", () => {
    const field = rainField([...DEFAULT_RAINFALL]);
    const set = buildGlints(field, 200);
    const before = { x: Array.from(set.x), age: Array.from(set.age), life: Array.from(set.life) };
    stepGlints(set, field, 0.04);
    let reborn = 0;
    for (let i = 0; i < set.count; i += 1) {
      if (before.age[i]! + 0.04 >= before.life[i]!) {
        reborn += 1;
        expect(set.age[i]).toBeCloseTo((before.age[i]! + 0.04 - before.life[i]!) % set.life[i]!, 5);
        expect(set.x[i]).not.toBe(before.x[i]);
      } else {
        expect(set.age[i]).toBeCloseTo(before.age[i]! + 0.04, 5);
        expect(set.x[i]).toBe(before.x[i]);
      }
    }
    expect(reborn).toBeGreaterThan(0);
    expect(set.count).toBe(200);
  });

  it("twinkle the same way for the same series", () => {
    const run = () => {
      const field = rainField([...DEFAULT_RAINFALL]);
      const set = buildGlints(field, 100);
      for (let k = 0; k < 50; k += 1) stepGlints(set, field, 0.04);
      return Array.from(set.x);
    };
    expect(run()).toEqual(run());
  });
});
