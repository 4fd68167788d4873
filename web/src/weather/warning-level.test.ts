import { describe, expect, it } from "vitest";
import { weatherWarningLevel } from "./warning-level";

describe("weather warning level", () => {
  it.each([
    [{ color: "橙色", severity: "minor" }, 4],
    [{ color: " RED ", severity: "minor" }, 5],
    [{ color: "黄", severity: null }, 3],
    [{ color: "purple", severity: "Severe" }, 4],
    [{ color: null, severity: "info" }, 1],
    [{ color: "", severity: "whatever" }, 0],
  ])("%o is level %i", (warning, level) => {
    expect(weatherWarningLevel(warning)).toBe(level);
  });
});
