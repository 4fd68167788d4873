// The shake-detection kernel: the per-station state machine that decides,
// frame by frame, which stations shake because of an earthquake. States:
// 0 forbidden, 1 released, 2 auxiliary trigger, 3 trigger, 4 provisional,
// 5 permitted. Stations are numbered from 1 in id order; a neighbour number 0
// is "no station" and reads as state 0, level 0. Every loop is counted and a
// frame that runs away is abandoned. The reason texts name why a state was
// set; they are kept for diagnostics and tests.

import { DETECTION_LEVELS } from "./detection-levels";

export const KERNEL_LOOP_BUDGET = 10_001;
export const KERNEL_BUDGET_EXCEEDED = "SREV loop budget exceeded";
export const NEIGHBOUR_COUNT = 7;
export const MISSING_NEIGHBOUR_KM = -1000;

export interface KernelStation {
  // Held level index 1–30.
  held: number;
  // Current level value minus the level value 4 s ago.
  rate: number;
  // Level values 0, 1, …, 9 s ago.
  history: readonly number[];
  historyCount: number;
  state: number;
  trigger: number;
  // Permitted level index.
  permitted: number;
  // Peak time in seconds.
  peak: number;
  p1: number;
  p2: number;
  p3: number;
  // Neighbour distances (km, −1000 when missing) and numbers (1-based, 0 when missing).
  nd: readonly number[];
  ni: readonly number[];
  x: number;
  y: number;
  longitude: number;
  latitude: number;
  // Epicentral distance to each kernel EEW (km).
  eewKm: readonly number[];
  updated: boolean;
  gated: boolean;
  priming: boolean;
}

export interface KernelEew {
  depth: number;
  magnitude: number;
  p: number;
  s: number;
  // S radius 70 s earlier over the current S radius (0 when that is 0).
  ratio: number;
}

interface KernelInput {
  // Seconds.
  now: number;
  lmax: number;
  eews: readonly KernelEew[];
  // Station number i is stations[i − 1].
  stations: KernelStation[];
}

export interface KernelChange {
  station: number;
  state: number;
  reason: string;
}

const value = (index: number): number => (index >= 1 && index <= 30 ? DETECTION_LEVELS[index - 1]! : 0);
const DEG = 180 / Math.PI;

// Expected JMA intensity at epicentral distance d (km) for magnitude m and depth h (km).
export function expectedIntensity(d: number, m: number, h: number): number {
  const x = Math.max(3, Math.sqrt(d * d + h * h) - 0.5 * 10 ** (0.5 * (m - 0.171) - 1.85));
  const inner = 0.58 * (m - 0.171) + 0.0038 * h - 1.29 - Math.log10(x + 0.0028 * 10 ** (0.5 * (m - 0.171))) - 0.002 * x;
  return 2.54 + 1.82 * Math.log10(1.31 * 10 ** inner);
}

interface Line {
  slope: number;
  below: boolean;
  ref: number;
}

const UNRECORDED: Line = { slope: 0, below: false, ref: 0 };

export class ShakeKernel {
  readonly changes: KernelChange[] = [];
  private readonly st: KernelStation[];
  private readonly now: number;

  constructor(
    private readonly input: KernelInput,
    private readonly budget = KERNEL_LOOP_BUDGET,
  ) {
    this.st = input.stations;
    this.now = input.now;
  }

  // Runs the frame: single, multiple, the grid pass. Throws KERNEL_BUDGET_EXCEEDED on a runaway loop.
  run(): void {
    const n = this.st.length;
    const active: number[] = [];
    let passes = 0;
    for (let i = 1; i <= n; i += 1) {
      this.pass(++passes);
      const s = this.st[i - 1]!;
      if (!s.updated || !s.gated) continue;
      if (s.priming && (s.historyCount < 2 || s.rate <= 0)) continue;
      s.priming = false;
      active.push(i);
    }
    const before = active.map((i) => this.st[i - 1]!.state);
    passes = 0;
    for (let k = 0; k < active.length; k += 1) {
      this.pass(++passes);
      this.single(active[k]!, before[k]!);
    }
    passes = 0;
    for (const i of active) {
      this.pass(++passes);
      this.multiple(i);
    }
    this.grid();
  }

  private pass(count: number): void {
    if (count > this.budget) throw new Error(KERNEL_BUDGET_EXCEEDED);
  }

  private get(i: number): KernelStation | undefined {
    return i >= 1 ? this.st[i - 1] : undefined;
  }

  setState(i: number, next: number, reason: string, force = false): void {
    const s = this.st[i - 1]!;
    if (s.state !== next || force) {
      if (force || next >= 2 || s.trigger === 0) s.trigger = this.now;
      s.state = next;
    }
    this.changes.push({ station: i, state: next, reason });
  }

  // Judges one station on its own signal; S is its state before the frame.
  single(i: number, S: number): void {
    const s = this.st[i - 1]!;
    const L = value(s.held);
    const R = s.rate;
    let T = this.now - s.trigger;
    const limit = s.p3 === 0 ? 75 : s.p3 * s.p3;
    const v0 = s.history[0]!;
    const v2 = s.history[2]!;
    if (limit < (3 + v0) ** 2 - (3 + v2) ** 2) {
      this.setState(i, 0, "上昇速度早すぎおかしい");
      return;
    }
    if (S >= 5 && T > 400 && L > 0.45 && R > 0) {
      this.setState(i, 5, "時間overから上昇", true);
      T = this.now - s.trigger;
    }
    if (S >= 4 && T > 120 + 10 ** (1 + this.input.lmax / 1.2)) {
      this.setState(i, 1, "最大震度と時間経過");
      return;
    }
    if (S < 4 && s.p2 === 1 && R > 1.5 && L >= 1.5 && L < 5.5) {
      this.setState(i, 4, "1点仮許可");
      return;
    }
    if (S === 3 && s.p1 < 4) {
      const eews = this.input.eews;
      if (((s.p2 === 1 && L >= -0.5) || (T < 10 && L >= 0.5)) && eews.length > 0) {
        let passes = 0;
        for (let k = 0; k < eews.length; k += 1) {
          this.pass(++passes);
          const e = eews[k]!;
          if (!(e.depth < 150)) continue;
          const d = s.eewKm[k]!;
          const expected = d >= 200 ? expectedIntensity(d, e.magnitude, e.depth) : -Infinity;
          if ((expected > -0.5 || d < 200) && e.s - 100 < d && e.ratio * e.s < d && d < 0.8 * e.p) {
            this.setState(i, 5, "円の中トリガ");
            return;
          }
        }
      }
      if ((s.nd[2]! < 40 || T > 10) && v0 - s.history[1]! > 0.3) this.setState(i, 3, "通常トリガ更新", true);
    }
    const trigger = L > s.p1 / 20 || R > 0.9 + (s.p1 - 3) / 30;
    if (S === 0) {
      if (L < 0 && !trigger) this.setState(i, 1, "通常禁止解除");
    } else if (S === 1 || S === 2) {
      if (trigger) this.setState(i, 3, "通常トリガ");
      else if (R > 0 && S === 1) this.setState(i, 2, "補助トリガ");
      else if (R <= 0 && S === 2) this.setState(i, 1, "補助解除");
    }
  }

  // Judges one station against its neighbours; S is fixed at its state on entry.
  multiple(i: number): void {
    const s = this.st[i - 1]!;
    const S = s.state;
    const L = value(s.held);
    const R = s.rate;
    const T = this.now - s.trigger;
    const nd = s.nd;
    const ni = s.ni;
    let passes = 0;
    if (S === 0) {
      let sum = 0;
      for (let k = 0; k < 3; k += 1) {
        this.pass(++passes);
        sum += value(this.get(ni[k]!)?.held ?? 0);
      }
      if (L - sum / 3 < 0.5) this.setState(i, 1, "そんなに震度高くない");
    }
    if (S === 5) {
      if (T > 10) {
        if (L < -1.75 + s.p1 / 18 && R <= 0) {
          this.setState(i, 1, "震度一定以下");
        } else if (nd[0]! < 40) {
          let A = 0;
          let B = 0;
          passes = 0;
          for (let k = 0; k < 5; k += 1) {
            this.pass(++passes);
            const peer = this.get(ni[k]!);
            if (!peer) continue;
            if (peer.state === 5) A += 1;
            if (peer.held > -1.75 + s.p1 / 18) B += 1;
          }
          // The reason is the detector's own state text, read in transcripts, never translated.
          const alone = (s.p2 > 2 && A < 2) || A < 1 || (T > 120 && A < 3) || (T > 20 && A < 2);
          if (alone) this.setState(i, 1, `周りに検出0 ${nd[0]}`);
          else if (s.p2 !== 1 && nd[4]! >= 0 && nd[4]! <= 60) {
            const a = (100001 * A) / (s.p2 - 1);
            const b = B / (s.p2 - 1);
            const floor = T > 150 ? 1.2 : T > 60 ? 1 : 0.8;
            if (a < floor || b < floor) this.setState(i, 1, "周りの震度が低い");
          }
        }
      }
      return;
    }
    const calm = s.p3 < 4 || L < 1.5;
    if (S > 0 && R > 0 && calm) {
      let count = 0;
      passes = 0;
      for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
        this.pass(++passes);
        const peer = this.get(ni[k]!);
        if (!peer) continue;
        if (this.now - peer.trigger < 4 && peer.state > 2) count += 1;
        if (peer.state === 5 && nd[k]! < 60) {
          this.setState(i, 5, "検出ありの周りで加速だから");
          return;
        }
      }
      if (count > 2) {
        this.setState(i, 5, "トリガーが多いから");
        return;
      }
    }
    if (L > -1 && calm) {
      let A = 0;
      let B = 0;
      let sum = 0;
      passes = 0;
      for (let k = 0; k < 5; k += 1) {
        this.pass(++passes);
        const peer = this.get(ni[k]!);
        if (!peer) continue;
        if (peer.state === 5) A += 1;
        if (peer.held > 5) B += 1;
        sum += value(peer.held);
      }
      if (S === 4 && A > 0) {
        this.setState(i, 5, "1点の近くで許可があったから");
        return;
      }
      if (L < sum / 5 + 1.6 && (A > 2 || (A > 0 && B > 4))) {
        this.setState(i, 5, "周りの多くが許可or揺れてるから");
        return;
      }
    }
    if (S !== 3 && S !== 4) return;
    if (T > 20 + 0.25 * nd[2]!) {
      if (L > s.p1 / 20 || R > 0.8 + s.p1 / 20) this.setState(i, 0, "初トリガからの時間切れ+禁止");
      else this.setState(i, 1, "初トリガからの時間切れ");
      return;
    }
    this.score(i, S, L, T);
  }

  private direction(line: Line, peer: KernelStation): number {
    const ref = this.get(line.ref);
    const xr = ref?.x ?? 0;
    const yr = ref?.y ?? 0;
    const y = yr + line.slope * (peer.x - xr);
    return (line.below && peer.y < y) || (!line.below && peer.y > y) ? 1 : y;
  }

  private score(i: number, S: number, L: number, T: number): void {
    const s = this.st[i - 1]!;
    const nd = s.nd;
    const ni = s.ni;
    let c1 = 0;
    let c2 = 0;
    let c3 = 0;
    let sum = 0;
    let F = 0;
    const lines: Line[] = [];
    let passes = 0;
    for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
      this.pass(++passes);
      const dist = nd[k]!;
      if (!(5 * T - 2 < dist)) continue;
      c1 += 1;
      if (!(dist < 12 * (T + 4))) continue;
      c2 += 1;
      const n = ni[k]!;
      const peer = this.get(n);
      const state = peer?.state ?? 0;
      const held = peer?.held ?? 0;
      const level = value(held);
      const since = this.now - (peer?.trigger ?? 0);
      if (state > 1) c3 += 1;
      if (state !== 0 && peer) {
        if (lines.length === 0 || (held > 8 && since < 1.5) || held > 12) F = 1;
        else {
          F = this.direction(lines[0]!, peer);
          if (F === 1) F = this.direction(lines[1] ?? UNRECORDED, peer);
        }
      }
      const rate = peer?.rate ?? 0;
      if (F === 1 && rate > 0) {
        const angle = Math.atan((dist - 10) / 10) * DEG;
        sum += 0.07 + (1 + (L > 0.4 ? 1 : 0) / 3) * (1.05 - (s.p1 - 3) / 15) * (rate / 9) * ((angle + 45) / 80);
        F = (level + 3) ** 0.25;
        if (F > 1.25) sum += F / 20;
      }
      if (peer && nd[2]! < 50 && !(peer.history[0]! > peer.history[9]!) && lines.length < 2) {
        lines.push({ slope: (s.x - peer.x) / (peer.y - s.y), below: s.y < peer.y, ref: n });
      }
      if (peer && T < 2 && since < 4) {
        if (k < 2) {
          const nearestRate = this.get(peer.ni[0]!)?.rate ?? 0;
          if (state > 2 && level < L + 2 && held > 5 && (nearestRate > 0 || held > 8)) {
            sum += 0.25;
            if (held > 9) sum += 0.2;
          }
        } else if (k === 2 && state > 2 && L > -0.9 && held > 5) {
          sum += 0.15;
        }
      } else if (peer && T < 4 && since < 4 && k < 3 && state > 2 && L > -0.9 && held > 5) {
        sum += 0.1;
      }
      if (peer && lines.length === 0 && T < 5) {
        if (peer.permitted > 7) sum += 0.5;
        else if (peer.p1 < 6 && this.now - peer.peak < 6) {
          if (held > 9) sum += 0.15;
          else if (held > 5) sum += 0.05;
        }
      }
    }
    if ((c1 < 5 && nd[2]! < 60) || c1 < 2) {
      this.setState(i, 0, "時間エリア内に点なし");
      return;
    }
    if (S === 4 && c1 < 7) this.setState(i, 0, "1点検知の時間切れ");
    if (!(c3 > s.p2 - 2 && sum > 0.3 + c2 / 22.5)) return;
    this.setState(i, 5, "通常許可");
    passes = 0;
    for (let k = 0; k < NEIGHBOUR_COUNT; k += 1) {
      this.pass(++passes);
      const peer = this.get(ni[k]!);
      if (!peer || !(nd[k]! < 250)) continue;
      const level = value(peer.held);
      if (!(level < 2.5 || (3 + level) ** 2 < (3 + L) ** 2 + 13)) continue;
      if (peer.state === 3 || (peer.state === 2 && peer.held > 6)) this.setState(ni[k]!, 5, "補助許可");
    }
  }

  // Permits rising stations of 1° cells where many stations rise together.
  private grid(): void {
    const n = this.st.length;
    const g = gridScratch(n);
    // Cells by number (see cellKey) → cell ordinal, in the order they are first met.
    const ordinals = g.ordinals;
    ordinals.clear();
    let cells = 0;
    let passes = 0;
    for (let i = 1; i <= n; i += 1) {
      this.pass(++passes);
      const s = this.st[i - 1]!;
      if (!s.gated) {
        g.cellOf[i - 1] = -1;
        continue;
      }
      const key = cellKey(Math.floor(s.longitude), Math.floor(s.latitude));
      let cell = ordinals.get(key);
      if (cell === undefined) {
        cell = cells;
        cells += 1;
        ordinals.set(key, cell);
        g.keys[cell] = key;
        g.size[cell] = 0;
        g.reacting[cell] = 0;
      }
      g.cellOf[i - 1] = cell;
      g.size[cell] = g.size[cell]! + 1;
      if (s.state >= 4) g.reacting[cell] = 1;
    }
    // Members of each cell in station order: cell c holds members[start[c] … start[c + 1]).
    const start = g.start;
    start[0] = 0;
    for (let c = 0; c < cells; c += 1) {
      start[c + 1] = start[c]! + g.size[c]!;
      g.fill[c] = start[c]!;
    }
    for (let i = 1; i <= n; i += 1) {
      const cell = g.cellOf[i - 1]!;
      if (cell < 0) continue;
      g.members[g.fill[cell]!] = i;
      g.fill[cell] = g.fill[cell]! + 1;
    }
    const reactingCell = (key: number): boolean => {
      const cell = ordinals.get(key);
      return cell !== undefined && g.reacting[cell] === 1;
    };
    passes = 0;
    for (let c = 0; c < cells; c += 1) {
      this.pass(++passes);
      const key = g.keys[c]!;
      if (reactingCell(key) || reactingCell(key - CELL_COLUMN) || reactingCell(key + CELL_COLUMN) || reactingCell(key - 1) || reactingCell(key + 1)) continue;
      const first = start[c]!;
      const last = start[c + 1]!;
      let early = false;
      let moved = false;
      for (let m = first; m < last; m += 1) {
        const s = this.st[g.members[m]! - 1]!;
        if (s.historyCount < 2) early = true;
        if (s.updated) moved = true;
      }
      if (early || !moved) continue;
      let sum = 0;
      for (let m = first; m < last; m += 1) {
        const s = this.st[g.members[m]! - 1]!;
        if (!(s.history[0]! > s.history[9]!)) continue;
        sum += 100000;
        if (s.history[0]! > s.history[1]!) sum += 0.5;
        sum += s.p1 > 3 ? 5 / (s.p1 + 6) : 0.56;
        sum += s.p2 > 2 ? 1 / (s.p2 + 3) : 0.4;
      }
      const rising = Math.floor(sum / 100000);
      const mean = (sum % 100000) / (last - first);
      if (!(rising > 5 && mean > 0.3)) continue;
      for (let m = first; m < last; m += 1) {
        const i = g.members[m]!;
        const s = this.st[i - 1]!;
        if (!(s.state > 0 && s.history[0]! > s.history[9]! && s.p3 < 4)) continue;
        let around = 0;
        for (let k = 0; k < 3; k += 1) around += value(this.get(s.ni[k]!)?.permitted ?? 0);
        if (3 * value(s.permitted) < 3 + around) this.setState(i, 5, "グリッド許可");
      }
    }
  }
}

// The grid pass's working space, kept from frame to frame (a kernel runs to
// the end before the next one starts): per station its cell ordinal (−1 when
// not gated); per cell its number, size, whether a station in it reacts, and
// where its members start in `members`.
interface GridScratch {
  ordinals: Map<number, number>;
  cellOf: Int32Array;
  keys: Int32Array;
  size: Int32Array;
  reacting: Uint8Array;
  start: Int32Array;
  fill: Int32Array;
  members: Int32Array;
}

let scratch: GridScratch | null = null;

function gridScratch(stations: number): GridScratch {
  if (scratch && scratch.cellOf.length >= stations) return scratch;
  const capacity = Math.max(64, stations, 2 * (scratch?.cellOf.length ?? 0));
  scratch = {
    ordinals: scratch?.ordinals ?? new Map<number, number>(),
    cellOf: new Int32Array(capacity),
    keys: new Int32Array(capacity),
    size: new Int32Array(capacity),
    reacting: new Uint8Array(capacity),
    start: new Int32Array(capacity + 1),
    fill: new Int32Array(capacity),
    members: new Int32Array(capacity),
  };
  return scratch;
}

// A 1° cell (floored longitude and latitude of a station, both within
// ±180) as one number; the cells either side differ by 1 (latitude) or by
// CELL_COLUMN (longitude).
const CELL_COLUMN = 1024;
const cellKey = (cx: number, cy: number): number => (cx + 512) * CELL_COLUMN + (cy + 512);
