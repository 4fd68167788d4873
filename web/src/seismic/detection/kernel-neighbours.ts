// The kernel's view of the station set: the stations in id order with their
// plane coordinates and their 7 nearest neighbours, kept from frame to frame
// for as long as the (id, position) set stays the same. When stations join,
// leave or move, only the stations whose 7 nearest could have changed search
// again (one of them left, a newcomer comes closer than the 7th, or they had
// fewer than 7); every other list is carried over with its numbers moved to
// the new order. A handful of searches look at every station directly; only
// many of them (or a repeated id) pay for building the k-d tree.

import { MISSING_NEIGHBOUR_KM, NEIGHBOUR_COUNT } from "./shake-kernel";
import { chordToKm, StationNeighbourCache, unitVector } from "./station-neighbours";

export interface PlacedStation {
  id: string;
  longitude: number;
  latitude: number;
}

// More newcomers than this at once and every station searches again.
const INCREMENTAL_ADDED_LIMIT = 64;
// Searches cheaper done by looking at every station than through a new tree:
// while searches × stations stays under this.
const DIRECT_SEARCH_WORK = 400_000;
const RAD = Math.PI / 180;

const round5 = (value: number): number => Math.round(value * 1e5) / 1e5;

function planeX(longitude: number): number {
  let d = longitude - 136;
  d = ((((d + 180) % 360) + 360) % 360) - 180;
  return round5(10 * d);
}

function planeY(latitude: number): number {
  const lat = Math.max(-85, Math.min(85, latitude)) * RAD;
  return round5(10 * (180 / Math.PI) * Math.log(Math.tan(Math.PI / 4 + lat / 2)) - 374.04780730560344);
}

const byId = (a: PlacedStation, b: PlacedStation) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// One set's lists, as KernelNeighbours keeps them.
interface ListSet {
  ids: string[];
  longitudes: number[];
  latitudes: number[];
  coords: Float64Array;
  x: number[];
  y: number[];
  nd: number[][];
  ni: number[][];
  d2: number[][];
}

const emptyLists = (): ListSet => ({ ids: [], longitudes: [], latitudes: [], coords: new Float64Array(0), x: [], y: [], nd: [], ni: [], d2: [] });

export class KernelNeighbours {
  private generation = Number.NaN;
  private readonly cache = new StationNeighbourCache();
  // Station i (0-based, id order).
  ids: string[] = [];
  private longitudes: number[] = [];
  private latitudes: number[] = [];
  // Unit vectors of the stations, as the k-d tree measures them (3 per station).
  private coords: Float64Array = new Float64Array(0);
  x: number[] = [];
  y: number[] = [];
  // Distances (km, −1000 when missing) and numbers (1-based, 0 when missing) of the 7 nearest.
  nd: number[][] = [];
  ni: number[][] = [];
  // The squared chords of the found neighbours, nearest first.
  private d2: number[][] = [];
  private repeated = false;
  // Candidates of a direct search, kept sorted by (squared chord, id).
  private readonly bestD2 = new Float64Array(NEIGHBOUR_COUNT);
  private readonly bestIndex = new Int32Array(NEIGHBOUR_COUNT);
  // The lists of the set before the current one, refilled by the next
  // renewal instead of new ones: once renewed, a set's lists are read nowhere.
  private spare: ListSet = emptyLists();
  // Working space of a renewal: old index → new index, and new index → old index.
  private movedSpace = new Int32Array(0);
  private fromSpace = new Int32Array(0);

  clear(): void {
    this.generation = Number.NaN;
    this.cache.clear();
    this.ids = [];
    this.longitudes = [];
    this.latitudes = [];
    this.coords = new Float64Array(0);
    this.x = [];
    this.y = [];
    this.nd = [];
    this.ni = [];
    this.d2 = [];
    this.repeated = false;
  }

  // Whether the lists are those of set `generation`.
  isCurrent(generation: number): boolean {
    return generation === this.generation;
  }

  // Brings the lists up to date with `stations` (any order) for a set
  // `generation`; a generation seen last time keeps everything as it is.
  update(generation: number, stations: Iterable<PlacedStation>): void {
    if (generation === this.generation) return;
    this.generation = generation;
    const points = Array.isArray(stations) ? [...(stations as readonly PlacedStation[])] : [...stations];
    this.renew(points.sort(byId));
  }

  // For a caller without a set generation: brings the lists up to date with
  // `stations` (distinct ids, any order); answers whether anything changed.
  follow(stations: readonly PlacedStation[]): boolean {
    let sorted = true;
    for (let i = 1; i < stations.length && sorted; i += 1) sorted = byId(stations[i - 1]!, stations[i]!) <= 0;
    const points = sorted ? stations : [...stations].sort(byId);
    const same = !Number.isNaN(this.generation) && points.length === this.ids.length && this.sameAs(points);
    if (same) return false;
    this.generation = 0;
    this.renew(points);
    return true;
  }

  private sameAs(points: readonly PlacedStation[]): boolean {
    for (let i = 0; i < points.length; i += 1) {
      const p = points[i]!;
      if (p.id !== this.ids[i] || p.longitude !== this.longitudes[i] || p.latitude !== this.latitudes[i]) return false;
    }
    return true;
  }

  private renew(points: readonly PlacedStation[]): void {
    const count = points.length;
    // A repeated id cannot be told apart from its twin in the carried-over lists.
    let repeated = false;
    for (let i = 1; i < count && !repeated; i += 1) repeated = points[i]!.id === points[i - 1]!.id;
    // Old index → new index (−1 when the station left or moved).
    if (this.movedSpace.length < this.ids.length) this.movedSpace = new Int32Array(Math.max(this.ids.length, 2 * this.movedSpace.length));
    if (this.fromSpace.length < count) this.fromSpace = new Int32Array(Math.max(count, 2 * this.fromSpace.length));
    const moved = this.movedSpace;
    moved.fill(-1, 0, this.ids.length);
    // New index → old index (−1 for a newcomer or a station that moved).
    const from = this.fromSpace;
    from.fill(-1, 0, count);
    const addedAt: number[] = [];
    if (repeated || this.repeated) {
      const previousIndex = new Map<string, number>();
      for (let i = 0; i < this.ids.length; i += 1) previousIndex.set(this.ids[i]!, i);
      for (let index = 0; index < count; index += 1) {
        const point = points[index]!;
        const before = previousIndex.get(point.id);
        if (before !== undefined && this.longitudes[before] === point.longitude && this.latitudes[before] === point.latitude) {
          moved[before] = index;
          from[index] = before;
        } else addedAt.push(index);
      }
    } else {
      // Both lists are in id order with distinct ids: one walk pairs them.
      const ids = this.ids;
      let before = 0;
      for (let index = 0; index < count; index += 1) {
        const point = points[index]!;
        while (before < ids.length && ids[before]! < point.id) before += 1;
        if (before < ids.length && ids[before] === point.id && this.longitudes[before] === point.longitude && this.latitudes[before] === point.latitude) {
          moved[before] = index;
          from[index] = before;
          before += 1;
        } else addedAt.push(index);
      }
    }
    const removed = this.ids.length - (count - addedAt.length);

    const next = this.spare;
    if (next.coords.length < count * 3) next.coords = new Float64Array(Math.max(count * 3, 2 * next.coords.length));
    const coords = next.coords;
    const x = next.x;
    const y = next.y;
    x.length = count;
    y.length = count;
    for (let index = 0; index < count; index += 1) {
      const before = from[index]!;
      if (before >= 0) {
        x[index] = this.x[before]!;
        y[index] = this.y[before]!;
        coords[index * 3] = this.coords[before * 3]!;
        coords[index * 3 + 1] = this.coords[before * 3 + 1]!;
        coords[index * 3 + 2] = this.coords[before * 3 + 2]!;
      } else {
        const point = points[index]!;
        x[index] = planeX(point.longitude);
        y[index] = planeY(point.latitude);
        // The same unit vector the k-d tree takes.
        coords.set(unitVector(point.latitude, point.longitude), index * 3);
      }
    }

    const searchAll = repeated || this.repeated || this.ids.length === 0 || addedAt.length > INCREMENTAL_ADDED_LIMIT;
    const nd = next.nd;
    const ni = next.ni;
    const d2 = next.d2;
    nd.length = count;
    ni.length = count;
    d2.length = count;
    const searches: number[] = [];
    for (let index = 0; index < count; index += 1) {
      const before = from[index]!;
      if (!searchAll && before >= 0 && this.carryOver(before, index, coords, moved, removed, addedAt, points, nd, ni, d2)) continue;
      searches.push(index);
    }
    if (searches.length > 0) {
      // Ties are settled by id, which a direct search can only do for distinct ids.
      if (!repeated && searches.length * count <= DIRECT_SEARCH_WORK) {
        for (const index of searches) this.searchDirect(index, coords, points, nd, ni, d2);
      } else {
        this.searchTree(searches, points, nd, ni, d2);
      }
    }
    this.repeated = repeated;
    const ids = next.ids;
    const longitudes = next.longitudes;
    const latitudes = next.latitudes;
    ids.length = count;
    longitudes.length = count;
    latitudes.length = count;
    for (let index = 0; index < count; index += 1) {
      const point = points[index]!;
      ids[index] = point.id;
      longitudes[index] = point.longitude;
      latitudes[index] = point.latitude;
    }
    this.spare = { ids: this.ids, longitudes: this.longitudes, latitudes: this.latitudes, coords: this.coords, x: this.x, y: this.y, nd: this.nd, ni: this.ni, d2: this.d2 };
    this.ids = ids;
    this.longitudes = longitudes;
    this.latitudes = latitudes;
    this.coords = coords;
    this.x = x;
    this.y = y;
    this.nd = nd;
    this.ni = ni;
    this.d2 = d2;
  }

  // The 7 nearest of each searching station through the k-d tree of all of them.
  private searchTree(searches: readonly number[], points: readonly PlacedStation[], nd: number[][], ni: number[][], d2: number[][]): void {
    this.cache.update(points);
    const tree = this.cache.tree;
    for (const index of searches) {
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
  }

  // The 7 nearest of station `index` by looking at every other station: the
  // same squared chords and the same (chord, id) order as the tree's search.
  private searchDirect(index: number, coords: Float64Array, points: readonly PlacedStation[], nd: number[][], ni: number[][], d2: number[][]): void {
    const bestD2 = this.bestD2;
    const bestIndex = this.bestIndex;
    let found = 0;
    const x = coords[index * 3]!;
    const y = coords[index * 3 + 1]!;
    const z = coords[index * 3 + 2]!;
    const count = points.length;
    for (let p = 0; p < count; p += 1) {
      if (p === index) continue;
      const dx = coords[p * 3]! - x;
      const dy = coords[p * 3 + 1]! - y;
      const dz = coords[p * 3 + 2]! - z;
      const chord = dx * dx + dy * dy + dz * dz;
      if (found === NEIGHBOUR_COUNT) {
        const worst = bestD2[NEIGHBOUR_COUNT - 1]!;
        if (!(chord < worst || (chord === worst && points[p]!.id < points[bestIndex[NEIGHBOUR_COUNT - 1]!]!.id))) continue;
      }
      let at = found < NEIGHBOUR_COUNT ? found : NEIGHBOUR_COUNT - 1;
      while (at > 0) {
        const other = bestD2[at - 1]!;
        if (!(chord < other || (chord === other && points[p]!.id < points[bestIndex[at - 1]!]!.id))) break;
        bestD2[at] = other;
        bestIndex[at] = bestIndex[at - 1]!;
        at -= 1;
      }
      bestD2[at] = chord;
      bestIndex[at] = p;
      if (found < NEIGHBOUR_COUNT) found += 1;
    }
    const distances: number[] = [];
    const numbers: number[] = [];
    const chords: number[] = [];
    for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
      if (k < found) {
        const chord = bestD2[k]!;
        distances.push(chordToKm(Math.sqrt(chord)));
        numbers.push(bestIndex[k]! + 1);
        chords.push(chord);
      } else {
        distances.push(MISSING_NEIGHBOUR_KM);
        numbers.push(0);
      }
    }
    nd[index] = distances;
    ni[index] = numbers;
    d2[index] = chords;
  }

  // Carries a kept station's list over when its 7 nearest cannot have changed.
  private carryOver(
    before: number,
    index: number,
    coords: Float64Array,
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
    let same = true;
    for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
      const number = numbers[k]!;
      if (number === 0) continue;
      const now = moved[number - 1]!;
      if (now < 0) return false;
      if (now + 1 !== number) same = false;
    }
    if (chords.length === NEIGHBOUR_COUNT && addedAt.length > 0) {
      const worst = chords[NEIGHBOUR_COUNT - 1]!;
      const worstId = points[moved[numbers[NEIGHBOUR_COUNT - 1]! - 1]!]!.id;
      const x = coords[index * 3]!;
      const y = coords[index * 3 + 1]!;
      const z = coords[index * 3 + 2]!;
      for (const at of addedAt) {
        // The squared chord as the tree measures it from station `index`.
        const dx = coords[at * 3]! - x;
        const dy = coords[at * 3 + 1]! - y;
        const dz = coords[at * 3 + 2]! - z;
        const chord = dx * dx + dy * dy + dz * dz;
        if (chord < worst || (chord === worst && points[at]!.id < worstId)) return false;
      }
    }
    // The old list is the station's own and read nowhere else once renewed: renumbered in place.
    if (!same) {
      for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
        const number = numbers[k]!;
        if (number !== 0) numbers[k] = moved[number - 1]! + 1;
      }
    }
    nd[index] = this.nd[before]!;
    ni[index] = numbers;
    d2[index] = chords;
    return true;
  }
}
