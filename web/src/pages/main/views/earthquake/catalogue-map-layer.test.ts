import { describe, expect, it } from "vitest";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import { catalogueClickCounts, catalogueFeatures, PICK_QUIET_MS } from "./catalogue-map-layer";

function event(id: string, fields: Partial<CatalogueEvent> = {}): CatalogueEvent {
  const base = {
    id,
    sourceEventId: id,
    source: "cenc",
    sourceLabel: "CENC",
    provider: "wolfx",
    occurredAt: "2026-12-14T07:40:12Z",
    latitude: 29.59,
    longitude: 102.08,
    place: "四川甘孜州泸定县",
    magnitude: 4.8,
    magnitudeType: "M",
    depthKm: 12,
    intensity: null,
    intensityScale: "china" as const,
    ...fields,
  };
  return { ...base, reports: [base] } as CatalogueEvent;
}

describe("the catalogue on the map", () => {
  it("places each event with a readable position, newest on top, the selected one marked", () => {
    const features = catalogueFeatures([event("new"), event("bad", { latitude: Number.NaN }), event("old", { magnitude: null })], "jma", "old");
    expect(features.map((feature) => [feature.properties.id, feature.properties.magnitude, feature.properties.selected])).toEqual([
      ["old", 0, true],
      ["new", 4.8, false],
    ]);
    expect(features[1]!.geometry.coordinates).toEqual([102.08, 29.59]);
  });

  it("ignores catalogue clicks for 250 ms after a pick", () => {
    const table: [number, boolean][] = [
      [0, false],
      [PICK_QUIET_MS - 1, false],
      [PICK_QUIET_MS, true],
      [1_000, true],
    ];
    for (const [after, counts] of table) expect(catalogueClickCounts(10_000 + after, 10_000), `${after} ms`).toBe(counts);
    expect(catalogueClickCounts(0, Number.NEGATIVE_INFINITY)).toBe(true);
  });
});
