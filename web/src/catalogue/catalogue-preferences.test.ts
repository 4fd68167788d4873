import { describe, expect, it } from "vitest";
import { readCataloguePreferences, updateCataloguePreferences } from "./catalogue-preferences";
import { CATALOGUE_SOURCE_IDS, defaultEnabledSources, defaultSourcePriority } from "./catalogue-sources";

const legacySix = ["cenc", "jma", "cwa", "hko", "usgs", "emsc"];

describe("earthquake catalogue preferences", () => {
  it.each([
    [{ minimumMagnitude: 0 }, -99.9],
    [{ minimumMagnitude: "4" }, -99.9],
    [{ minimumMagnitude: 150 }, 99.9],
    [{ minimumMagnitude: 4 }, 4],
  ])("minimum magnitude %j reads %d", (stored, expected) => {
    expect(readCataloguePreferences(stored).minimumMagnitude).toBe(expected);
  });

  it("a stored priority keeps known ids once and gets the rest in default order", () => {
    const priority = readCataloguePreferences({ sourcePriority: ["usgs", "nope", "usgs"] }).sourcePriority;
    expect(priority).toEqual(["usgs", ...defaultSourcePriority.filter((id) => id !== "usgs")]);
  });

  it.each([
    ["the six old sources, no priority", { source: "all", enabledSources: legacySix }, [...defaultEnabledSources]],
    ["the six old sources with a priority", { source: "all", enabledSources: legacySix, sourcePriority: [] }, legacySix],
    ["a single old source", { source: "usgs" }, ["usgs"]],
    ["both", { source: "both" }, [...defaultEnabledSources]],
    ["all, no list", { source: "all" }, [...defaultEnabledSources]],
    ["unknown ids dropped", { enabledSources: ["usgs", "x", "usgs"] }, ["usgs"]],
  ])("enabled sources: %s", (_name, stored, expected) => {
    expect(readCataloguePreferences(stored).enabledSources).toEqual(expected);
  });

  it("setting a source without an enabled set: the one source, or every agency for all/both", () => {
    const current = readCataloguePreferences({ enabledSources: ["usgs"] });
    expect(updateCataloguePreferences(current, { source: "gfz" }).enabledSources).toEqual(["gfz"]);
    expect(defaultEnabledSources).not.toContain("icl");
    for (const source of ["all", "both"]) {
      expect(updateCataloguePreferences(current, { source }).enabledSources).toEqual([...CATALOGUE_SOURCE_IDS]);
    }
  });
});
