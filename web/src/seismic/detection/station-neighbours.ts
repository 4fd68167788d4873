// Nearest stations on the sphere: a k-d tree over unit vectors, searched by
// the straight-line (chord) distance, ties broken by station id. The quality
// selector and reaction detection both take their neighbour lists from it,
// and rebuild it only when the set of (id, position) changes.

export interface StationPoint {
  id: string;
  longitude: number;
  latitude: number;
}

interface Neighbour {
  index: number;
  id: string;
  distanceKm: number;
  // The squared chord between the unit vectors, which orders the neighbours.
  squaredChord: number;
}

const DEGREE_KM = 111.31949;
const RAD = Math.PI / 180;

// The distance along the sphere for a chord between unit vectors, in km.
export const chordToKm = (chord: number): number => 2 * DEGREE_KM * (180 / Math.PI) * Math.asin(Math.min(1, chord / 2));

// A position as a unit vector, the measure of every neighbour search: other
// searches that must find exactly what the tree finds take it from here.
export function unitVector(latitude: number, longitude: number): [number, number, number] {
  const lat = latitude * RAD;
  const lon = longitude * RAD;
  return [Math.cos(lat) * Math.cos(lon), Math.cos(lat) * Math.sin(lon), Math.sin(lat)];
}

// Candidates kept sorted by (squared chord, id), at most k of them, in two
// flat arrays so that a search allocates nothing per candidate.
class Best {
  readonly d2: Float64Array;
  readonly index: Int32Array;
  count = 0;
  constructor(
    private readonly k: number,
    private readonly ids: readonly string[],
  ) {
    this.d2 = new Float64Array(k);
    this.index = new Int32Array(k);
  }
  worst(): number {
    return this.count < this.k ? Infinity : this.d2[this.count - 1]!;
  }
  private before(index: number, d2: number, at: number): boolean {
    const other = this.d2[at]!;
    return d2 < other || (d2 === other && this.ids[index]! < this.ids[this.index[at]!]!);
  }
  offer(index: number, d2: number): void {
    const k = this.k;
    if (this.count >= k && !this.before(index, d2, this.count - 1)) return;
    let at = this.count < k ? this.count : k - 1;
    while (at > 0 && this.before(index, d2, at - 1)) {
      this.d2[at] = this.d2[at - 1]!;
      this.index[at] = this.index[at - 1]!;
      at -= 1;
    }
    this.d2[at] = d2;
    this.index[at] = index;
    if (this.count < k) this.count += 1;
  }
}

export class StationTree {
  readonly ids: readonly string[];
  private readonly coords: Float64Array;
  // Node n splits on axis depth % 3 at station point[n]; -1 marks no child.
  private readonly point: Int32Array;
  private readonly axis: Uint8Array;
  private readonly left: Int32Array;
  private readonly right: Int32Array;
  private nodeCount = 0;
  private readonly root: number;
  private stack = new Int32Array(64);
  private bounds = new Float64Array(64);

  constructor(points: readonly StationPoint[]) {
    const n = points.length;
    this.ids = points.map((point) => point.id);
    this.coords = new Float64Array(n * 3);
    points.forEach((point, i) => this.coords.set(unitVector(point.latitude, point.longitude), i * 3));
    this.point = new Int32Array(n);
    this.axis = new Uint8Array(n);
    this.left = new Int32Array(n);
    this.right = new Int32Array(n);
    const order = new Int32Array(n);
    for (let i = 0; i < n; i += 1) order[i] = i;
    this.root = this.build(order, 0, n, 0);
  }

  get size(): number {
    return this.ids.length;
  }

  private build(order: Int32Array, from: number, to: number, depth: number): number {
    if (from >= to) return -1;
    const axis = depth % 3;
    const middle = (from + to) >> 1;
    this.select(order, from, to - 1, middle, axis);
    const at = this.nodeCount;
    this.nodeCount += 1;
    this.point[at] = order[middle]!;
    this.axis[at] = axis;
    this.left[at] = this.build(order, from, middle, depth + 1);
    this.right[at] = this.build(order, middle + 1, to, depth + 1);
    return at;
  }

  // Reorders order[lo..hi] so that order[nth] holds the station it would hold
  // sorted by the axis, nothing greater before it and nothing less after it.
  private select(order: Int32Array, lo: number, hi: number, nth: number, axis: number): void {
    const c = this.coords;
    while (hi > lo) {
      const pivot = c[order[(lo + hi) >> 1]! * 3 + axis]!;
      let i = lo;
      let j = hi;
      while (i <= j) {
        while (c[order[i]! * 3 + axis]! < pivot) i += 1;
        while (c[order[j]! * 3 + axis]! > pivot) j -= 1;
        if (i <= j) {
          const swap = order[i]!;
          order[i] = order[j]!;
          order[j] = swap;
          i += 1;
          j -= 1;
        }
      }
      if (nth <= j) hi = j;
      else if (nth >= i) lo = i;
      else return;
    }
  }

  // The squared chord between stations a and b, exactly as a search measures it.
  squaredChord(a: number, b: number): number {
    const c = this.coords;
    const dx = c[b * 3]! - c[a * 3]!;
    const dy = c[b * 3 + 1]! - c[a * 3 + 1]!;
    const dz = c[b * 3 + 2]! - c[a * 3 + 2]!;
    return dx * dx + dy * dy + dz * dz;
  }

  // The k nearest other stations of station `index`, nearest first.
  nearest(index: number, k: number): Neighbour[] {
    const c = this.coords;
    return this.search(c[index * 3]!, c[index * 3 + 1]!, c[index * 3 + 2]!, k, index);
  }

  // The k nearest stations to a position, nearest first.
  nearestTo(longitude: number, latitude: number, k: number): Neighbour[] {
    const [x, y, z] = unitVector(latitude, longitude);
    return this.search(x, y, z, k, -1);
  }

  private search(x: number, y: number, z: number, k: number, exclude: number): Neighbour[] {
    if (k <= 0 || this.root < 0) return [];
    const best = new Best(k, this.ids);
    const c = this.coords;
    // Depth first, the near side before the far one; a far side is entered
    // only while its splitting plane is no farther than the k-th candidate
    // (equal distances still enter, so that ties are settled by id).
    let top = 0;
    this.push(top++, this.root, 0);
    while (top > 0) {
      top -= 1;
      if (this.bounds[top]! > best.worst()) continue;
      const at = this.stack[top]!;
      const p = this.point[at]!;
      const px = c[p * 3]!;
      const py = c[p * 3 + 1]!;
      const pz = c[p * 3 + 2]!;
      if (p !== exclude) {
        const dx = px - x;
        const dy = py - y;
        const dz = pz - z;
        best.offer(p, dx * dx + dy * dy + dz * dz);
      }
      const axis = this.axis[at]!;
      const delta = axis === 0 ? x - px : axis === 1 ? y - py : z - pz;
      const near = delta < 0 ? this.left[at]! : this.right[at]!;
      const far = delta < 0 ? this.right[at]! : this.left[at]!;
      if (far >= 0) this.push(top++, far, delta * delta);
      if (near >= 0) this.push(top++, near, 0);
    }
    const found: Neighbour[] = [];
    for (let i = 0; i < best.count; i += 1) {
      const index = best.index[i]!;
      const d2 = best.d2[i]!;
      found.push({ index, id: this.ids[index]!, distanceKm: chordToKm(Math.sqrt(d2)), squaredChord: d2 });
    }
    return found;
  }

  private push(at: number, node: number, bound: number): void {
    if (at >= this.stack.length) {
      const stack = new Int32Array(this.stack.length * 2);
      stack.set(this.stack);
      this.stack = stack;
      const bounds = new Float64Array(this.bounds.length * 2);
      bounds.set(this.bounds);
      this.bounds = bounds;
    }
    this.stack[at] = node;
    this.bounds[at] = bound;
  }
}

// A tree kept for a list of stations given in a fixed (id) order: rebuilt
// only when an id or a position differs from the list it was built from.
export class StationNeighbourCache {
  private points: StationPoint[] = [];
  private current: StationTree | null = null;

  // Answers true when the tree was rebuilt.
  update(points: readonly StationPoint[]): boolean {
    if (this.current && sameTopology(this.points, points)) return false;
    this.points = points.map(({ id, longitude, latitude }) => ({ id, longitude, latitude }));
    this.current = new StationTree(this.points);
    return true;
  }

  get tree(): StationTree {
    return (this.current ??= new StationTree([]));
  }

  clear(): void {
    this.points = [];
    this.current = null;
  }
}

function sameTopology(a: readonly StationPoint[], b: readonly StationPoint[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    const p = a[i]!;
    const q = b[i]!;
    if (p.id !== q.id || p.longitude !== q.longitude || p.latitude !== q.latitude) return false;
  }
  return true;
}
