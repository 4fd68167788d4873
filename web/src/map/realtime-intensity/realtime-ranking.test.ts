import { describe, expect, it } from "vitest";
import { isRealtimePanelShown, rankRealtimeSamples, type PanelSample } from "./realtime-ranking";

const sample = (id: string, region: string, intensity: number, observedAt = 1000, continuousIntensity?: number): PanelSample => ({ id, label: `${id} 站`, region, intensity, observedAt, continuousIntensity });

describe("realtime intensity ranking", () => {
  it("keeps the stronger of two stations of a region, or both by station", () => {
    const samples = [sample("A", "宫城县北部", 2.1), sample("B", "宫城县北部", 3.4), sample("C", "岩手县南部", 2.8)];
    expect(rankRealtimeSamples(samples, { valueMode: "discrete", byStation: false }).map((r) => [r.place, r.grade])).toEqual([["宫城县北部", "3"], ["岩手县南部", "3"]]);
    expect(rankRealtimeSamples(samples, { valueMode: "discrete", byStation: true }).map((r) => r.place)).toEqual(["B 站", "C 站", "A 站"]);
  });

  it("reads each station's newest sample, the continuous value when asked, and drops what is below zero", () => {
    const samples = [sample("A", "R1", 5.1, 1000), sample("A", "R1", 1.2, 2000, 1.26), sample("B", "R2", -0.1), sample("C", "R3", Number.NaN)];
    const rows = rankRealtimeSamples(samples, { valueMode: "instrumental", byStation: false });
    expect(rows.map((r) => [r.key, r.intensity, r.grade, r.preciseLabel, r.foreground])).toEqual([["R1", 1.26, "1", "1.3", "#ffffff"]]);
    expect(rankRealtimeSamples([sample("D", "R4", 4.6)], { valueMode: "discrete", byStation: false })[0]!.foreground).toBe("#171a20");
  });

  it.each([
    ["smart", 0.4, false, false],
    ["smart", 0.5, false, true],
    ["smart", -0.4, true, true],
    ["smart", -0.6, true, false],
    ["on", 0, false, true],
    ["off", 5, true, false],
  ] as const)("in %s mode a top value of %s (reaction events: %s) shows the panel: %s", (mode, value, events, shown) => {
    const rows = rankRealtimeSamples([sample("A", "R", value)], { valueMode: "discrete", byStation: false, hasReactionEvents: events });
    expect(isRealtimePanelShown(rows, mode, events)).toBe(shown);
  });
});
