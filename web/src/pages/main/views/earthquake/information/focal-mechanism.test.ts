import { describe, expect, it } from "vitest";
import { amplitudeAt, completeTensor, mechanismPath, mechanismPolygons, type Point, type Tensor } from "./focal-mechanism";

function area(polygon: Point[]): number {
  let sum = 0;
  polygon.forEach(([x, y], index) => {
    const [nx, ny] = polygon[(index + 1) % polygon.length]!;
    sum += x * ny - nx * y;
  });
  return Math.abs(sum) / 2;
}

// Filled area per quadrant of the drawing (x east, y south).
function quadrantAreas(tensor: Tensor): Record<"NE" | "SE" | "SW" | "NW", number> {
  const areas = { NE: 0, SE: 0, SW: 0, NW: 0 };
  for (const polygon of mechanismPolygons(tensor)) {
    const cx = polygon.reduce((sum, [x]) => sum + x, 0) / polygon.length;
    const cy = polygon.reduce((sum, [, y]) => sum + y, 0) / polygon.length;
    const key = `${cy < 0 ? "N" : "S"}${cx < 0 ? "W" : "E"}` as keyof typeof areas;
    areas[key] += area(polygon);
  }
  return areas;
}

const zero: Tensor = { mrr: 0, mtt: 0, mpp: 0, mrt: 0, mrp: 0, mtp: 0 };

describe("the focal-mechanism diagram", () => {
  it("fills opposite quadrants for a pure strike-slip tensor", () => {
    const areas = quadrantAreas({ ...zero, mtp: 1 });
    expect(areas.NE).toBe(0);
    expect(areas.SW).toBe(0);
    expect(areas.SE).toBeGreaterThan(1900);
    expect(areas.NW).toBeGreaterThan(1900);
    expect(areas.SE).toBeCloseTo(areas.NW, 6);
    // The opposite sign fills the other pair.
    const flipped = quadrantAreas({ ...zero, mtp: -1 });
    expect([flipped.SE, flipped.NW]).toEqual([0, 0]);
    // The cells' one diagonal makes the pairs differ by a sliver at the centre.
    expect(Math.abs(flipped.NE - areas.SE)).toBeLessThan(0.01 * areas.SE);
    expect(flipped.NE).toBeCloseTo(flipped.SW, 6);
  });

  it("fills the whole ball for an explosion and nothing for an implosion", () => {
    const explosion = quadrantAreas({ ...zero, mrr: 1, mtt: 1, mpp: 1 });
    const total = explosion.NE + explosion.SE + explosion.SW + explosion.NW;
    // Whole 2-unit cells out to a centre distance of 52: at least the circle.
    expect(total).toBeGreaterThan(Math.PI * 50 * 50);
    expect(mechanismPolygons({ ...zero, mrr: -1, mtt: -1, mpp: -1 })).toEqual([]);
  });

  it("splits a mixed cell along the interpolated nodal line", () => {
    // A thrust: compression at the centre, dilatation near the rim.
    const thrust: Tensor = { ...zero, mrr: 1, mtt: -0.5, mpp: -0.5 };
    expect(amplitudeAt(thrust, 0, 0)).toBeCloseTo(1, 9);
    expect(amplitudeAt(thrust, 0, -50)).toBeCloseTo(-0.5, 9);
    const polygons = mechanismPolygons(thrust);
    const partial = polygons.filter((polygon) => polygon.some(([x, y]) => !Number.isInteger(x) || !Number.isInteger(y)));
    expect(partial.length).toBeGreaterThan(0);
    // Every interpolated corner lies on the nodal line (amplitude ~0 within the cell's spread).
    for (const polygon of partial)
      for (const [x, y] of polygon) if (!Number.isInteger(x) || !Number.isInteger(y)) expect(Math.abs(amplitudeAt(thrust, x, y))).toBeLessThan(0.05);
  });

  it("draws only a complete tensor", () => {
    expect(completeTensor({ tensor: { mrr: 1, mtt: 1, mpp: 1, mrt: 0, mrp: 0 } })).toBeNull();
    expect(completeTensor({ tensor: { ...zero, mtp: Number.NaN } })).toBeNull();
    expect(completeTensor({ tensor: { ...zero } })).toEqual(zero);
    expect(mechanismPath({ ...zero, mtp: 1 })).toMatch(/^M[-\d. L]+Z/);
  });
});
