import { describe, expect, it } from "vitest";
import { checkUsedBefore, USED_BEFORE_KEYS } from "./first-run-check";

type Case = [name: string, desktop: boolean, preferences: "record" | "none" | "fails", keys: string[], expected: boolean];

describe("the first-run check", () => {
  const cases: Case[] = [
    ["a fresh browser", false, "none", [], false],
    ["a fresh desktop", true, "none", [], false],
    ["the quick-start record alone", true, "fails", ["quorvel.quick-start.completed.v1"], true],
    ["a stored preferences record on the desktop", true, "record", [], true],
    ["a failing command: keys decide (none)", true, "fails", [], false],
    ["a failing command: keys decide (token)", true, "fails", ["quorvel.account.session-token.v1"], true],
    ["only the session token", false, "none", ["quorvel.account.session-token.v1"], true],
    ["only the intelligence session", false, "none", ["quorvel.intelligence.session.v1"], true],
    ["an unrelated key", false, "none", ["quorvel.hitokoto.v1"], false],
    ["Web Preview never asks the command", false, "record", [], false],
  ];
  it.each(cases)("%s", async (_name, desktop, preferences, keys, expected) => {
    let asked = 0;
    const used = await checkUsedBefore({
      desktop: () => desktop,
      loadPreferences: async () => {
        asked += 1;
        if (preferences === "fails") throw new Error("无法读取");
        return preferences === "record" ? { ui: {} } : null;
      },
      has: (key) => keys.includes(key),
    });
    expect(used).toBe(expected);
    expect(asked).toBe(desktop && !keys.includes("quorvel.quick-start.completed.v1") ? 1 : 0);
  });

  it("looks at the seven keys", () => {
    expect(USED_BEFORE_KEYS.join(" ")).toBe(
      "quorvel.quick-start.completed.v1 quorvel.app-preferences.v1 quorvel.account.session-token.v1 quorvel.earthquake-preferences.v1 quorvel.weather-hazard-preferences.v1 quorvel.ocean-hazard-preferences.v1 quorvel.intelligence.session.v1",
    );
  });
});
