import { describe, expect, it } from "vitest";
import { HypocentreEngine } from "./hypocentre-engine";
import type { HypMode, MotionObservation, StationSource } from "./records";
import { evidenceWeight, isValidStation } from "./sources";
import { hypStation, reading, T0 } from "./testing/engine-fixtures";

const engine = (kind: HypMode, mode: HypMode = kind) =>
  new HypocentreEngine({ mode, kind, locate: async () => null, coefficients: () => null, directPs: () => null });

const at = (source: StationSource, observedAt: number, extra: Partial<MotionObservation> = {}, mode: HypMode = "live"): MotionObservation => ({
  ...reading(hypStation(`${source}:a`, 36, 140, source), observedAt, 1, mode),
  ...extra,
});

describe("readings the engine takes", () => {
  it.each([
    ["a fresh Wolfx reading", "live", at("wolfx", T0), true],
    ["S-net (no motion detection)", "live", at("snet", T0), false],
    ["historical strong motion in the live engine", "live", at("historical-strong-motion", T0), false],
    ["historical strong motion in a replay", "replay", at("historical-strong-motion", T0, {}, "replay"), true],
    ["historical strong motion 2.001 s old", "replay", at("historical-strong-motion", T0 - 2_001, {}, "replay"), false],
    ["a replay reading in the live engine", "live", at("wolfx", T0, {}, "replay"), false],
    ["a reading 2 s ahead", "live", at("wolfx", T0 + 2_000), true],
    ["a reading 2.001 s ahead", "live", at("wolfx", T0 + 2_001), false],
    ["a Wolfx reading 30 s old", "live", at("wolfx", T0 - 30_000), true],
    ["a Wolfx reading 30.001 s old", "live", at("wolfx", T0 - 30_001), false],
    ["a KMA reading 60 s old", "live", at("kma", T0 - 60_000), true],
    ["no intensity", "live", at("nied", T0, { intensity: null }), false],
    ["an intensity that is not finite", "live", at("nied", T0, { intensity: Number.NaN }), false],
    ["an unknown source", "live", at("nied", T0, { station: { ...hypStation("x", 36, 140, "nied"), source: "jma" as StationSource } }), false],
    ["a latitude out of range", "live", at("nied", T0, { station: hypStation("x", 91, 140, "nied") }), false],
    ["a physical id of 193 characters", "live", at("nied", T0, { station: hypStation("x".repeat(193), 36, 140, "nied") }), false],
  ] as const)("%s", (_name, kind, observation, kept) => {
    expect(engine(kind).ingest(observation, T0)).toBe(kept);
  });

  it("keeps the newest reading per station: an older one, or the same time without a newer PGA time, is dropped", () => {
    const subject = engine("live");
    const station = hypStation("nied:b", 36, 140, "nied");
    expect(subject.ingest(reading(station, T0), T0)).toBe(true);
    expect(subject.ingest(reading(station, T0 - 1), T0)).toBe(false);
    expect(subject.ingest(reading(station, T0), T0)).toBe(false);
    expect(subject.ingest({ ...reading(station, T0), pgaObservedAt: T0 + 10 }, T0)).toBe(true);
    expect(subject.inputCount).toBe(1);
  });

  it("holds at most 10,000 readings, dropping the oldest", () => {
    const subject = engine("live");
    for (let k = 0; k <= 10_000; k += 1) subject.ingest(reading(hypStation(`nied:${k}`, 36, 140, "nied"), T0), T0);
    expect(subject.inputCount).toBe(10_000);
  });
});

describe("evidence weights", () => {
  it.each([
    ["local-waveform", 0.9],
    ["wolfx", 0.55],
    ["kma", 0.075],
    ["snet", 0],
  ] as const)("%s", (source, weight) => {
    expect(evidenceWeight(source)).toBeCloseTo(weight, 12);
  });

  it("refuses a station without a finite elevation", () => {
    expect(isValidStation({ ...hypStation("a", 36, 140, "wolfx"), elevationM: Number.NaN })).toBe(false);
  });
});
