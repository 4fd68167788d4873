// The own station's peak-acceleration history: one entry per reading time,
// the last week before the newest entry.
//
// Kept in two packed number columns with a moving start: a week of 1 Hz
// readings is 604,800 entries, and dropping the oldest one per reading by
// `Array.shift` would move the whole list each second. Expired entries stay
// at the head until they are a good part of the columns, then go in one cut.
//
// Contract: entries are in time order; an entry older than the newest one is
// not added (the list stays sorted, so the window cut and the look-ups stay
// binary searches); the same time as the newest replaces its value.
// `maxSince` answers are cached until the history changes.

export const STATION_HISTORY_WINDOW_MS = 10_080 * 60_000;

export interface StationPgaEntry {
  observedAtMs: number;
  pgaGal: number;
}

const COMPACT_MIN = 4_096;

export class StationPgaHistory {
  private times: number[] = [];
  private values: number[] = [];
  private start = 0;
  private cache = new Map<number, number | null>();
  private listed: StationPgaEntry[] | null = null;

  constructor(private readonly windowMs = STATION_HISTORY_WINDOW_MS) {}

  get length(): number {
    return this.times.length - this.start;
  }

  // Answers whether the history changed.
  add(observedAtMs: number, pgaGal: number): boolean {
    if (!Number.isFinite(observedAtMs) || !Number.isFinite(pgaGal)) return false;
    const last = this.times.length - 1;
    if (last >= this.start) {
      const newest = this.times[last]!;
      if (observedAtMs < newest) return false;
      if (observedAtMs === newest) {
        if (this.values[last] === pgaGal) return false;
        this.values[last] = pgaGal;
        this.changed();
        return true;
      }
    }
    this.times.push(observedAtMs);
    this.values.push(pgaGal);
    const oldest = observedAtMs - this.windowMs;
    while (this.start < this.times.length && this.times[this.start]! < oldest) this.start += 1;
    if (this.start >= COMPACT_MIN && this.start * 2 >= this.times.length) this.compact();
    this.changed();
    return true;
  }

  clear(): void {
    this.times = [];
    this.values = [];
    this.start = 0;
    this.changed();
  }

  // The largest PGA of the entries at or after `sinceMs`, or null when none.
  maxSince(sinceMs: number): number | null {
    const cached = this.cache.get(sinceMs);
    if (cached !== undefined) return cached;
    let best: number | null = null;
    for (let index = this.firstAtOrAfter(sinceMs); index < this.times.length; index += 1) {
      const value = this.values[index]!;
      if (best === null || value > best) best = value;
    }
    if (this.cache.size > 64) this.cache.clear();
    this.cache.set(sinceMs, best);
    return best;
  }

  // The entries as a list (built when asked for, kept until the next change).
  entries(): readonly StationPgaEntry[] {
    if (this.listed) return this.listed;
    const listed: StationPgaEntry[] = new Array(this.length);
    for (let index = this.start; index < this.times.length; index += 1) {
      listed[index - this.start] = { observedAtMs: this.times[index]!, pgaGal: this.values[index]! };
    }
    this.listed = listed;
    return listed;
  }

  private firstAtOrAfter(sinceMs: number): number {
    let low = this.start;
    let high = this.times.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.times[middle]! < sinceMs) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  private compact(): void {
    this.times = this.times.slice(this.start);
    this.values = this.values.slice(this.start);
    this.start = 0;
  }

  private changed(): void {
    this.cache.clear();
    this.listed = null;
  }
}
