import { describe, expect, it } from "vitest";
import { epicenterScroll } from "./epicenter-scroll";

describe("the epicentre scroll", () => {
  it.each([
    // text width, box width -> scrolling, distance (overflow + 24 px), duration max(5, overflow / 22 + 3) s
    [300, 300, false, 24, 5],
    [301, 300, false, 25, 5],
    [302, 300, true, 26, 5],
    [344, 300, true, 68, 5],
    [400, 300, true, 124, 7.5],
    [1400, 300, true, 1124, 53],
  ])("text %i px in a box of %i px", (text, box, scrolling, distance, durationSeconds) => {
    expect(epicenterScroll(text, box)).toEqual({ scrolling, distance, durationSeconds });
  });
});
