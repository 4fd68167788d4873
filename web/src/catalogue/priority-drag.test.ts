import { describe, expect, it } from "vitest";
import { autoScrollStep, dragHasMoved, movedOrder, nearestRowIndex } from "./priority-drag";

describe("source priority dragging", () => {
  it.each([
    [3, false],
    [-3, false],
    [4, true],
    [-12, true],
  ])("a travel of %i px counts as moved: %s", (travel, moved) => {
    expect(dragHasMoved(100, 100 + travel)).toBe(moved);
  });

  it.each([
    [0, 0],
    [44, 1],
    [46, 1],
    [200, 3],
  ])("pointer at %i drops on row %i", (y, row) => {
    expect(nearestRowIndex([10, 45, 80, 115], y)).toBe(row);
  });

  it.each([
    [110, -10],
    [135, -10],
    [136, 0],
    [364, 0],
    [365, 10],
  ])("pointer at %i scrolls by %i", (y, step) => {
    expect(autoScrollStep(y, 100, 400)).toBe(step);
  });

  it("moves one item and leaves an out-of-range move alone", () => {
    expect(movedOrder(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(movedOrder(["a", "b", "c", "d"], 3, 0)).toEqual(["d", "a", "b", "c"]);
    expect(movedOrder(["a", "b"], 0, 5)).toEqual(["a", "b"]);
  });
});
