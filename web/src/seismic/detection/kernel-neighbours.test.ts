import { describe, expect, it } from "vitest";
import { KernelNeighbours, type PlacedStation } from "./kernel-neighbours";

// A deterministic scatter over Japan, with two stations sharing a position.
function scatter(count: number, seed: number): PlacedStation[] {
  const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const points = Array.from({ length: count }, (_, i) => ({ id: `s${String(i).padStart(4, "0")}`, longitude: 129 + next() * 17, latitude: 30 + next() * 15 }));
  if (count > 3) points.push({ id: "dup", longitude: points[3]!.longitude, latitude: points[3]!.latitude });
  return points;
}

const lists = (n: KernelNeighbours) => n.ids.map((id, i) => [id, n.x[i], n.y[i], [...n.nd[i]!], [...n.ni[i]!]]);

function fresh(points: readonly PlacedStation[]): KernelNeighbours {
  const neighbours = new KernelNeighbours();
  neighbours.update(0, points);
  return neighbours;
}

describe("kernel neighbour lists", () => {
  it("numbers stations from 1 in id order and marks missing neighbours", () => {
    const neighbours = fresh([
      { id: "b", longitude: 139.1, latitude: 35 },
      { id: "a", longitude: 139, latitude: 35 },
    ]);
    expect(neighbours.ids).toEqual(["a", "b"]);
    expect(neighbours.ni[0]).toEqual([2, 0, 0, 0, 0, 0, 0]);
    expect(neighbours.nd[0]!.slice(1)).toEqual([-1000, -1000, -1000, -1000, -1000, -1000]);
  });

  it("keeps the lists of an unchanged generation and gives a full search's answer after every change", () => {
    let points = scatter(400, 7);
    const kept = new KernelNeighbours();
    kept.update(1, points);
    const before = kept.nd;
    kept.update(1, points.slice(10));
    expect(kept.nd).toBe(before);
    let next = 1000;
    const changes: Array<(list: PlacedStation[]) => PlacedStation[]> = [
      (list) => list.filter((_, i) => i % 37 !== 5),
      (list) => [...list, ...scatter(20, next++).map((p) => ({ ...p, id: `n${next}-${p.id}` }))],
      (list) => list.map((p, i) => (i % 50 === 0 ? { ...p, latitude: p.latitude + 0.05 } : p)),
      (list) => [...list.filter((_, i) => i % 11 !== 0), { id: "a-near", longitude: list[5]!.longitude + 0.001, latitude: list[5]!.latitude }],
      (list) => [...list, { id: "dup2", longitude: list[3]!.longitude, latitude: list[3]!.latitude }],
      (list) => list.slice(0, 6),
      (list) => [...list, ...scatter(3, next++).map((p) => ({ ...p, id: `m${next}-${p.id}` }))],
      (list) => [...list, ...scatter(300, next++).map((p) => ({ ...p, id: `b${next}-${p.id}` }))],
    ];
    changes.forEach((change, step) => {
      points = change(points);
      kept.update(step + 2, [...points].reverse());
      expect(lists(kept)).toEqual(lists(fresh(points)));
    });
  });

  it("follows a station list without a generation: unchanged lists are kept, changed ones renewed", () => {
    const points = scatter(120, 3);
    const followed = new KernelNeighbours();
    expect(followed.follow(points)).toBe(true);
    const nd = followed.nd;
    expect(followed.follow([...points].reverse())).toBe(false);
    expect(followed.nd).toBe(nd);
    const fewer = points.filter((_, i) => i % 9 !== 0);
    expect(followed.follow(fewer)).toBe(true);
    expect(lists(followed)).toEqual(lists(fresh(fewer)));
    const moved = fewer.map((p, i) => (i === 4 ? { ...p, longitude: p.longitude + 0.2 } : p));
    expect(followed.follow(moved)).toBe(true);
    expect(lists(followed)).toEqual(lists(fresh(moved)));
  });
});
