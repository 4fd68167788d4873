import { describe, expect, it } from "vitest";
import { DEFAULT_RAINFALL, downpourSpans } from "@/weather/mistloom-series";
import { buildWaterfall, crestAt, filamentSpan, waterfallBodies, WATERFALL_LIMIT } from "./peak-waterfall";
import { AXIS_TOP, hourX, rainField, WATER_Y } from "./rain-chains";

const dry = () => Array.from({ length: 25 }, () => 0);
const withHours = (hours: Record<number, number>) => {
  const values = dry();
  for (const [hour, value] of Object.entries(hours)) values[Number(hour)] = value;
  return values;
};

describe("peak waterfall", () => {
  it.each([
    ["a dry series", dry(), 1900, 0, 0],
    ["light rain without a downpour", withHours({ 5: 4, 6: 5 }), 1900, 0, 0],
    ["one downpour hour", withHours({ 12: 10 }), 1900, 1900, 1],
    ["the default series", [...DEFAULT_RAINFALL], 1900, 1900, downpourSpans(DEFAULT_RAINFALL).length],
    ["a budget of 0", [...DEFAULT_RAINFALL], 0, 0, downpourSpans(DEFAULT_RAINFALL).length],
    ["a budget past the limit", [...DEFAULT_RAINFALL], 1e9, WATERFALL_LIMIT, downpourSpans(DEFAULT_RAINFALL).length],
    ["a fractional budget", withHours({ 12: 10 }), 10.7, 10, 1],
  ])("%s: filaments and bodies", (_name, values, budget, filaments, bodies) => {
    const field = rainField(values);
    expect(buildWaterfall(field, budget).count).toBe(filaments);
    expect(waterfallBodies(field)).toHaveLength(bodies);
  });

  it("stands every filament inside a downpour span, under the crest and above the water", () => {
    const values = withHours({ 3: 9, 4: 8, 15: 12 });
    const field = rainField(values);
    const set = buildWaterfall(field, 1900);
    const spans = downpourSpans(values);
    expect(spans).toHaveLength(2);
    const perSpan = [0, 0];
    for (let i = 0; i < set.count; i += 1) {
      const at = spans.findIndex(([from, to]) => set.hour[i]! >= from && set.hour[i]! <= to);
      expect(at).toBeGreaterThanOrEqual(0);
      perSpan[at]! += 1;
      expect(Math.abs(set.x[i]! - hourX(set.hour[i]!))).toBeLessThanOrEqual(0.025 + 1e-6);
      expect(set.top[i]).toBeCloseTo(crestAt(field, set.hour[i]!), 4);
      expect(set.top[i]).toBeLessThanOrEqual(AXIS_TOP + 1e-6);
      expect(set.length[i]).toBeGreaterThan(0);
      expect(set.length[i]).toBeLessThanOrEqual(set.top[i]! - WATER_Y + 1e-6);
      expect(set.alpha[i]).toBeGreaterThan(0);
      expect(set.alpha[i]).toBeLessThanOrEqual(1);
    }
    // Spread by span length: the longer span holds more filaments.
    const lengths = spans.map(([from, to]) => to - from);
    expect(perSpan[0]! / perSpan[1]!).toBeCloseTo(lengths[0]! / lengths[1]!, 0);
    for (const [k, body] of waterfallBodies(field).entries()) {
      expect([body.from, body.to]).toEqual(spans[k]);
      expect(body.top).toBeGreaterThan(WATER_Y);
      expect(body.top).toBeLessThanOrEqual(AXIS_TOP);
    }
  });

  it("gives the same series the same waterfall", () => {
    const first = buildWaterfall(rainField(DEFAULT_RAINFALL), 300);
    const again = buildWaterfall(rainField([...DEFAULT_RAINFALL]), 300);
    expect(Array.from(again.x)).toEqual(Array.from(first.x));
    expect(Array.from(again.phase)).toEqual(Array.from(first.phase));
  });

  it("loops a filament from its crest down under the water and in again", () => {
    // top 2, length 0.5, speed 1.07 → a loop of (2 + 0.14 + 0.5) / 1.07 = 2.467… s
    const top = 2;
    const length = 0.5;
    const speed = 1.07;
    const loop = (top - WATER_Y + length) / speed;
    const at = (t: number) => filamentSpan(top, length, speed, 0, t);
    expect(at(0)).toBeNull(); // wholly above its crest
    const entering = at(0.1)!;
    expect(entering[1]).toBe(top);
    expect(entering[0]).toBeCloseTo(top - 0.107, 6);
    const falling = at(loop / 2)!;
    expect(falling[1] - falling[0]).toBeCloseTo(length, 6);
    const leaving = at(loop - 0.1)!;
    expect(leaving[0]).toBe(WATER_Y);
    expect(leaving[1]).toBeCloseTo(WATER_Y + 0.107, 6);
    expect(at(loop + 0.1)).toEqual(entering);
    // A filament never shows above its crest nor under the water.
    for (let t = 0; t < 3 * loop; t += 0.013) {
      const span = filamentSpan(top, length, speed, 0.37, t);
      if (span) {
        expect(span[0]).toBeGreaterThanOrEqual(WATER_Y);
        expect(span[1]).toBeLessThanOrEqual(top);
        expect(span[1] - span[0]).toBeLessThanOrEqual(length + 1e-9);
      }
    }
    expect(filamentSpan(top, length, 0, 0, 1)).toBeNull();
  });
});
