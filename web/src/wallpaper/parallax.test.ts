import { describe, expect, it } from "vitest";
import { parallaxStep, parallaxTarget } from "./parallax";

describe("parallax", () => {
  it.each([
    [0, 0, 1920, 1080, "12,12"],
    [1, 1, 1920, 1080, "-12,-12"],
    [0.5, 0.5, 1920, 1080, "0,0"],
    [-3, 4, 400, 200, "7,-3.5"],
  ])("pointer at (%s, %s) in %s×%s aims at %s", (rx, ry, width, height, expected) => {
    const target = parallaxTarget(rx, ry, width, height);
    expect(`${+target.x.toFixed(6)},${+target.y.toFixed(6)}`).toBe(expected);
  });

  it("moves by 1 − e^(−dt/85) with dt capped at 64 ms, 16 ms for the first frame", () => {
    const target = { x: 10, y: 0 };
    expect(parallaxStep({ x: 0, y: 0 }, target, null).offset.x).toBeCloseTo(10 * (1 - Math.exp(-16 / 85)), 9);
    expect(parallaxStep({ x: 0, y: 0 }, target, 500).offset.x).toBeCloseTo(10 * (1 - Math.exp(-64 / 85)), 9);
  });

  it("settles on the target once within 0.05 px", () => {
    let state = { offset: { x: 0, y: 0 }, settled: false };
    let frames = 0;
    while (!state.settled && frames < 1000) {
      state = parallaxStep(state.offset, { x: 12, y: -12 }, 16);
      frames += 1;
    }
    expect(state.settled).toBe(true);
    expect(`${state.offset.x},${state.offset.y}`).toBe("12,-12");
    expect(frames).toBeLessThan(60);
  });
});
