import { describe, expect, it } from "vitest";
import jma2001Text from "../../../data/jma2001-travel-times.txt?raw";
import { parseTravelTimeTables } from "./travel-time-data";
import {
  COEFFICIENTS_INVALID,
  DISTANT_BAD_SAMPLE,
  IASP91_INVALID,
  JMA2001_EMPTY,
  parseDistantTable,
  parseIasp91Table,
  parseJma2001Table,
  parseSrevCoefficients,
} from "./travel-time-tables";

describe("committed travel-time tables", () => {
  const tables = parseTravelTimeTables();

  it("all parse, with the grids they promise", () => {
    expect(tables.errors).toEqual([]);
    expect(tables.jma2001!.depthsKm.length).toBe(106);
    expect(tables.jma2001!.distancesKm.length).toBe(236);
    expect(tables.jma2001!.pSeconds.length).toBe(25_016);
    expect([tables.jma2001!.depthsKm.at(-1), tables.jma2001!.distancesKm.at(-1)]).toEqual([700, 2000]);
    expect(tables.distant!.depthsKm.length).toBe(41);
    expect(tables.distant!.distancesKm.length).toBe(80);
    expect([tables.distant!.distancesKm[0], tables.distant!.distancesKm.at(-1), tables.distant!.depthsKm.at(-1)]).toEqual([2100, 10000, 600]);
    expect(tables.iasp91!.depthsKm.length).toBe(18);
    expect(tables.iasp91!.anglesDegrees.length).toBe(501);
    expect(tables.srevCoefficients!.length).toBe(1704);
  });

  it("keeps every JMA2001 sample where its row says", () => {
    const grid = tables.jma2001!;
    const rows = jma2001Text.trim().split("\n");
    for (const row of [rows[0]!, rows[1234]!, rows.at(-1)!]) {
      const [, p, , s, depth, distance] = row.trim().split(/\s+/).map(Number) as number[];
      const cell = grid.depthsKm.indexOf(depth!) * 236 + grid.distancesKm.indexOf(distance!);
      expect([grid.pSeconds[cell], grid.sSeconds[cell]]).toEqual([p, s]);
    }
  });
});

describe("table faults", () => {
  const good = "P 0.000 S 0.000 0 0\nP 1.000 S 2.000 0 10\nP 2.000 S 3.000 10 0\nP 3.000 S 4.000 10 10\n";

  it("accepts a complete grid in any row order, with CR LF and blank lines", () => {
    const shuffled = good.trim().split("\n").reverse().join("\r\n") + "\r\n\r\n";
    const result = parseJma2001Table(shuffled);
    expect(result.ok && Array.from(result.value.pSeconds)).toEqual([0, 1, 2, 3]);
  });

  it.each([
    ["a word in a time", "P 1.0x S 2.000 0 10"],
    ["a missing field", "P 1.000 S 2.000 0"],
    ["a negative distance", "P 1.000 S 2.000 0 -10"],
    ["the phases swapped", "S 1.000 P 2.000 0 10"],
    ["a sample given twice", "P 0.000 S 0.000 0 0"],
  ])("names the JMA2001 row with %s", (_case, row) => {
    expect(parseJma2001Table(good + row + "\n")).toEqual({ ok: false, error: `JMA2001 走时表存在无法解析的记录：${row}` });
  });

  it("names a row of a depth that lacks a distance", () => {
    expect(parseJma2001Table(good + "P 4.000 S 5.000 20 0\n")).toEqual({
      ok: false,
      error: "JMA2001 走时表存在无法解析的记录：P 4.000 S 5.000 20 0",
    });
  });

  it("refuses an empty JMA2001 table and a bad distant sample", () => {
    expect(parseJma2001Table(" \n\n")).toEqual({ ok: false, error: JMA2001_EMPTY });
    expect(parseDistantTable(good + "P nan S 1 0 20\n")).toEqual({ ok: false, error: DISTANT_BAD_SAMPLE });
  });

  it("refuses malformed IASP91 and coefficient documents", () => {
    const iasp = { depthsKm: [0, 10], anglesDegrees: [0, 1], p: [[0, 1], [1, 2]], s: [[0, 1], [1, null]] };
    expect(parseIasp91Table(JSON.stringify(iasp)).ok).toBe(true);
    expect(parseIasp91Table(JSON.stringify({ ...iasp, s: [[0, 1], [1, "2"]] }))).toEqual({ ok: false, error: IASP91_INVALID });
    expect(parseIasp91Table(JSON.stringify({ ...iasp, depthsKm: [10, 0] }))).toEqual({ ok: false, error: IASP91_INVALID });
    expect(parseIasp91Table("{")).toEqual({ ok: false, error: IASP91_INVALID });
    expect(parseSrevCoefficients(JSON.stringify(new Array(1703).fill(1)))).toEqual({ ok: false, error: COEFFICIENTS_INVALID });
    expect(parseSrevCoefficients(JSON.stringify(new Array(1704).fill(1))).ok).toBe(true);
  });
});
