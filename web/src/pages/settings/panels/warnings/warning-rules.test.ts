import { describe, expect, it } from "vitest";
import { translateText } from "@/i18n/text-tables";
import { thresholdChoices, thresholdMember, toggledSources } from "./warning-rules";

describe("warning settings rules", () => {
  it.each([
    ["jma", "arrivalThresholdJma", 8, "震度 5- 及以上"],
    ["csis", "arrivalThresholdCsis", 11, "烈度 5 及以上"],
    ["mmi", "arrivalThresholdMmi", 11, "烈度 5 及以上"],
  ] as const)("scale %s edits %s", (scale, member, count, fifth) => {
    expect(thresholdMember(scale)).toBe(member);
    const choices = thresholdChoices(scale);
    expect(choices).toHaveLength(count);
    expect(translateText(choices[0]!.key, { value: choices[0]!.value })).toBe("无限制显示（默认）");
    expect(translateText(choices[5]!.key, { value: choices[5]!.value })).toBe(fifth);
  });

  it("keeps the sources in their fixed order", () => {
    expect(toggledSources(["cenc"], "jma", true)).toEqual(["jma", "cenc"]);
    expect(toggledSources(["hyp", "jma"], "self-detected", true)).toEqual(["jma", "self-detected", "hyp"]);
    expect(toggledSources(["jma"], "jma", false)).toEqual([]);
  });
});
