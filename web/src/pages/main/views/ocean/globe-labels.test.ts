import { describe, expect, it } from "vitest";
import { facesCamera, globeWorldPoint, layoutAtlas, mercatorWorldPoint, multiply } from "./globe-labels";

const RADIUS = 8192 / (2 * Math.PI);

describe("the globe label atlas", () => {
  it("packs labels in shelves a pixel apart in a power-of-two texture", () => {
    const layout = layoutAtlas(
      [
        { width: 40, height: 18 },
        { width: 30.2, height: 18 },
        { width: 50, height: 18 },
      ],
      64,
    );
    expect(layout).toEqual({
      width: 64,
      height: 64,
      rects: [
        { x: 1, y: 1, width: 40, height: 18 },
        { x: 1, y: 20, width: 31, height: 18 },
        { x: 1, y: 39, width: 50, height: 18 },
      ],
    });
  });

  it("leaves out what does not fit the largest texture, and nothing else", () => {
    const layout = layoutAtlas(
      [
        { width: 100, height: 18 },
        { width: 20, height: 18 },
        { width: 20, height: 18 },
        { width: 20, height: 18 },
        { width: 20, height: 18 },
      ],
      64,
    );
    // Too wide for the texture; then three to a shelf.
    expect(layout.rects.map((rect) => (rect ? `${rect.x},${rect.y}` : null))).toEqual([null, "1,1", "22,1", "43,1", "1,20"]);
    const crowded = layoutAtlas(Array.from({ length: 10 }, () => ({ width: 60, height: 18 })), 64);
    expect(crowded.rects.filter(Boolean)).toHaveLength(3);
    expect(crowded.height).toBe(64);
  });

  it("grows the texture's height with the shelves used", () => {
    const layout = layoutAtlas(Array.from({ length: 40 }, () => ({ width: 60, height: 36 })));
    const bottom = Math.max(...layout.rects.map((rect) => rect!.y + rect!.height));
    expect(layout.height).toBeGreaterThanOrEqual(bottom);
    expect(layout.height / 2).toBeLessThan(bottom + 1);
    expect(Math.log2(layout.width) % 1).toBe(0);
  });
});

describe("the label's place", () => {
  it("lies on the globe's sphere, raised by the column's metres", () => {
    expect(globeWorldPoint(0, 0, 0).map((v) => v.toFixed(3))).toEqual(["0.000", "0.000", RADIUS.toFixed(3)]);
    expect(globeWorldPoint(90, 0, 0)[0].toFixed(3)).toBe(RADIUS.toFixed(3));
    expect(globeWorldPoint(0, 90, 0)[1].toFixed(3)).toBe((-RADIUS).toFixed(3));
    // 63.71 km up is a hundredth of the earth's radius.
    expect((globeWorldPoint(0, 0, 63_710.088)[2] / RADIUS).toFixed(6)).toBe("1.010000");
  });

  it("is drawn only on the side that faces the camera", () => {
    // A camera looking at 0° E 0° N: the plane z >= 0.
    const plane = [0, 0, 1, 0] as const;
    expect(facesCamera(globeWorldPoint(10, 10, 0), plane)).toBe(true);
    expect(facesCamera(globeWorldPoint(170, 10, 0), plane)).toBe(false);
    expect(facesCamera(globeWorldPoint(170, 10, 0), null)).toBe(true);
  });

  it("is in mercator pixels once the globe gives way to the flat map", () => {
    expect(mercatorWorldPoint(0, 0, 12, 512)).toEqual([256, 256, 12]);
    expect(mercatorWorldPoint(-180, 85.051129, 0, 512).map((v) => Math.round(v) + 0)).toEqual([0, 0, 0]);
  });

  it("multiplies column-major matrices", () => {
    const translate = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1];
    const scale = [2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1];
    // Scale, then translate.
    expect(Array.from(multiply(translate, scale))).toEqual([2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1]);
    expect(Array.from(multiply(scale, translate))).toEqual([2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 18, 28, 1]);
  });
});
