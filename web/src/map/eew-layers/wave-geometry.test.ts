import { describe, expect, it } from "vitest";
import { greatCircleKm } from "../../seismic/eew-intensity-estimate";
import { catEarRings, discPolygons, foldRadius, frontLines, radiusAtZoomZero, RING_POINTS } from "./wave-geometry";

describe("wave geometry", () => {
  it("gives the native circle's radius at zoom 0", () => {
    expect(radiusAtZoomZero(100, 35)).toBeCloseTo(1.5614, 4);
    expect(radiusAtZoomZero(-5, 35)).toBe(0);
    // Near the pole the cosine is held at 0.01.
    expect(radiusAtZoomZero(100, 90)).toBeCloseTo(radiusAtZoomZero(100, 0) * 100, 6);
  });

  it("draws a ring of 128 points at the radius, closed", () => {
    const [line] = frontLines(140, 36, 500);
    expect(frontLines(140, 36, 500)).toHaveLength(1);
    expect(line).toHaveLength(RING_POINTS + 1);
    expect(line![0]).toEqual(line![RING_POINTS]);
    for (const [lon, lat] of line!) expect(greatCircleKm(36, 140, lat, lon)).toBeCloseTo(500, 3);
  });

  it("splits a ring at the antimeridian, every piece inside the world", () => {
    const pieces = frontLines(179, 52, 400);
    expect(pieces).toHaveLength(2);
    for (const piece of pieces) for (const [lon] of piece) expect(Math.abs(lon)).toBeLessThanOrEqual(180);
    const polar = frontLines(0, 80, 2000); // round the North Pole
    for (const piece of polar) for (const [lon] of piece) expect(Math.abs(lon)).toBeLessThanOrEqual(180);
  });

  it("folds a front back past the antipode and fills only its first outbound lap", () => {
    const half = Math.PI * 6371.0088;
    expect(foldRadius(half - 100)).toMatchObject({ lap: 0, outbound: true });
    const back = foldRadius(half + 100);
    expect(back.outbound).toBe(false);
    expect(back.radiusKm).toBeCloseTo(half - 100, 6);
    expect(foldRadius(2 * half + 50)).toMatchObject({ lap: 1, outbound: true });
    expect(discPolygons(140, 36, half + 100)).toEqual([]);
    expect(discPolygons(140, 36, 2 * half + 50)).toEqual([]);
    expect(discPolygons(140, 36, 800)).toHaveLength(1);
  });

  it("fills a disc past the nearer pole with bands of triangles inside the world", () => {
    const polygons = discPolygons(140, 60, 5000);
    expect(polygons.length).toBeGreaterThan(RING_POINTS * 2 * 2);
    for (const polygon of polygons) for (const [lon] of polygon) expect(Math.abs(lon)).toBeLessThanOrEqual(180);
  });

  it("puts two ears of 17 points just outside the P front", () => {
    expect(catEarRings(140, 36, 0.4)).toEqual([]);
    const ears = catEarRings(140, 36, 200);
    expect(ears).toHaveLength(2);
    for (const ear of ears) {
      expect(ear).toHaveLength(18);
      const distances = ear.map(([lon, lat]) => greatCircleKm(36, 140, lat, lon));
      expect(Math.min(...distances)).toBeGreaterThan(195);
      expect(Math.max(...distances)).toBeLessThan(200 + 2 * 28);
    }
  });
});
