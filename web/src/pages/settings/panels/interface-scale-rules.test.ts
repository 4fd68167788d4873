import { describe, expect, it } from "vitest";
import { canApplyScale, previewFactor, readScaleField } from "./interface-scale-rules";

describe("the interface scale field", () => {
  it.each([
    ["100", 100],
    ["200", 200],
    [" 150 ", 150],
    ["99", null],
    ["201", null],
    ["150.5", null],
    ["", null],
    ["1e2", null],
    ["-100", null],
  ])("reads %j as %s", (text, value) => {
    expect(readScaleField(text)).toBe(value);
  });

  it.each([
    [{ desktop: true, value: 150, current: 100, busy: false }, true],
    [{ desktop: true, value: 100, current: 100, busy: false }, false],
    [{ desktop: true, value: null, current: 100, busy: false }, false],
    [{ desktop: true, value: 150, current: 100, busy: true }, false],
    [{ desktop: false, value: 150, current: 100, busy: false }, false],
  ])("applies %o: %s", (options, expected) => {
    expect(canApplyScale(options)).toBe(expected);
  });

  it("scales the preview against the zoom in force on the desktop only", () => {
    expect([previewFactor(150, 125, true), previewFactor(150, 125, false)]).toEqual([1.2, 1.5]);
  });
});
