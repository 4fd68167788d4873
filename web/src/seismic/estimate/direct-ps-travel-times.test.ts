import { describe, expect, it } from "vitest";
import directPsText from "../../../data/iasp91-direct-ps.json?raw";
import { centralAngleDegrees, DIRECT_PS_KM_PER_DEGREE, directPsTravelTime } from "./direct-ps-travel-times";
import { readProgramSource } from "../testing/program-source";
import { parseTravelTimeTables } from "./travel-time-data";
import { DIRECT_PS_INVALID, parseDirectPsGrid } from "./travel-time-tables";

describe("direct P/S grid", () => {
  const grid = parseTravelTimeTables().directPs!;

  it("is the back end's grid, byte for byte", async () => {
    expect(directPsText === (await readProgramSource("src/alerting/iasp91_direct_ps.json"))).toBe(true);
  });

  it("loads 25 depths × 461 distances in the table chunk", () => {
    expect([grid.depthsKm.length, grid.distancesDegrees.length, grid.pSeconds.length]).toEqual([25, 461, 25 * 461]);
    expect([grid.depthsKm.at(-1), grid.distancesDegrees.at(-1)]).toEqual([700, 95]);
  });

  it.each([
    ["P at 12.5 km, 1.025° (bilinear)", "p", 12.5, 1.025, "19.5731"],
    ["P on a grid point", "p", 10, 1, "19.2337"],
    ["the last grid point", "p", 700, 95, grid.pSeconds[25 * 461 - 1]!.toFixed(4)],
  ] as const)("%s", (_case, phase, depth, distance, expected) => {
    expect(directPsTravelTime(grid, phase, depth, distance)?.toFixed(4)).toBe(expected);
  });

  it.each([
    ["beyond 95°", 10, 95.1],
    ["deeper than 700 km", 701, 10],
    ["above the surface", -1, 10],
    ["a negative distance", 10, -0.01],
    ["not a number", Number.NaN, 10],
  ])("gives no time %s", (_case, depth, distance) => {
    expect(directPsTravelTime(grid, "p", depth, distance)).toBeNull();
    expect(directPsTravelTime(grid, "s", depth, distance)).toBeNull();
  });

  it("gives no time in a cell touching an empty entry with positive weight, and ignores one of weight 0", () => {
    const small = parseDirectPsGrid(
      JSON.stringify({ depthsKm: [0, 10], distancesDegrees: [0, 1, 2], seconds: [[0, 10, 20], [1, 11, null]], sSeconds: [[0, 1, 2], [3, 4, 5]] }),
    );
    expect(small.ok).toBe(true);
    if (!small.ok) return;
    expect(directPsTravelTime(small.value, "p", 5, 1.5)).toBeNull();
    expect(directPsTravelTime(small.value, "p", 5, 1)).toBe(10.5);
    expect(directPsTravelTime(small.value, "p", 0, 1.5)).toBe(15);
    expect(directPsTravelTime(small.value, "s", 5, 1.5)).toBe(3);
  });

  it.each([
    ["a single depth", { depthsKm: [0], distancesDegrees: [0, 1], seconds: [[0, 1]], sSeconds: [[0, 1]] }],
    ["a descending axis", { depthsKm: [10, 0], distancesDegrees: [0, 1], seconds: [[0, 1], [0, 1]], sSeconds: [[0, 1], [0, 1]] }],
    ["a row short of an entry", { depthsKm: [0, 10], distancesDegrees: [0, 1], seconds: [[0, 1], [0]], sSeconds: [[0, 1], [0, 1]] }],
    ["a missing row", { depthsKm: [0, 10], distancesDegrees: [0, 1], seconds: [[0, 1]], sSeconds: [[0, 1], [0, 1]] }],
    ["a text entry", { depthsKm: [0, 10], distancesDegrees: [0, 1], seconds: [[0, 1], [0, "1"]], sSeconds: [[0, 1], [0, 1]] }],
  ])("refuses %s", (_case, document) => {
    expect(parseDirectPsGrid(JSON.stringify(document))).toEqual({ ok: false, error: DIRECT_PS_INVALID });
  });

  it("measures central angles in degrees, kilometres on 6,371 km", () => {
    expect(centralAngleDegrees(0, 0, 0, 90)).toBeCloseTo(90, 10);
    expect(centralAngleDegrees(35, 139, 35, 139)).toBe(0);
    expect(DIRECT_PS_KM_PER_DEGREE).toBeCloseTo(111.19493, 5);
  });
});
