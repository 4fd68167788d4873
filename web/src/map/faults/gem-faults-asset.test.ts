import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The committed fault-line layer, as the converter wrote it.
const layer = JSON.parse(readFileSync(resolve(__dirname, "../../../data/gem-active-faults-external.geojson"), "utf8")) as {
  type: string;
  features: { type: string; properties: Record<string, unknown>; geometry: { type: string; coordinates: [number, number][] } }[];
};

describe("the GEM fault-line layer", () => {
  it("holds every one of the 16,195 lines, numbered by record, without names", () => {
    expect(layer.type).toBe("FeatureCollection");
    expect(layer.features).toHaveLength(16_195);
    const misnumbered = layer.features.filter((feature, index) => JSON.stringify(feature.properties) !== `{"catalog_id":${index + 1}}`);
    expect(misnumbered).toEqual([]);
  });

  it("keeps every line on the globe with at least two vertices", () => {
    const bad = layer.features.filter(
      (f) => f.geometry.type !== "LineString" || f.geometry.coordinates.length < 2 || f.geometry.coordinates.some(([lon, lat]) => !(Math.abs(lon) <= 180 && Math.abs(lat) <= 90)),
    );
    expect(bad.map((f) => f.properties.catalog_id)).toEqual([]);
  });
});
