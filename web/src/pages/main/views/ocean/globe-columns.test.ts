import { describe, expect, it } from "vitest";
import { circleRing, COLUMN_SIDES, COLUMN_STYLES, columnTopPx, globeColumnFeatures, metresPerPixel } from "./globe-columns";
import { columnHeight } from "./ocean-format";

describe("globe columns", () => {
  it("turns pixels into metres at the latitude and zoom", () => {
    expect(metresPerPixel(0, 0).toFixed(3)).toBe("78271.517");
    // Half as many metres a pixel one zoom step in, and fewer away from the equator.
    expect((metresPerPixel(0, 5.3) / metresPerPixel(0, 6.3)).toFixed(6)).toBe("2.000000");
    expect((metresPerPixel(60, 5) / metresPerPixel(0, 5)).toFixed(6)).toBe("0.500000");
  });

  it("draws a closed 24-sided circle of the given radius", () => {
    const ring = circleRing(142, 42, 10_000);
    expect(ring).toHaveLength(COLUMN_SIDES + 1);
    expect(ring[0]).toEqual(ring[COLUMN_SIDES]);
    const metresPerDegree = 40_075_016.686 / 360;
    const east = (ring[0]![0] - 142) * metresPerDegree * Math.cos((42 * Math.PI) / 180);
    const north = (ring[6]![1] - 42) * metresPerDegree;
    expect([Math.round(east), Math.round(north)]).toEqual([10_000, 10_000]);
  });

  it("extrudes a 2.5 m column (largest 2.5 m, zoom 5.3) to its 80 px in metres, with a cap and the selected ring", () => {
    const px = columnHeight(2.5, 2.5, 5.3);
    const collection = globeColumnFeatures(
      [
        { key: "a", longitude: 142, latitude: 42, heightPx: px, colour: "#ff4038", selected: true },
        { key: "b", longitude: 141, latitude: 40, heightPx: 0, colour: "#94a3b8", selected: false },
        { key: "c", longitude: Number.NaN, latitude: 40, heightPx: 10, colour: "#94a3b8", selected: false },
      ],
      5.3,
    );
    const perPixel = metresPerPixel(42, 5.3);
    expect(px).toBe(80);
    expect(collection.features.map((f) => `${f.properties.key}:${f.properties.part}:${f.properties.colour}:${f.properties.base}-${f.properties.height}`)).toEqual([
      `a:column:#ff4038:0-${Math.round(80 * perPixel)}`,
      `a:cap:#e7d6ee:${Math.round(80 * perPixel)}-${Math.round(82 * perPixel)}`,
      `a:ring:#ffffff:0-${Math.round(perPixel)}`,
      "b:column:#94a3b8:0-0",
      `b:cap:#e7d6ee:0-${Math.round(2 * metresPerPixel(40, 5.3))}`,
    ]);
    // The ring has a hole.
    expect(collection.features[2]!.geometry.coordinates).toHaveLength(2);
  });
});

describe("column styles", () => {
  const station = { key: "s", longitude: 142, latitude: 42, heightPx: 60, colour: "#f2df28", selected: true };
  const perPixel = metresPerPixel(42, 5.3);
  // Radius of a part's first ring in pixels, from its eastmost point.
  const radiusPx = (ring: Array<[number, number]>) =>
    Math.round(((Math.max(...ring.map((p) => p[0])) - 142) * (40_075_016.686 / 360) * Math.cos((42 * Math.PI) / 180)) / perPixel * 10) / 10;

  it.each([
    ["srev", ["column:#f2df28:9:0-60", "cap:#e7d6ee:9:60-62", "ring:#ffffff:14:0-1"]],
    ["minimal", ["column:#f2df28:5:0-60", "ring:#ffffff:10:0-1"]],
    ["capsule", ["column:#f2df28:13:0-52", "cap:#f2df28:10.4:52-56", "cap:#f2df28:6.5:56-60", "ring:#ffffff:18:0-1"]],
    // The flag hangs 5.5 px down from the top (54.5, in whole metres 54).
    ["flag", ["column:#e2e8f0:3:0-60", "flag:#f2df28:14:54-60", "ring:#ffffff:8:0-1"]],
  ] as const)("%s: radius, top and the selected ring", (style, parts) => {
    const features = globeColumnFeatures([station], 5.3, style).features;
    expect(
      features.map((f) => {
        const [base, height] = [f.properties.base, f.properties.height].map((m) => Math.round(m / perPixel));
        return `${f.properties.part}:${f.properties.colour}:${radiusPx(f.geometry.coordinates[0]!)}:${base}-${height}`;
      }),
    ).toEqual(parts);
    expect(columnTopPx(60, style)).toBe(style === "srev" ? 62 : 60);
  });

  it("keeps a column of no height flat in every style", () => {
    for (const style of COLUMN_STYLES) {
      const features = globeColumnFeatures([{ ...station, heightPx: Number.NaN, selected: false }], 5.3, style).features;
      expect(features.every((f) => f.properties.height <= Math.round(2 * perPixel))).toBe(true);
    }
  });
});
