import { describe, expect, it } from "vitest";
import { createFpsWindow, formatMegabytes, fpsClass } from "./performance-counters";

describe("performance counters", () => {
  it.each([
    [null, "good"],
    [60, "good"],
    [50, "good"],
    [49, "fair"],
    [30, "fair"],
    [29, "poor"],
  ] as const)("%s frames per second is %s", (fps, expected) => {
    expect(fpsClass(fps)).toBe(expected);
  });

  it("reports once 500 ms have passed and starts a new window", () => {
    const counter = createFpsWindow(0);
    const reported: Array<number | null> = [];
    for (let t = 20; t <= 520; t += 20) reported.push(counter.frame(t));
    expect(reported.filter((value) => value !== null)).toEqual([50]);
    expect(counter.frame(540)).toBeNull();
  });

  it("formats memory in MB", () => {
    expect(formatMegabytes(99.94 * 1024 * 1024)).toBe("99.9");
    expect(formatMegabytes(100 * 1024 * 1024)).toBe("100");
    expect(formatMegabytes(512.6 * 1024 * 1024)).toBe("513");
  });
});
