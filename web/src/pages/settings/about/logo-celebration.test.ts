import { describe, expect, it } from "vitest";
import { CONFETTI_COLORS, confettiPieces, confettiShape, createPressCounter } from "./logo-celebration";

describe("the logo press counter", () => {
  it.each([
    ["six quick presses", [0, 100, 200, 300, 400, 500], [false, false, false, false, false, false]],
    ["the seventh within 3 s", [0, 400, 800, 1200, 1600, 2000, 2999], [false, false, false, false, false, false, true]],
    ["a seventh 3.5 s after the first", [0, 400, 800, 1200, 1600, 2000, 3500], [false, false, false, false, false, false, false]],
    ["the first forgotten, an eighth completes seven", [0, 400, 800, 1200, 1600, 2000, 3100, 3200], [false, false, false, false, false, false, false, true]],
    ["exactly 3 s old is forgotten", [0, 500, 1000, 1500, 2000, 2500, 3000], [false, false, false, false, false, false, false]],
  ])("%s", (_name, times, expected) => {
    const counter = createPressCounter();
    expect(times.map((at) => counter.press(at))).toEqual(expected);
  });

  it("starts over after a celebration", () => {
    const counter = createPressCounter();
    const results = Array.from({ length: 13 }, (_, index) => counter.press(index * 10));
    expect(results.map((fired, index) => (fired ? index : -1)).filter((index) => index >= 0)).toEqual([6]);
    expect(counter.press(130)).toBe(true);
  });
});

describe("the confetti", () => {
  it("takes the colours in turn and the shapes by position", () => {
    const pieces = confettiPieces(() => 0.5);
    expect(pieces).toHaveLength(100);
    expect(pieces.slice(0, 7).map((piece) => piece.color)).toEqual([...CONFETTI_COLORS, CONFETTI_COLORS[0]]);
    expect(Array.from({ length: 15 }, (_, index) => confettiShape(index)).join(" ")).toBe(
      "rect rect round rect triangle round rect rect round triangle rect round rect rect triangle",
    );
  });

  it.each([
    ["lowest", () => 0, { widthPx: 5, heightPx: 2.25, leftPercent: 0, delayS: 0, durationS: 4.6, swayPx: -24, rotateStartDeg: 0, spinDeg: -540, opacity: 0.72 }],
    ["highest", () => 0.999999, { widthPx: 12, heightPx: 13.2, leftPercent: 100, delayS: 0.9, durationS: 6.8, swayPx: 100, rotateStartDeg: 360, spinDeg: 1440, opacity: 1 }],
  ])("draws every value within its range (%s)", (_name, random, bounds) => {
    const [piece] = confettiPieces(random, 1);
    for (const [key, value] of Object.entries(bounds)) expect(piece![key as keyof typeof bounds]).toBeCloseTo(value, 1);
  });
});
