import { expect, it, vi } from "vitest";
import { createMotionEngine } from "./motion-engine";
import { createStationEngines, processStationFrame } from "./station-engines";
import type { MotionFrame, ReactionSample } from "./station-frames";

const T0 = Date.parse("2026-03-01T00:00:00Z");

// A station that sits at 2.0 from 30 s on while three neighbours stay at 0.
function qualitySamples(t: number): ReactionSample[] {
  return [0, 10, 20, 30].map((km) => ({
    id: `st-${km}`,
    longitude: 140,
    latitude: 36 + km / 111.31949,
    intensity: km === 0 && t >= 30 ? 2 : 0,
    observedAt: T0 + t * 1_000,
    network: "k_NET",
  }));
}

const frame = (t: number, smart: boolean): MotionFrame => ({
  kind: "motion",
  enabled: false,
  samples: [],
  observedAt: T0 + t * 1_000,
  smart,
  warnings: [],
  qualitySamples: smart ? qualitySamples(t) : [],
  thresholds: [-0.2, 1.5, 4.5],
});

it("reports quarantined stations with detection off, and forgets them when smart selection is switched off", () => {
  const engines = createStationEngines();
  let last = processStationFrame(engines, frame(0, true));
  for (let t = 1; t <= 45; t += 1) last = processStationFrame(engines, frame(t, true));
  expect(last).toEqual({ events: [], quarantined: new Set(["st-0"]), covered: new Set() });
  expect(processStationFrame(engines, frame(46, false))?.quarantined).toEqual(new Set());
  expect(processStationFrame(engines, { kind: "remove", id: "st-0" })).toBeNull();
  expect(processStationFrame(engines, { kind: "quality", observedAt: T0 + 47_000, smart: true, qualitySamples: qualitySamples(47) })).toEqual({
    events: [],
    quarantined: new Set(),
    covered: new Set(),
  });
});

it("abandons a motion frame whose detection loops run away, without a result", () => {
  const engines = createStationEngines(createMotionEngine({ loopBudget: 2 }));
  const samples = [0, 10, 20].map((km) => ({ id: `m-${km}`, longitude: 140, latitude: 36 + km / 111.31949, intensity: 0, observedAt: T0, network: "wolfx" }));
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  expect(processStationFrame(engines, { ...frame(0, false), enabled: true, samples })).toBeNull();
  expect(warn).toHaveBeenCalledWith("SREV loop budget exceeded");
  warn.mockRestore();
});
