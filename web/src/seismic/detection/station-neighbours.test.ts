import { describe, expect, it } from "vitest";
import { chordToKm, StationNeighbourCache, StationTree, type StationPoint } from "./station-neighbours";

// A deterministic scatter over Japan, with a few stations sharing a position.
function scatter(count: number): StationPoint[] {
  let seed = 12345;
  const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const points = Array.from({ length: count }, (_, i) => ({ id: `s${String(i).padStart(4, "0")}`, longitude: 129 + next() * 17, latitude: 30 + next() * 15 }));
  points.push({ id: "dup-b", longitude: points[0]!.longitude, latitude: points[0]!.latitude });
  points.push({ id: "dup-a", longitude: points[0]!.longitude, latitude: points[0]!.latitude });
  return points;
}

function bruteForce(points: readonly StationPoint[], index: number, k: number): string[] {
  const unit = (p: StationPoint) => {
    const lat = (p.latitude * Math.PI) / 180;
    const lon = (p.longitude * Math.PI) / 180;
    return [Math.cos(lat) * Math.cos(lon), Math.cos(lat) * Math.sin(lon), Math.sin(lat)];
  };
  const from = unit(points[index]!);
  return points
    .map((p, i) => ({ i, id: p.id, d: Math.hypot(...unit(p).map((v, axis) => v - from[axis]!)) }))
    .filter((entry) => entry.i !== index)
    .sort((a, b) => a.d - b.d || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .slice(0, k)
    .map((entry) => entry.id);
}

describe("nearest stations", () => {
  it("finds the same 7 nearest as a full search, ties settled by id", () => {
    const points = scatter(600);
    const tree = new StationTree(points);
    for (const index of [0, 1, 17, 299, 599, 600, 601]) {
      expect(tree.nearest(index, 7).map((n) => n.id)).toEqual(bruteForce(points, index, 7));
    }
    expect(tree.nearest(0, 2).map((n) => [n.id, n.distanceKm])).toEqual([
      ["dup-a", 0],
      ["dup-b", 0],
    ]);
  });

  it.each([
    [0, 0],
    [1 / 111.31949, 1],
    [80 / 111.31949, 80],
  ])("reports a northward offset of %d° as %d km", (degrees, km) => {
    const tree = new StationTree([
      { id: "a", longitude: 140, latitude: 36 },
      { id: "b", longitude: 140, latitude: 36 + degrees },
    ]);
    expect(tree.nearest(0, 1)[0]!.distanceKm).toBeCloseTo(km, 6);
  });

  it("keeps its tree until an id or a position changes", () => {
    const cache = new StationNeighbourCache();
    const points = scatter(20);
    expect(cache.update(points)).toBe(true);
    const tree = cache.tree;
    expect(cache.update(points.map((p) => ({ ...p })))).toBe(false);
    expect(cache.tree).toBe(tree);
    expect(cache.update(points.map((p, i) => (i === 3 ? { ...p, latitude: p.latitude + 1e-6 } : p)))).toBe(true);
    expect(cache.update(points.slice(1))).toBe(true);
    expect(chordToKm(2)).toBeCloseTo(Math.PI * 111.31949 * (180 / Math.PI), 6);
  });
});
