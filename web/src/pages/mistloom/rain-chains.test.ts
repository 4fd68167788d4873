import { describe, expect, it } from "vitest";
import { DEFAULT_RAINFALL, downpourSpans } from "@/weather/mistloom-series";
import { defaultQuality } from "./lens-settings";
import {
  AXIS_TOP,
  buildChains,
  chainContext,
  chainCounts,
  cycleSeed,
  mulberry32,
  rainField,
  rainLookup,
  RippleBudget,
  ROLE_CODE,
  stepChains,
  WATER_Y,
  type ChainSet,
} from "./rain-chains";

const dry = () => Array.from({ length: 25 }, () => 0);
const withHours = (hours: Record<number, number>) => {
  const values = dry();
  for (const [hour, value] of Object.entries(hours)) values[Number(hour)] = value;
  return values;
};
const draws = (seed: number, count = 4) => {
  const random = mulberry32(seed);
  return Array.from({ length: count }, () => String(random())).join(" ");
};
const chainText = (set: ChainSet, i: number) => `${set.hour[i]!.toFixed(4)} ${set.top[i]!.toFixed(4)} ${set.pearls[i]}`;

describe("rain lens generators", () => {
  // Reference values from an independent 32-bit implementation of the generator.
  it.each([
    [0, "0.26642920868471265 0.0003297457005828619 0.2232720274478197 0.1462021479383111"],
    [1, "0.6270739405881613 0.002735721180215478 0.5274470399599522 0.9810509674716741"],
    [0x51a7e3, "0.5568108239676803 0.8037025826051831 0.06386458990164101 0.7874742245767266"],
  ])("mulberry32(%i) draws the fixed sequence", (seed, text) => {
    expect(draws(seed)).toBe(text);
  });

  it("gives every role and cycle its own generator", () => {
    const seeds = new Set([
      cycleSeed("base", 0),
      cycleSeed("base", 1),
      cycleSeed("ambient", 0),
      cycleSeed("downpour", 0),
      cycleSeed("base", 1, 7),
    ]);
    expect(seeds.size).toBe(5);
    expect(cycleSeed("base", 3, 12)).toBe(cycleSeed("base", 3, 12));
  });
});

describe("rain lens chains", () => {
  const quality = defaultQuality(false);

  it.each([
    ["a dry series", dry(), { base: 0, ambient: 0, downpour: 0 }],
    ["the default series", [...DEFAULT_RAINFALL], { base: 2000, ambient: 800, downpour: 1400 }],
    ["a 1.5 mm/h peak", withHours({ 5: 1.5 }), { base: 800, ambient: 298, downpour: 0 }],
    ["a 2 mm/h peak (same strength as 1.5)", withHours({ 5: 2 }), { base: 800, ambient: 298, downpour: 0 }],
    ["a trace of rain", withHours({ 5: 0.001 }), { base: 800, ambient: 298, downpour: 0 }],
  ])("counts for %s", (_name, values, counts) => {
    expect(chainCounts(rainField(values), quality)).toEqual(counts);
  });

  it("lays out the same landscape for the same series (fixed text)", () => {
    const first = buildChains(chainContext(rainField(DEFAULT_RAINFALL)), quality);
    const again = buildChains(chainContext(rainField([...DEFAULT_RAINFALL])), quality);
    expect(Array.from(again.hour)).toEqual(Array.from(first.hour));
    const ambient = first.role.indexOf(ROLE_CODE.ambient);
    const downpour = first.role.indexOf(ROLE_CODE.downpour);
    expect([0, 1, 2, ambient, downpour].map((i) => chainText(first, i)).join("\n")).toBe(
      ["21.0291 2.8825 28", "20.0546 4.3195 36", "11.5129 3.7783 31", "20.9540 6.4600 29", "6.6021 4.7022 34"].join("\n"),
    );
  });

  it("keeps every chain on the stage and within its role's hours", () => {
    const values = withHours({ 8: 10, 9: 4, 16: 3 });
    const field = rainField(values);
    const set = buildChains(chainContext(field), quality);
    const spans = downpourSpans(values);
    for (let i = 0; i < set.count; i += 1) {
      const hour = set.hour[i]!;
      expect(set.top[i]).toBeLessThanOrEqual(AXIS_TOP + 1e-6);
      expect(set.top[i]).toBeGreaterThanOrEqual(WATER_Y + 0.76 - 1e-6);
      expect(set.pearls[i]).toBeGreaterThanOrEqual(16);
      expect(set.pearls[i]).toBeLessThanOrEqual(40);
      if (set.role[i] === ROLE_CODE.base) expect((hour > 7 && hour < 10) || (hour > 15 && hour < 17)).toBe(true);
      if (set.role[i] === ROLE_CODE.ambient) expect(hour >= 0.04 && hour <= 23.96).toBe(true);
      if (set.role[i] === ROLE_CODE.downpour) expect(spans.some(([from, to]) => hour >= from && hour <= to)).toBe(true);
    }
  });

  it("re-seeds fallen chains for a new cycle, the same way every run", () => {
    const run = () => {
      const context = chainContext(rainField(DEFAULT_RAINFALL));
      const set = buildChains(context, quality);
      const crossed: number[] = [];
      for (let step = 0; step < 300; step += 1) stepChains(set, context, 0.04, 0, (i) => crossed.push(i));
      return { set, crossed };
    };
    const first = run();
    const second = run();
    expect(second.crossed).toEqual(first.crossed);
    expect(Array.from(second.set.head)).toEqual(Array.from(first.set.head));
    const reseeded = first.set.cycle.findIndex((cycle) => cycle > 0);
    expect(reseeded).toBeGreaterThanOrEqual(0);
    // A fresh cycle starts with its pearls hanging from the chain's top.
    for (let i = 0; i < first.set.count; i += 1) {
      if (first.set.role[i] !== ROLE_CODE.ambient) expect(first.set.head[i]! + first.set.length[i]!).toBeGreaterThanOrEqual(WATER_Y);
    }
  });

  it("gives a dry series an empty rain lookup and a wet one a lit band", () => {
    expect(rainLookup(rainField(dry())).every((texel) => texel === 0)).toBe(true);
    const lookup = rainLookup(rainField(withHours({ 12: 10 })));
    expect(lookup).toHaveLength(256);
    expect(lookup[128]).toBeGreaterThan(0.5);
    expect(lookup[10]).toBe(0);
  });
});

describe("rain ripple budget", () => {
  it("starts at a fifth, caps at 0.55 of the rate and spends whole credits only", () => {
    const budget = new RippleBudget(60);
    expect(budget.available).toBe(12);
    budget.grow(10);
    expect(budget.available).toBeCloseTo(33, 12);
    const small = new RippleBudget(4);
    expect(small.available).toBeCloseTo(0.8, 12);
    expect(small.trySpend(1, 0)).toBe(false);
    small.grow(0.05);
    expect(small.trySpend(1, 0)).toBe(true);
    expect(small.available).toBeCloseTo(0, 12);
    expect(new RippleBudget(60).trySpend(0.1, 0.2)).toBe(false);
  });
});
