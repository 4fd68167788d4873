import { describe, expect, it } from "vitest";
import { HORIZONTAL_EDGE, VERTICAL_EDGE, edgeScrollDelta } from "./edge-scroll";

describe("edge scrolling", () => {
  const box = { start: 100, end: 500 };
  it.each([
    // pointer, scroll position, furthest scroll, zone, change
    [300, 200, 1000, VERTICAL_EDGE, 0],
    [143, 200, 1000, VERTICAL_EDGE, -12],
    [144, 200, 1000, VERTICAL_EDGE, 0],
    [120, 5, 1000, VERTICAL_EDGE, -5],
    [120, 0, 1000, VERTICAL_EDGE, 0],
    [457, 200, 1000, VERTICAL_EDGE, 12],
    [456, 200, 1000, VERTICAL_EDGE, 0],
    [490, 995, 1000, VERTICAL_EDGE, 5],
    [490, 1000, 1000, VERTICAL_EDGE, 0],
    // Past the box's edge (the pointer left it while dragging) still scrolls.
    [520, 0, 1000, VERTICAL_EDGE, 12],
    [131, 50, 400, HORIZONTAL_EDGE, -10],
    [132, 50, 400, HORIZONTAL_EDGE, 0],
    [469, 50, 400, HORIZONTAL_EDGE, 10],
  ])("pointer at %d, scrolled %d of %d: %#", (pointer, position, max, zone, change) => {
    expect(edgeScrollDelta(pointer, box, { position, max }, zone)).toBe(change);
  });
});
