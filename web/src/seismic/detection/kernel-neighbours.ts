// The kernel's view of the station set: the stations in id order with their
// plane coordinates and their 7 nearest neighbours, kept from frame to frame
// for as long as the (id, position) set stays the same. When stations join,
// leave or move, only the stations whose 7 nearest could have changed search
// the tree again (one of them left, a newcomer comes closer than the 7th, or
// they had fewer than 7); every other list is carried over with its numbers
// moved to the new order.

import { MISSING_NEIGHBOUR_KM, NEIGHBOUR_COUNT } from "./shake-kernel";
import { StationNeighbourCache, type StationTree } from "./station-neighbours";

export interface PlacedStation {
  id: string;
  longitude: number;
  latitude: number;
}

// More newcomers than this at once and every station searches again.
const INCREMENTAL_ADDED_LIMIT = 64;
const RAD = Math.PI / 180;

const round5 = (value: number): number => Math.round(value * 1e5) / 1e5;

export function planeX(longitude: number): number {
  let d = longitude - 136;
  d = ((((d + 180) % 360) + 360) % 360) - 180;
  return round5(10 * d);
}

export function planeY(latitude: number): number {
  const lat = Math.max(-85, Math.min(85, latitude)) * RAD;
  return round5(10 * (180 / Math.PI) * Math.log(Math.tan(Math.PI / 4 + lat / 2)) - 374.04780730560344);
}

const byId = (a: PlacedStation, b: PlacedStation) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export class KernelNeighbours {
  private generation = Number.NaN;
  private readonly cache = new StationNeighbourCache();
  // Station i (0-based, id order).
  ids: string[] = [];
  private longitudes: number[] = [];
  private latitudes: number[] = [];
  x: number[] = [];
  y: number[] = [];
  // Distances (km, −1000 when missing) and numbers (1-based, 0 when missing) of the 7 nearest.
  nd: number[][] = [];
  ni: number[][] = [];
  // The squared chords of the found neighbours, nearest first.
  private d2: number[][] = [];
  private repeated = false;

  clear(): void {
    this.generation = Number.NaN;
    this.cache.clear();
    this.ids = [];
    this.longitudes = [];
    this.latitudes = [];
    this.x = [];
    this.y = [];
    this.nd = [];
    this.ni = [];
    this.d2 = [];
    this.repeated = false;
  }

  // Brings the lists up to date with `stations` (any order) for a set
  // `generation`; a generation seen last time keeps everything as it is.
  update(generation: number, stations: Iterable<PlacedStation>): void {
    if (generation === this.generation) return;
    this.generation = generation;
    const points: PlacedStation[] = [];
    for (const { id, longitude, latitude } of stations) points.push({ id, longitude, latitude });
    this.renew(points.sort(byId));
  }

  // For a caller without a set generation: brings the lists up to date with
  // `stations` (distinct ids, any order); answers whether anything changed.
  follow(stations: readonly PlacedStation[]): boolean {
    const points = [...stations].sort(byId);
    const same =
      !Number.isNaN(this.generation) &&
      points.length === this.ids.length &&
      points.every((p, i) => p.id === this.ids[i] && p.longitude === this.longitudes[i] && p.latitude === this.latitudes[i]);
    if (same) return false;
    this.generation = 0;
    this.renew(points);
    return true;
  }

  private renew(points: PlacedStation[]): void {
    const previousIndex = new Map<string, number>();
    for (let i = 0; i < this.ids.length; i += 1) previousIndex.set(this.ids[i]!, i);
    // Old index → new index (−1 when the station left or moved).
    const moved = new Int32Array(this.ids.length).fill(-1);
    // New index → old index (−1 for a newcomer or a station that moved).
    const from = new Int32Array(points.length).fill(-1);
    const addedAt: number[] = [];
    points.forEach((point, index) => {
      const before = previousIndex.get(point.id);
      if (before !== undefined && this.longitudes[before] === point.longitude && this.latitudes[before] === point.latitude) {
        moved[before] = index;
        from[index] = before;
      } else addedAt.push(index);
    });
    const removed = this.ids.length - (points.length - addedAt.length);

    this.cache.update(points);
    const tree = this.cache.tree;
    // A repeated id cannot be told apart from its twin in the carried-over lists.
    let repeated = false;
    for (let i = 1; i < points.length && !repeated; i += 1) repeated = points[i]!.id === points[i - 1]!.id;
    const searchAll = repeated || this.repeated || this.ids.length === 0 || addedAt.length > INCREMENTAL_ADDED_LIMIT;
    const nd: number[][] = new Array<number[]>(points.length);
    const ni: number[][] = new Array<number[]>(points.length);
    const d2: number[][] = new Array<number[]>(points.length);
    const x: number[] = new Array<number>(points.length);
    const y: number[] = new Array<number>(points.length);
    for (let index = 0; index < points.length; index += 1) {
      const point = points[index]!;
      const before = from[index]!;
      if (before >= 0) {
        x[index] = this.x[before]!;
        y[index] = this.y[before]!;
      } else {
        x[index] = planeX(point.longitude);
        y[index] = planeY(point.latitude);
      }
      if (!searchAll && before >= 0 && this.carryOver(before, index, tree, moved, removed, addedAt, points, nd, ni, d2)) continue;
      this.search(index, tree, nd, ni, d2);
    }
    this.repeated = repeated;
    this.ids = points.map((point) => point.id);
    this.longitudes = points.map((point) => point.longitude);
    this.latitudes = points.map((point) => point.latitude);
    this.x = x;
    this.y = y;
    this.nd = nd;
    this.ni = ni;
    this.d2 = d2;
  }

  private search(index: number, tree: StationTree, nd: number[][], ni: number[][], d2: number[][]): void {
    const near = tree.nearest(index, NEIGHBOUR_COUNT);
    const distances: number[] = [];
    const numbers: number[] = [];
    const chords: number[] = [];
    for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
      const found = near[k];
      distances.push(found ? found.distanceKm : MISSING_NEIGHBOUR_KM);
      numbers.push(found ? found.index + 1 : 0);
      if (found) chords.push(found.squaredChord);
    }
    nd[index] = distances;
    ni[index] = numbers;
    d2[index] = chords;
  }

  // Carries a kept station's list over when its 7 nearest cannot have changed.
  private carryOver(
    before: number,
    index: number,
    tree: StationTree,
    moved: Int32Array,
    removed: number,
    addedAt: readonly number[],
    points: readonly PlacedStation[],
    nd: number[][],
    ni: number[][],
    d2: number[][],
  ): boolean {
    const chords = this.d2[before]!;
    const numbers = this.ni[before]!;
    if (chords.length < NEIGHBOUR_COUNT) {
      if (removed > 0 || addedAt.length > 0) return false;
    }
    const renumbered: number[] = [];
    for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
      const number = numbers[k]!;
      if (number === 0) {
        renumbered.push(0);
        continue;
      }
      const now = moved[number - 1]!;
      if (now < 0) return false;
      renumbered.push(now + 1);
    }
    if (chords.length === NEIGHBOUR_COUNT && addedAt.length > 0) {
      const worst = chords[NEIGHBOUR_COUNT - 1]!;
      const worstId = points[renumbered[NEIGHBOUR_COUNT - 1]! - 1]!.id;
      for (const at of addedAt) {
        const chord = tree.squaredChord(index, at);
        if (chord < worst || (chord === worst && points[at]!.id < worstId)) return false;
      }
    }
    nd[index] = this.nd[before]!;
    ni[index] = renumbered;
    d2[index] = chords;
    return true;
  }
}
