import { describe, expect, it } from "vitest";
import { createImpactPool, IMPACT_LIMIT, IMPACT_PARTICLES_MAX, ImpactBudget, impactChance, KIND, liveParticles, spawnImpact, stepImpacts } from "./impacts";
import { mulberry32, WATER_Y } from "./rain-chains";

describe("impacts", () => {
  it.each([
    [7600, 7600],
    [3100, 3100],
    [0, 0],
    [-3, 0],
    [12.9, 12],
    [1e9, IMPACT_LIMIT],
  ])("a budget of %f gives a pool of %i", (budget, capacity) => {
    expect(createImpactPool(budget).capacity).toBe(capacity);
  });

  it("leaves foam, a crown and droplets, all from the point of impact", () => {
    const pool = createImpactPool(100);
    const used = spawnImpact(pool, 1.5, 0.4, 0.8, mulberry32(7));
    expect(used).toBeGreaterThan(8);
    expect(used).toBeLessThanOrEqual(IMPACT_PARTICLES_MAX);
    expect(liveParticles(pool)).toBe(used);
    const kinds = Array.from(pool.kind.slice(0, used));
    expect(kinds.filter((kind) => kind === KIND.foam)).toHaveLength(1);
    expect(kinds.filter((kind) => kind === KIND.crown).length).toBeGreaterThanOrEqual(6);
    expect(kinds.filter((kind) => kind === KIND.droplet).length).toBeGreaterThanOrEqual(1);
    for (let i = 0; i < used; i += 1) {
      expect([pool.x[i], pool.z[i]]).toEqual([1.5, Math.fround(0.4)]);
      if (pool.kind[i] !== KIND.foam) expect(pool.vy[i]).toBeGreaterThan(0);
    }
  });

  it("throws droplets up that fall back and die under the water, foam that fades in place", () => {
    const pool = createImpactPool(100);
    spawnImpact(pool, 0, 0, 1, mulberry32(3));
    let highest = WATER_Y;
    for (let step = 0; step < 60; step += 1) {
      stepImpacts(pool, 1 / 60);
      for (let i = 0; i < pool.capacity; i += 1) {
        if (pool.life[i]! <= 0) continue;
        highest = Math.max(highest, pool.y[i]!);
        if (pool.kind[i] === KIND.foam) expect([pool.x[i], pool.y[i], pool.z[i]]).toEqual([0, Math.fround(WATER_Y + 0.003), 0]);
        else expect(pool.y[i]! >= WATER_Y || pool.vy[i]! > 0).toBe(true);
      }
    }
    expect(highest).toBeGreaterThan(WATER_Y + 0.1);
    // After the longest life (1.6 s) nothing is left.
    for (let step = 0; step < 120; step += 1) stepImpacts(pool, 1 / 60);
    expect(liveParticles(pool)).toBe(0);
  });

  it("takes the oldest slots when the pool is full and never grows", () => {
    const pool = createImpactPool(40);
    const random = mulberry32(11);
    for (let k = 0; k < 200; k += 1) spawnImpact(pool, k, 0, 0.5, random);
    expect(pool.x.length).toBe(40);
    expect(liveParticles(pool)).toBe(40);
    // The newest impact is whole in the pool.
    expect(Array.from(pool.x).filter((x) => x === 199).length).toBeGreaterThan(8);
    const tiny = createImpactPool(3);
    expect(spawnImpact(tiny, 0, 0, 1, random)).toBe(3);
    expect(spawnImpact(createImpactPool(0), 0, 0, 1, random)).toBe(0);
  });

  it("rations impacts by the events-per-second budget", () => {
    const budget = new ImpactBudget(520);
    expect(budget.available).toBe(104);
    let spent = 0;
    while (budget.trySpend()) spent += 1;
    expect(spent).toBe(104);
    // One second at 60 frames gives 520 more, though never over a quarter second's worth at once.
    let total = 0;
    for (let frame = 0; frame < 60; frame += 1) {
      budget.grow(1 / 60);
      while (budget.trySpend()) total += 1;
    }
    expect(total).toBeGreaterThanOrEqual(519);
    expect(total).toBeLessThanOrEqual(520);
    budget.grow(10);
    expect(budget.available).toBe(130);
    expect(new ImpactBudget(0).trySpend()).toBe(false);
    expect(impactChance(1, 2)).toBe(1);
    expect(impactChance(0, 1)).toBeLessThan(impactChance(0, 0));
  });
});
