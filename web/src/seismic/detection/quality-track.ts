// One station's track in the quality selector and what reads it: the limits,
// the signal tests on its history, its nearest from a neighbour search, and
// whether it is a quiet peer.

import { isKmaNetwork, networkGain } from "./network-gain";
import type { ReactionSample } from "./station-frames";
import { ReadingRing } from "./reading-ring";
import { chordToKm, unitVector } from "./station-neighbours";

export type QualityReason =
  | "learning"
  | "stale"
  | "isolated-spike"
  | "awaiting-peers"
  | "urban-noise"
  | "isolated-rise"
  | "isolated-plateau";

export type QualityMetric = "intensity" | "pga";

export const QUALITY_LIMITS = Object.freeze({
  maxTracks: 10_000,
  historyEntries: 120,
  historySpanMs: 120_000,
  pgaEntries: 120,
  pgaSpanMs: 35_000,
  pgaWindowMs: 3_000,
  maxAgeMs: 10_000,
  maxAheadMs: 2_000,
  lagMs: 3_000,
  learnEveryMs: 5_000,
  learnEntries: 6,
  neighbours: 7,
  nearestKm: 0.5,
  farthestKm: 80,
  recoveryMs: 4_000,
  noisyMs: 120_000,
});

// One station's state. A class, so that every track has the same shape; the
// two times written on every frame are plain numbers (NaN for none), so that
// writing them allocates nothing.
export class Track {
  readonly id: string;
  sample: ReactionSample;
  // The last sample's intensity as it came, kept beside the sample so that
  // peers read it without reaching into the sample.
  sampleIntensity: number;
  at = Number.NEGATIVE_INFINITY;
  // Time of the newest PGA history entry, NaN before the first.
  pgaAt = Number.NaN;
  readonly longitude: number;
  readonly latitude: number;
  // The position as a unit vector, as the neighbour tree computes it.
  readonly x: number;
  readonly y: number;
  readonly z: number;
  readonly network: string | undefined;
  readonly gain: number;
  readonly kma: boolean;
  readonly nied: boolean;
  // Readings in time order: (time, intensity or NaN, log PGA or NaN when none),
  // with room for the longest history (120 readings), so that no ring ever
  // grows (all of them would, in the same frame, a minute after a start).
  readonly history = new ReadingRing(3, 128);
  // PGA readings in time order: (PGA time, log PGA).
  readonly pgaHistory = new ReadingRing(2, 64);
  baseline: number | null = null;
  spread = 0;
  pgaBaseline: number | null = null;
  baselineAt: number | null = null;
  rapidRise: { at: number; metric: QualityMetric } | null = null;
  intensitySignalAt: number | null = null;
  pgaSignalAt: number | null = null;
  onset: number | null = null;
  renewedOnset: number | null = null;
  signalAt: number | null = null;
  spike = false;
  spikeAt: number | null = null;
  strikes: number[] = [];
  noisyUntil: number | null = null;
  acceptedSignal = false;
  reason: QualityReason | null = null;
  isolatedSince: number | null = null;
  recoveredSince: number | null = null;
  // Time of the sample last given the quality checks, NaN before the first.
  qualityAt = Number.NaN;
  quarantined = false;
  quarantineMetric: QualityMetric | null = null;
  neighbours: Array<{ track: Track; distanceKm: number }> = [];
  // The 7 nearest other tracks before the distance and position filters,
  // nearest first; null until the track's first neighbour search.
  nearest: Array<{ track: Track; squaredChord: number }> | null = null;
  // This pass's quietness as a peer: bit 1 as judged for intensity tracks,
  // bit 2 for PGA-only ones, bits 4 and 8 once known; valid for `quietPass`.
  quietPass = 0;
  quietBits = 0;
  judgedPass = 0;
  // Set once the track has left the selector (replaced, expired, dropped or removed).
  removed = false;

  constructor(sample: ReactionSample, network: string | undefined) {
    this.id = sample.id;
    this.sample = sample;
    this.sampleIntensity = sample.intensity;
    this.longitude = sample.longitude;
    this.latitude = sample.latitude;
    [this.x, this.y, this.z] = unitVector(sample.latitude, sample.longitude);
    this.network = network;
    this.gain = networkGain(network);
    this.kma = isKmaNetwork(network);
    this.nied = (network ?? "").toLowerCase() === "nied";
  }
}

// The nearest found by one search, nearest first: squared chords and indices
// into the id-ordered tracks.
export class NearestScratch {
  readonly d2 = new Float64Array(QUALITY_LIMITS.neighbours);
  readonly index = new Int32Array(QUALITY_LIMITS.neighbours);
  count = 0;
}

export const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

const ascending = (a: number, b: number) => a - b;
export const sortedPercentile = (sorted: ArrayLike<number>, q: number): number => sorted[Math.floor((sorted.length - 1) * q)]!;

// Reorders values[0..n) so that values[nth] holds the element that sorting
// would put there, nothing greater before it and nothing less after it, and
// answers it: the sorted element without sorting, in place.
export function selectNth(values: Float64Array, n: number, nth: number): number {
  let lo = 0;
  let hi = n - 1;
  while (hi > lo) {
    const pivot = values[(lo + hi) >> 1]!;
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (values[i]! < pivot) i += 1;
      while (values[j]! > pivot) j -= 1;
      if (i <= j) {
        const swap = values[i]!;
        values[i] = values[j]!;
        values[j] = swap;
        i += 1;
        j -= 1;
      }
    }
    if (nth <= j) hi = j;
    else if (nth >= i) lo = i;
    else break;
  }
  return values[nth]!;
}

// The sorted element at floor((n − 1) × q).
export function percentile(values: readonly number[], q: number): number {
  return sortedPercentile([...values].sort(ascending), q);
}

// Wave allowance for a neighbour d km away.
export const waveAllowanceMs = (distanceKm: number): number => 3_000 + (1_000 * distanceKm) / 3;

// log10 of the PGA when it is positive and measured within 3 s of `at`.
export function logPga(sample: ReactionSample, at: number): number | null {
  const pga = sample.pgaGal;
  if (!finite(pga) || pga <= 0) return null;
  const measured = finite(sample.pgaObservedAt) ? sample.pgaObservedAt : at;
  return Math.abs(at - measured) <= QUALITY_LIMITS.pgaWindowMs ? Math.log10(pga) : null;
}

export const theta = (t: Track) => Math.max(0.5, 4 * t.spread) * t.gain;
export const pgaStep = (t: Track) => Math.max(0.7, 2 * t.spread);
export const intensitySignals = (t: Track, value: number) => t.baseline !== null && finite(value) && value - t.baseline >= theta(t);
export const pgaSignals = (t: Track, value: number | null) =>
  t.pgaBaseline !== null && value !== null && value >= -1 && value - t.pgaBaseline >= pgaStep(t) * t.gain;
export const isPgaOnly = (t: Track) => !finite(t.sampleIntensity);
// The history's fields, and its PGA field read back as a value or null.
export const INTENSITY = 1;
export const PGA = 2;
export const pgaField = (t: Track, i: number): number | null => {
  const value = t.history.get(i, PGA);
  return Number.isNaN(value) ? null : value;
};
export const currentPga = (t: Track): number | null => (t.history.length > 0 ? pgaField(t, t.history.length - 1) : null);

export function signalsNow(t: Track, intensity: number, pga: number | null): boolean {
  if (t.kma) return intensity >= -1 && intensitySignals(t, intensity);
  return intensitySignals(t, intensity) || pgaSignals(t, pga);
}

// At least two reports from `from` − 3 s on, the first at or before `from`,
// the last at or after `to`, and no gap over 3 s.
export function reportedContinuously(t: Track, from: number, to: number): boolean {
  const h = t.history;
  const end = h.length;
  let first = end;
  while (first > 0 && h.at(first - 1) >= from - QUALITY_LIMITS.lagMs) first -= 1;
  if (end - first < 2 || h.at(first) > from || h.at(end - 1) < to) return false;
  for (let i = first + 1; i < end; i += 1) if (h.at(i) - h.at(i - 1) > QUALITY_LIMITS.lagMs) return false;
  return true;
}

// How many of a track's history entries are at or after `from`, counted at
// most up to two (the history is in time order).
export function entriesSince(t: Track, from: number): number {
  let count = 0;
  for (let i = t.history.length - 1; i >= 0 && count < 2 && t.history.at(i) >= from; i -= 1) count += 1;
  return count;
}

// Whether a track's history holds a signalling entry within [from, to]. The
// history is in time order: read from its end back to `from`.
export function signalledWithin(t: Track, from: number, to: number): boolean {
  const h = t.history;
  for (let i = h.length - 1; i >= 0; i -= 1) {
    const at = h.at(i);
    if (at < from) break;
    if (at <= to && (intensitySignals(t, h.get(i, INTENSITY)) || pgaSignals(t, pgaField(t, i)))) return true;
  }
  return false;
}

export const byId = (a: Track, b: Track) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// Two lists in id order merged into one.
export function mergeById(a: readonly Track[], b: readonly Track[]): Track[] {
  if (b.length === 0) return a.slice();
  const merged: Track[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) merged.push(a[i]!.id < b[j]!.id ? a[i++]! : b[j++]!);
  while (i < a.length) merged.push(a[i++]!);
  while (j < b.length) merged.push(b[j++]!);
  return merged;
}

// Whether a kept track's 7 nearest could have changed: one of them left, it
// had fewer than 7 and the set changed, or a new track comes before its 7th
// (by squared chord as the search measures it, then by id).
export function nearestMayChange(t: Track, removedAny: boolean, added: readonly Track[]): boolean {
  const nearest = t.nearest!;
  if (nearest.length < QUALITY_LIMITS.neighbours) return removedAny || added.length > 0;
  if (removedAny) for (let i = 0; i < nearest.length; i += 1) if (nearest[i]!.track.removed) return true;
  const worst = nearest[nearest.length - 1]!;
  for (let i = 0; i < added.length; i += 1) {
    const other = added[i]!;
    const dx = other.x - t.x;
    const dy = other.y - t.y;
    const dz = other.z - t.z;
    const d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < worst.squaredChord || (d2 === worst.squaredChord && other.id < worst.track.id)) return true;
  }
  return false;
}

// A track's nearest and its neighbours from one search: only those at
// 0.5–80 km count, and of several at one position only the first (nearest,
// then lowest id).
export function setNeighbours(t: Track, tracks: readonly Track[], found: NearestScratch): void {
  const nearest: Array<{ track: Track; squaredChord: number }> = [];
  const list: Array<{ track: Track; distanceKm: number }> = [];
  for (let i = 0; i < found.count; i += 1) {
    const other = tracks[found.index[i]!]!;
    const squaredChord = found.d2[i]!;
    nearest.push({ track: other, squaredChord });
    const distanceKm = chordToKm(Math.sqrt(squaredChord));
    if (distanceKm < QUALITY_LIMITS.nearestKm || distanceKm > QUALITY_LIMITS.farthestKm) continue;
    if (list.some(({ track }) => track.longitude === other.longitude && track.latitude === other.latitude)) continue;
    list.push({ track: other, distanceKm });
  }
  t.nearest = nearest;
  t.neighbours = list;
}

// A neighbour that has reported steadily and flat over its last 4 s. Reads
// the history backwards from its end, without copying it.
export function isQuietPeer(peer: Track, forPgaOnly: boolean): boolean {
  const from = peer.at - 4_000;
  const history = peer.history;
  let count = 0;
  let later = Number.NaN;
  let lowI = Infinity;
  let highI = -Infinity;
  let lowP = Infinity;
  let highP = -Infinity;
  let pgaCount = 0;
  let first = Number.NaN;
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const at = history.at(i);
    if (at < from) break;
    if (count > 0 && later - at > QUALITY_LIMITS.lagMs) return false;
    count += 1;
    later = at;
    first = at;
    const intensity = history.get(i, INTENSITY);
    if (finite(intensity)) {
      lowI = Math.min(lowI, intensity);
      highI = Math.max(highI, intensity);
    }
    const pga = history.get(i, PGA);
    if (!Number.isNaN(pga)) {
      pgaCount += 1;
      lowP = Math.min(lowP, pga);
      highP = Math.max(highP, pga);
    }
  }
  if (count < 2 || first - from > QUALITY_LIMITS.lagMs) return false;
  if (forPgaOnly) {
    if (pgaCount < 2 || pgaSignals(peer, currentPga(peer))) return false;
  } else {
    const intensity = peer.sampleIntensity;
    if (!finite(intensity) || intensity >= 0.5 || peer.baseline === null || Math.abs(intensity - peer.baseline) > 0.3) return false;
    if (lowI === Infinity || highI - lowI > 0.3) return false;
  }
  return pgaCount < 2 || highP - lowP <= 0.3;
}
