// The rain curtain's data: where every pearl chain stands, how tall it is, how
// it falls and when it is seeded again, the rain lookup along the hour axis and
// the ripple budget. Everything per chain lives in flat typed arrays that the
// scene hands to the graphics processor as they are.
//
// Contract: pure and deterministic. Chain positions come from mulberry32
// generators, one per role and cycle (a re-seeded chain draws from the
// generator of its role and new cycle, keyed by the chain), so the same series
// always gives the same landscape.

import {
  axisMaximum,
  downpourSpans,
  downpourWeight,
  effective,
  presence,
  smoothstep,
  strength,
  visualReference,
  type Span,
} from "@/weather/mistloom-series";
import type { MistloomQuality } from "./lens-settings";

// ---------------------------------------------------------------- stage geometry

export const WATER_Y = -0.14;
export const PLOT_WIDTH = 17;
const AXIS_HEIGHT = 6.6;
export const CHART_Z = 1.37;
export const CURTAIN_Z = 0.2;
export const CURTAIN_THICKNESS = 0.85;
export const STAGE_FRONT_Z = 4.9;

export const hourX = (hour: number) => (hour / 24 - 0.5) * PLOT_WIDTH;
export const valueY = (value: number, axisMax: number) => WATER_Y + Math.min(1, value / axisMax) * AXIS_HEIGHT;
export const AXIS_TOP = WATER_Y + AXIS_HEIGHT;

// ---------------------------------------------------------------- generators

export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ROLES = ["base", "ambient", "downpour"] as const;
type ChainRole = (typeof ROLES)[number];
const ROLE_SEEDS: Record<ChainRole, number> = { base: 0x51a7e3, ambient: 0x2c9b41, downpour: 0x7d03f5 };

// The seed of a role's generator in a cycle; a re-seeded chain mixes in its own index.
export function cycleSeed(role: ChainRole, cycle: number, chain = 0): number {
  let h = (ROLE_SEEDS[role] ^ Math.imul(cycle + 1, 0x9e3779b1)) >>> 0;
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b) >>> 0;
  h = (h ^ Math.imul(chain, 0xc2b2ae35)) >>> 0;
  return (h ^ (h >>> 13)) >>> 0;
}

// Smooth value noise over hours, about -1…1.
function valueNoise(hour: number, cyclesPerHour: number, seed: number): number {
  const x = hour * cyclesPerHour;
  const i = Math.floor(x);
  const f = x - i;
  const at = (n: number) => mulberry32(cycleSeed("base", n, seed))() * 2 - 1;
  return at(i) + (at(i + 1) - at(i)) * smoothstep(0, 1, f);
}

const rainTexture = (hour: number) => 0.68 + 0.38 * valueNoise(hour, 0.62, 11) + 0.34 * valueNoise(hour, 2.45, 23);

// ---------------------------------------------------------------- derived rain

export interface RainField {
  values: readonly number[];
  peak: number;
  axisMax: number;
  reference: number;
  strength: number;
  spans: Span[];
}

export function rainField(values: readonly number[]): RainField {
  const peak = Math.max(0, ...values);
  return { values, peak, axisMax: axisMaximum(peak), reference: visualReference(peak), strength: strength(peak), spans: peak > 0 ? downpourSpans(values) : [] };
}

const share = (field: RainField, hour: number) => (field.peak > 0 ? effective(field.values, hour) / field.peak : 0);
export const level = (field: RainField, hour: number) => Math.min(2, effective(field.values, hour) / field.reference);
const heightShare = (field: RainField, hour: number) => Math.min(1, effective(field.values, hour) / field.axisMax);

// 256 texels along the hour axis: each sample's level spread over ±7 texels.
export function rainLookup(field: RainField, size = 256): Float32Array {
  const sum = new Float32Array(size);
  const weight = new Float32Array(size);
  for (let k = 0; k <= 600; k += 1) {
    const hour = k * 0.04;
    const sample = level(field, hour);
    const centre = (hour / 24) * (size - 1);
    for (let offset = -7; offset <= 7; offset += 1) {
      const texel = Math.round(centre) + offset;
      if (texel < 0 || texel >= size) continue;
      const s = (texel - centre) / 7;
      const w = Math.exp(-1.3 * s * s);
      sum[texel] = sum[texel]! + sample * w;
      weight[texel] = weight[texel]! + w;
    }
  }
  const lookup = new Float32Array(size);
  for (let texel = 0; texel < size; texel += 1) {
    const hour = (texel / (size - 1)) * 24;
    const mean = weight[texel]! > 0 ? sum[texel]! / weight[texel]! : 0;
    lookup[texel] = Math.max(0, mean) ** 1.12 * presence(field.values, hour);
  }
  return lookup;
}

// ---------------------------------------------------------------- chains

const BINS = 96;

// Bin weights of the base chains' hours.
function baseBinWeights(field: RainField, baseWeight = 0.62, exponent = 0.05): Float64Array {
  const weights = new Float64Array(BINS);
  for (let bin = 0; bin < BINS; bin += 1) {
    const hour = ((bin + 0.5) / BINS) * 24;
    const s = share(field, hour);
    weights[bin] = presence(field.values, hour) * (baseWeight * s ** 0.85 + s ** (0.55 + exponent * 0.35) * 2.35 * rainTexture(hour));
  }
  return weights;
}

function drawHour(weights: Float64Array, total: number, random: () => number): number {
  let pick = random() * total;
  let bin = 0;
  for (; bin < BINS - 1; bin += 1) {
    pick -= weights[bin]!;
    if (pick < 0) break;
  }
  return ((bin + random()) / BINS) * 24;
}

function drawInSpans(spans: readonly Span[], random: () => number): number {
  const total = spans.reduce((sum, [from, to]) => sum + (to - from), 0);
  let pick = random() * total;
  for (const [from, to] of spans) {
    if (pick <= to - from) return from + pick;
    pick -= to - from;
  }
  return spans.at(-1)?.[1] ?? 0;
}

export const ROLE_CODE: Record<ChainRole, number> = { base: 0, ambient: 1, downpour: 2 };

// Every chain of the landscape in flat arrays (index = chain).
export interface ChainSet {
  count: number;
  role: Uint8Array;
  cycle: Uint32Array;
  hour: Float32Array;
  x: Float32Array;
  z: Float32Array;
  top: Float32Array;
  length: Float32Array;
  head: Float32Array; // y of the chain's lowest pearl
  speed: Float32Array;
  pearls: Uint8Array;
  alpha: Float32Array;
  level: Float32Array;
  downpour: Float32Array;
  sway: Float32Array;
  pearlPhase: Float32Array;
}

export function chainCounts(field: RainField, quality: MistloomQuality): Record<ChainRole, number> {
  if (field.peak <= 0) return { base: 0, ambient: 0, downpour: 0 };
  return {
    base: Math.max(1, Math.round(quality.chains * field.strength)),
    ambient: Math.max(1, Math.round(quality.ambientChains * field.strength ** 1.08)),
    downpour: field.spans.length > 0 ? quality.downpourChains : 0,
  };
}

export interface ChainContext {
  field: RainField;
  weights: Float64Array;
  total: number;
}

export function chainContext(field: RainField, baseWeight?: number, exponent?: number): ChainContext {
  const weights = baseBinWeights(field, baseWeight, exponent);
  return { field, weights, total: weights.reduce((sum, w) => sum + w, 0) };
}

// Places chain i for its current cycle, drawing from `random`; `fresh` chains
// start somewhere along their fall, re-seeded ones start at their top.
function placeChain(set: ChainSet, i: number, context: ChainContext, random: () => number, fresh: boolean): void {
  const { field } = context;
  const role = set.role[i]!;
  let hour: number;
  if (role === ROLE_CODE.ambient) hour = 0.04 + random() * 23.92;
  else if (role === ROLE_CODE.downpour) hour = drawInSpans(field.spans, random);
  else hour = context.total > 0 ? drawHour(context.weights, context.total, random) : random() * 24;
  const depth = (random() - 0.5) * CURTAIN_THICKNESS;
  const z = CURTAIN_Z + depth;
  const near = Math.max(0, depth / CURTAIN_THICKNESS + 0.5);
  const lvl = Math.max(0, level(field, hour));
  const present = presence(field.values, hour);
  const d = downpourWeight(field.values, hour);
  let top: number;
  if (role === ROLE_CODE.ambient) top = AXIS_TOP;
  else {
    const jitter = 0.82 + random() * 0.36;
    const offset = (random() - 0.5) * 0.5 + (role === ROLE_CODE.downpour ? 0.25 : 0);
    const rise = Math.min(8.8, Math.max(0.76, 0.95 + heightShare(field, hour) ** 0.92 * 5.8 * jitter + offset));
    top = Math.min(AXIS_TOP, WATER_Y + rise);
  }
  const pearls = Math.min(40, Math.max(16, Math.round(20 + Math.min(1, lvl) * 14 + near * 4 + random() * 2)));
  const span = top - WATER_Y;
  set.hour[i] = hour;
  set.x[i] = hourX(hour) + (random() - 0.5) * 0.06;
  set.z[i] = z;
  set.top[i] = top;
  set.pearls[i] = pearls;
  set.level[i] = lvl;
  set.downpour[i] = d;
  set.sway[i] = random() * Math.PI * 2;
  set.pearlPhase[i] = random();
  if (role === ROLE_CODE.ambient) {
    set.length[i] = span;
    set.head[i] = WATER_Y;
    set.speed[i] = 0.18 + random() * 0.2;
    set.alpha[i] = (0.08 + 0.12 * Math.min(1, lvl)) * present;
  } else {
    const length = span * (0.42 + random() * 0.4);
    set.length[i] = length;
    set.speed[i] = (role === ROLE_CODE.downpour ? 2.6 : 1.5) + random() * 1.4 + lvl * 0.6;
    set.head[i] = fresh ? WATER_Y - length + random() * (span + length) : top - length;
    set.alpha[i] = (0.35 + 0.55 * Math.min(1, lvl)) * Math.max(0.25, present);
  }
}

function emptySet(count: number): ChainSet {
  return {
    count,
    role: new Uint8Array(count),
    cycle: new Uint32Array(count),
    hour: new Float32Array(count),
    x: new Float32Array(count),
    z: new Float32Array(count),
    top: new Float32Array(count),
    length: new Float32Array(count),
    head: new Float32Array(count),
    speed: new Float32Array(count),
    pearls: new Uint8Array(count),
    alpha: new Float32Array(count),
    level: new Float32Array(count),
    downpour: new Float32Array(count),
    sway: new Float32Array(count),
    pearlPhase: new Float32Array(count),
  };
}

// All chains of a series, cycle 0: one generator per role.
export function buildChains(context: ChainContext, quality: MistloomQuality): ChainSet {
  const counts = chainCounts(context.field, quality);
  const set = emptySet(counts.base + counts.ambient + counts.downpour);
  let i = 0;
  for (const role of ROLES) {
    const random = mulberry32(cycleSeed(role, 0));
    for (let n = 0; n < counts[role]; n += 1, i += 1) {
      set.role[i] = ROLE_CODE[role];
      placeChain(set, i, context, random, true);
    }
  }
  return set;
}

// Moves the falling chains by dt seconds; a chain wholly under the water line
// is re-seeded for its next cycle and reported through `crossed`. Ambient
// chains only sway (their pearls slide down the thread and report a crossing
// whenever the lowest one reaches the water).
export function stepChains(set: ChainSet, context: ChainContext, dt: number, burst: number, crossed: (chain: number) => void): void {
  const pace = 0.58 * (0.92 + 0.08 * burst) * dt;
  for (let i = 0; i < set.count; i += 1) {
    if (set.role[i] === ROLE_CODE.ambient) {
      const before = set.pearlPhase[i]!;
      const after = before + (set.speed[i]! * dt * set.pearls[i]!) / Math.max(0.01, set.length[i]!);
      set.pearlPhase[i] = after % 1;
      if (Math.floor(after) > Math.floor(before)) crossed(i);
      continue;
    }
    const head = set.head[i]! - set.speed[i]! * pace;
    set.head[i] = head;
    if (head + set.length[i]! < WATER_Y) {
      crossed(i);
      const cycle = set.cycle[i]! + 1;
      set.cycle[i] = cycle;
      const role = ROLES[set.role[i]!]!;
      placeChain(set, i, context, mulberry32(cycleSeed(role, cycle, i)), false);
    }
  }
}

// ---------------------------------------------------------------- ripple budget

export class RippleBudget {
  private credit: number;
  constructor(private readonly perSecond: number) {
    this.credit = perSecond / 5;
  }
  get available(): number {
    return this.credit;
  }
  grow(dt: number): void {
    this.credit = Math.min(this.perSecond * 0.55, this.credit + this.perSecond * dt);
  }
  // Spends one credit with the chance given; false when no whole credit is left or the draw misses.
  trySpend(chance: number, draw: number): boolean {
    if (this.credit < 1 || draw >= chance) return false;
    this.credit -= 1;
    return true;
  }
}

const ROLE_RIPPLE_FACTOR = [0.48, 0.28, 1] as const; // base, ambient, downpour
export const rippleChance = (downpour: number, role: number) => (0.012 + 0.14 * downpour) * ROLE_RIPPLE_FACTOR[role]!;
export const rippleStrength = (lvl: number, downpour: number) => 0.13 + 0.25 * lvl + 0.24 * downpour;
