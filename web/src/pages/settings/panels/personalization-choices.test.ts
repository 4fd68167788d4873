import { describe, expect, it } from "vitest";
import { CARD_STACK_STYLES, HYP_STYLES, isChoice, santaSeason } from "./personalization-choices";

describe("the sleigh's season", () => {
  it.each([
    ["2026-06-01T00:00:00Z", "2026-12-23T08:00:00.000Z", "2026-12-26T00:00:00.000Z"],
    ["2026-12-24T12:00:00Z", "2026-12-23T08:00:00.000Z", "2026-12-26T00:00:00.000Z"],
    ["2026-12-25T23:59:59Z", "2026-12-23T08:00:00.000Z", "2026-12-26T00:00:00.000Z"],
    // Over at midnight UTC on the 26th: next year's is named.
    ["2026-12-26T00:00:00Z", "2027-12-23T08:00:00.000Z", "2027-12-26T00:00:00.000Z"],
    ["2026-12-31T23:00:00Z", "2027-12-23T08:00:00.000Z", "2027-12-26T00:00:00.000Z"],
  ])("at %s runs %s to %s", (now, start, end) => {
    const season = santaSeason(new Date(now));
    expect([season.start.toISOString(), season.end.toISOString()]).toEqual([start, end]);
  });
});

describe("choices", () => {
  it.each([
    [CARD_STACK_STYLES, "vertical", true],
    [CARD_STACK_STYLES, "stacked", false],
    [CARD_STACK_STYLES, null, false],
    [HYP_STYLES, "subdued", true],
    [HYP_STYLES, "SREV", false],
  ] as const)("%#: %s is offered: %s", (choices, value, offered) => {
    expect(isChoice(choices, value)).toBe(offered);
  });
});
