import { describe, expect, it } from "vitest";

import pageScale from "../../data/nied-color-scale.json";
import { NIED_COLOR_SCALE, niedLegendGradient, parseNiedColorScale } from "./nied-color-scale";
import { readProgramSource } from "./testing/program-source";

// Read from the program's sources at test time.
function readNiedReaderSource(): Promise<string> {
  return readProgramSource("src/feeds/nied.cpp");
}

// The back end's NIED reader carries the scale as a JSON text split over raw
// string pieces; joined, it must be the page's table entry for entry.
async function backEndScale(): Promise<unknown> {
  const literal = /kBuiltinColorScale\s*=([\s\S]*?);/.exec(await readNiedReaderSource())?.[1] ?? "";
  const pieces = [...literal.matchAll(/R"\(([\s\S]*?)\)"|"([^"]*)"/g)].map((match) => match[1] ?? match[2] ?? "");
  return JSON.parse(pieces.join(""));
}

describe("NIED colour scale", () => {
  it("is the back end's table, 101 entries from −3.0 to 7.0", async () => {
    expect(pageScale).toEqual(await backEndScale());
    expect(NIED_COLOR_SCALE).toHaveLength(101);
    expect(NIED_COLOR_SCALE[0]).toEqual({ Intensity: -3, R: 0, G: 0, B: 205 });
    expect(NIED_COLOR_SCALE[100]).toEqual({ Intensity: 7, R: 170, G: 0, B: 0 });
  });

  it("sorts on load and drops entries with a non-numeric field", () => {
    const loaded = parseNiedColorScale([
      { Intensity: 1, R: 1, G: 1, B: 1 },
      { Intensity: "0.5", R: 2, G: 2, B: 2 },
      { Intensity: -1, R: 3, G: 3, B: null },
      { Intensity: 0, R: 4, G: 4, B: 4 },
      null,
    ]);
    expect(loaded.map((entry) => entry.Intensity)).toEqual([0, 1]);
    expect(parseNiedColorScale({})).toEqual([]);
  });

  it("writes the legend bottom to top with each entry at its position", () => {
    const gradient = niedLegendGradient();
    expect(gradient.startsWith("linear-gradient(to top, #0000CD 0%, #0007D1 1%,")).toBe(true);
    expect(gradient).toContain("#FFFF00 50%");
    expect(gradient.endsWith("#AA0000 100%)")).toBe(true);
  });
});
