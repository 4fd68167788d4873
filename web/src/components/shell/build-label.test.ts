import { describe, expect, it } from "vitest";
import { buildLabel } from "./build-label";

describe("buildLabel", () => {
  it.each([
    ["1.0.12-beta.1", "Beta 1.0.12"],
    ["1.0.12-beta.3", "Beta 1.0.12 · 3"],
    ["1.0.12-BETA.12", "Beta 1.0.12 · 12"],
    ["1.0.12-beta.0", "Beta 1.0.12"],
    ["1.0.12-beta.03", "1.0.12-beta.03"],
    ["1.0.12", "1.0.12"],
    ["1.0.12-rc.2", "1.0.12-rc.2"],
  ])("%s reads %s", (version, label) => {
    expect(buildLabel(version, "remote", "模拟数据")).toBe(label);
  });

  it("shows the mock word in the mock data mode", () => {
    expect(buildLabel("1.0.12-beta.3", "mock", "模拟数据")).toBe("模拟数据");
  });
});
