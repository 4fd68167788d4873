import { describe, expect, it } from "vitest";
import { nextEnabled, placeList } from "./app-select-layout";

describe("the select control's list", () => {
  it("is 126 px high for three options and at least 160 px wide", () => {
    const placed = placeList({ left: 100, top: 100, bottom: 132, width: 120 }, 3, { width: 1180, height: 820 });
    expect(placed).toEqual({ left: 100, top: 138, width: 160, height: 126, above: false });
  });

  it("opens above when the room below is short and above is larger", () => {
    const placed = placeList({ left: 1100, top: 700, bottom: 732, width: 200 }, 10, { width: 1180, height: 820 });
    expect(placed.above).toBe(true);
    expect(placed.height).toBe(300);
    expect(placed.top).toBe(394);
    expect(placed.left).toBe(970);
  });

  it("skips disabled options cyclically and stays put when all others are disabled", () => {
    expect(nextEnabled([false, true, false], 0, 1)).toBe(2);
    expect(nextEnabled([false, true, false], 2, 1)).toBe(0);
    expect(nextEnabled([true, false, true], 1, 1)).toBe(1);
    expect(nextEnabled([true, false, true], 1, -1)).toBe(1);
  });
});
