// Nearest stations on the sphere: a k-d tree over unit vectors, searched by
// the straight-line (chord) distance, ties broken by station id. The quality
// selector and reaction detection both take their neighbour lists from it,
// and rebuild it only when the set of (id, position) changes.

export interface StationPoint {
  id: string;
  longitude: number;
  latitude: number;
}

export interface Neighbour {
  index: number;
  id: string;
  distanceKm: number;
}

const DEGREE_KM = 111.31949;
const RAD = Math.PI / 180;

// The distance along the sphere for a chord between unit vectors, in km.
export const chordToKm = (chord: number): number => 2 * DEGREE_KM * (180 / Math.PI) * Math.asin(Math.min(1, chord / 2));

function unitVector(point: StationPoint): [number, number, number] {
  const lat = point.latitude * RAD;
  const lon = point.longitude * RAD;
  return [Math.cos(lat) * Math.cos(lon), Math.cos(lat) * Math.sin(lon), Math.sin(lat)];
}

interface Node {
  point: number;
  axis: number;
  left: number;
  right: number;
}

// Candidates kept sorted by (squared chord, id), at most k of them.
class Best {
  readonly items: Array<{ index: number; d2: number }> = [];
  constructor(
    private readonly k: number,
    private readonly ids: readonly string[],
  ) {}
  worst(): number {
    return this.items.length < this.k ? Infinity : this.items[this.items.length - 1]!.d2;
  }
  offer(index: number, d2: number): void {
    const ids = this.ids;
    const before = (a: { index: number; d2: number }) => d2 < a.d2 || (d2 === a.d2 && ids[index]! < ids[a.index]!);
    if (this.items.length >= this.k && !before(this.items[this.items.length - 1]!)) return;
    let at = this.items.length;
    while (at > 0 && before(this.items[at - 1]!)) at -= 1;
    this.items.splice(at, 0, { index, d2 });
    if (this.items.length > this.k) this.items.pop();
  }
}

export class StationTree {
  readonly ids: readonly string[];
  private readonly coords: Float64Array;
  private readonly nodes: Node[] = [];
  private readonly root: number;

  constructor(points: readonly StationPoint[]) {
    this.ids = points.map((point) => point.id);
    this.coords = new Float64Array(points.length * 3);
    points.forEach((point, i) => this.coords.set(unitVector(point), i * 3));
    const order = points.map((_, i) => i);
    this.root = this.build(order, 0, order.length, 0);
  }

  get size(): number {
    return this.ids.length;
  }

  private build(order: number[], from: number, to: number, depth: number): number {
    if (from >= to) return -1;
    const axis = depth % 3;
    const slice = order.slice(from, to).sort((a, b) => this.coords[a * 3 + axis]! - this.coords[b * 3 + axis]!);
    for (let i = 0; i < slice.length; i += 1) order[from + i] = slice[i]!;
    const middle = (from + to) >> 1;
    const node: Node = { point: order[middle]!, axis, left: -1, right: -1 };
    const at = this.nodes.push(node) - 1;
    node.left = this.build(order, from, middle, depth + 1);
    node.right = this.build(order, middle + 1, to, depth + 1);
    return at;
  }

  // The k nearest other stations of station `index`, nearest first.
  nearest(index: number, k: number): Neighbour[] {
    const c = this.coords;
    return this.search(c[index * 3]!, c[index * 3 + 1]!, c[index * 3 + 2]!, k, index);
  }

  // The k nearest stations to a position, nearest first.
  nearestTo(longitude: number, latitude: number, k: number): Neighbour[] {
    const [x, y, z] = unitVector({ id: "", longitude, latitude });
    return this.search(x, y, z, k, -1);
  }

  private search(x: number, y: number, z: number, k: number, exclude: number): Neighbour[] {
    if (k <= 0 || this.root < 0) return [];
    const best = new Best(k, this.ids);
    const c = this.coords;
    const target = [x, y, z];
    const visit = (at: number) => {
      if (at < 0) return;
      const node = this.nodes[at]!;
      const p = node.point;
      if (p !== exclude) {
        const dx = c[p * 3]! - x;
        const dy = c[p * 3 + 1]! - y;
        const dz = c[p * 3 + 2]! - z;
        best.offer(p, dx * dx + dy * dy + dz * dz);
      }
      const delta = target[node.axis]! - c[p * 3 + node.axis]!;
      const [near, far] = delta < 0 ? [node.left, node.right] : [node.right, node.left];
      visit(near);
      // Equal distances still descend, so that ties are settled by id.
      if (delta * delta <= best.worst()) visit(far);
    };
    visit(this.root);
    return best.items.map(({ index, d2 }) => ({ index, id: this.ids[index]!, distanceKm: chordToKm(Math.sqrt(d2)) }));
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
