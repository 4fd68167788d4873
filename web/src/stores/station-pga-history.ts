// The own station's peak-acceleration history: one entry per reading time,
// the last week before the newest entry.
//
// Kept in a ring of two typed columns (16 bytes an entry) that doubles when
// full: a week of 1 Hz readings is 604,800 entries, and dropping the oldest
// one per reading from a plain list would move the whole list each second.
//
// Contract: entries are in time order; an entry older than the newest one is
// not added (the list stays sorted, so the window cut and the look-ups stay
// binary searches); the same time as the newest replaces its value.
// `maxSince` answers are cached until the history changes.

const STATION_HISTORY_WINDOW_MS = 10_080 * 60_000;

export interface StationPgaEntry {
  observedAtMs: number;
  pgaGal: number;
}

const INITIAL_CAPACITY = 1_024;

export class StationPgaHistory {
  private times = new Float64Array(INITIAL_CAPACITY);
  private values = new Float64Array(INITIAL_CAPACITY);
  private head = 0;
  private count = 0;
  private cache = new Map<number, number | null>();
  private listed: StationPgaEntry[] | null = null;

  constructor(private readonly windowMs = STATION_HISTORY_WINDOW_MS) {}

  get length(): number {
    return this.count;
  }

  // Answers whether the history changed.
  add(observedAtMs: number, pgaGal: number): boolean {
    if (!Number.isFinite(observedAtMs) || !Number.isFinite(pgaGal)) return false;
    if (this.count > 0) {
      const last = this.slot(this.count - 1);
      const newest = this.times[last]!;
      if (observedAtMs < newest) return false;
      if (observedAtMs === newest) {
        if (this.values[last] === pgaGal) return false;
        this.values[last] = pgaGal;
        this.changed();
        return true;
      }
    }
    if (this.count === this.times.length) this.grow();
    const slot = this.slot(this.count);
    this.times[slot] = observedAtMs;
    this.values[slot] = pgaGal;
    this.count += 1;
    const oldest = observedAtMs - this.windowMs;
    while (this.count > 0 && this.times[this.head]! < oldest) {
      this.head = (this.head + 1) % this.times.length;
      this.count -= 1;
    }
    this.changed();
    return true;
  }

  clear(): void {
    this.times = new Float64Array(INITIAL_CAPACITY);
    this.values = new Float64Array(INITIAL_CAPACITY);
    this.head = 0;
    this.count = 0;
    this.changed();
  }

  // The largest PGA of the entries at or after `sinceMs`, or null when none.
  maxSince(sinceMs: number): number | null {
    const cached = this.cache.get(sinceMs);
    if (cached !== undefined) return cached;
    let best: number | null = null;
    for (let index = this.firstAtOrAfter(sinceMs); index < this.count; index += 1) {
      const value = this.values[this.slot(index)]!;
      if (best === null || value > best) best = value;
    }
    if (this.cache.size > 64) this.cache.clear();
    this.cache.set(sinceMs, best);
    return best;
  }

  // The entries as a list (built when asked for, kept until the next change).
  entries(): readonly StationPgaEntry[] {
    if (this.listed) return this.listed;
    const listed: StationPgaEntry[] = new Array(this.count);
    for (let index = 0; index < this.count; index += 1) {
      const slot = this.slot(index);
      listed[index] = { observedAtMs: this.times[slot]!, pgaGal: this.values[slot]! };
    }
    this.listed = listed;
    return listed;
  }

  private slot(index: number): number {
    const slot = this.head + index;
    return slot < this.times.length ? slot : slot - this.times.length;
  }

  private firstAtOrAfter(sinceMs: number): number {
    let low = 0;
    let high = this.count;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.times[this.slot(middle)]! < sinceMs) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  private grow(): void {
    const times = new Float64Array(this.times.length * 2);
    const values = new Float64Array(this.values.length * 2);
    for (let index = 0; index < this.count; index += 1) {
      const slot = this.slot(index);
      times[index] = this.times[slot]!;
      values[index] = this.values[slot]!;
    }
    this.times = times;
    this.values = values;
    this.head = 0;
  }

  private changed(): void {
    if (this.cache.size > 0) this.cache.clear();
    this.listed = null;
  }
}
