import { describe, expect, it } from "vitest";
import { placeStarfield, smoothstep, starfieldOpacity, STARFIELD_MAX_OPACITY, type StarfieldCamera } from "./starfield";

// At zoom 1 on a 1060 × 960 map, centred at 30° E 30° N, the line sits in open
// sky below the globe's disc.
const OPEN_SKY: StarfieldCamera = { projection: "globe", zoom: 1, center: [30, 30], bearing: 0, pitch: 0, width: 1060, height: 960 };

describe("the starfield line", () => {
  it("fades with zoom and near the map's edges", () => {
    expect(smoothstep(0.9, 1.7, 0.9)).toBe(0);
    expect(smoothstep(0.9, 1.7, 1.7)).toBe(1);
    expect(starfieldOpacity(0.5, 100)).toBeCloseTo(STARFIELD_MAX_OPACITY, 10);
    expect(starfieldOpacity(1.0, 100)).toBeCloseTo(0.2 * (1 - smoothstep(0.9, 1.7, 1.0)), 10);
    expect(starfieldOpacity(1.7, 100)).toBe(0);
    expect(starfieldOpacity(0.5, 0)).toBe(0);
    expect(starfieldOpacity(0.5, 12)).toBeCloseTo(0.1, 10);
  });

  it("shows at zoom 1.0 in open sky, at most 0.2", () => {
    const placed = placeStarfield(OPEN_SKY);
    expect(placed.visible).toBe(true);
    expect(placed.opacity).toBeGreaterThan(0.15);
    expect(placed.opacity).toBeLessThanOrEqual(0.2);
  });

  it("hides where it must", () => {
    const table: [string, Partial<StarfieldCamera>][] = [
      ["zoom 1.8 on the globe", { zoom: 1.8 }],
      ["zoom 1.7", { zoom: 1.7 }],
      ["the flat map", { projection: "flat" }],
      ["a corner on the globe's disc", { center: [30, 0], width: 580, height: 600 }],
      ["the direction facing the viewer", { center: [-150, -40] }],
      ["a degenerate camera", { zoom: Number.NaN }],
      ["an empty map", { width: 0 }],
    ];
    for (const [name, change] of table) expect(placeStarfield({ ...OPEN_SKY, ...change }).visible, name).toBe(false);
  });

  it("turns with the bearing and moves with the centre", () => {
    const turned = placeStarfield({ ...OPEN_SKY, bearing: 5 });
    const moved = placeStarfield({ ...OPEN_SKY, center: [27, 30] });
    const still = placeStarfield(OPEN_SKY);
    expect(turned.rotation).toBe(-5);
    expect(moved.x).not.toBeCloseTo(still.x, 0);
  });
});
