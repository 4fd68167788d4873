// Station tracks of reaction detection: one per station, fed with the
// samples of each frame. A track keeps the last accepted sample, the held
// (peak) level, the kernel state and trigger time, the onset, a short
// history and the station's quiet baselines; the signal gate decides from
// them which tracks the kernel judges in full this frame.

import { DETECTION_LEVELS, detectionProfileOf, EMPTY_PROFILE_TABLE, levelIndex, profileDigits } from "./detection-levels";
import type { DetectionProfileTable, ProfileDigits } from "./detection-levels";
import { isKmaNetwork, isSnetNetwork, networkGain } from "./network-gain";
import type { ReactionSample } from "./station-frames";

export const TRACK_LIMIT = 10_000;
const HISTORY_LIMIT = 24;
const HISTORY_SPAN_MS = 10_000;
// A station silent this long, or lagging this far behind the newest one, is forgotten.
const TRACK_STALE_MS = 10_000;
const AHEAD_LIMIT_MS = 2_000;
const AGE_LIMIT_MS = 30_000;
const HELD_MS = 10_000;
const KMA_PAIR_MS = 2_500;
const SPARE_ENTRY_LIMIT = 1_024;

export interface HistoryEntry {
  at: number;
  // Level value of the sample's level index.
  value: number;
  intensity: number;
}

export interface StationTrack {
  id: string;
  sample: ReactionSample;
  at: number;
  receivedAt: number;
  // Held level index and when it was last raised.
  held: number;
  peakAt: number;
  // Kernel state 0–5 and trigger time in seconds.
  state: number;
  trigger: number;
  onsetAt: number;
  confirmedAt: number | null;
  profile: string;
  digits: ProfileDigits;
  priming: boolean;
  baseline: number;
  sourceBaseline: number;
  history: HistoryEntry[];
  gain: number;
  kma: boolean;
  // State before this frame's kernel run.
  previousState: number;
  // The update (`StationTracks.frame`) that last brought a sample.
  frame: number;
}

const finite = (value: number): boolean => Number.isFinite(value);

// Whether `a` sorts before `b` in a numeric typed-array sort (−0 before +0).
const sortsBefore = (a: number, b: number): boolean => a < b || (a === 0 && b === 0 && Object.is(a, -0) && !Object.is(b, -0));

// The value a fifth of the way up the first `n` values, sorted in place (an
// insertion sort: a history holds at most HISTORY_LIMIT entries).
function lowerFifth(values: Float64Array, n: number): number {
  for (let i = 1; i < n; i += 1) {
    const value = values[i]!;
    let at = i;
    while (at > 0 && sortsBefore(value, values[at - 1]!)) {
      values[at] = values[at - 1]!;
      at -= 1;
    }
    values[at] = value;
  }
  return values[Math.floor((n - 1) * 0.2)]!;
}

function sampleTime(sample: ReactionSample, now: number): number {
  return typeof sample.observedAt === "number" ? sample.observedAt : now;
}

function usable(sample: ReactionSample, now: number): boolean {
  if (!sample.id || !finite(sample.intensity) || !finite(sample.longitude) || !finite(sample.latitude)) return false;
  if (Math.abs(sample.latitude) > 90 || Math.abs(sample.longitude) > 180) return false;
  const at = sampleTime(sample, now);
  return finite(at) && at - now <= AHEAD_LIMIT_MS && now - at <= AGE_LIMIT_MS;
}

export class StationTracks {
  readonly tracks = new Map<string, StationTrack>();
  // Bumped whenever a station joins, leaves or moves: what is derived from
  // the (id, position) set is kept for as long as this stays the same.
  generation = 0;
  // Bumped whenever a track is added, replaced or forgotten.
  membership = 0;
  // Counts the calls of `update`.
  frame = 0;
  // Scratch space for the baselines (a history never holds more entries).
  private readonly scratchValues = new Float64Array(HISTORY_LIMIT);
  private readonly scratchIntensities = new Float64Array(HISTORY_LIMIT);
  // History entries that fell out of a history, reused for new ones: a
  // history lives for many frames, and fresh entries every frame would all
  // outlive the young generation.
  private readonly spareEntries: HistoryEntry[] = [];

  constructor(private readonly profiles: DetectionProfileTable = EMPTY_PROFILE_TABLE) {}

  get size(): number {
    return this.tracks.size;
  }

  clear(): void {
    if (this.tracks.size > 0) this.generation += 1;
    this.membership += 1;
    this.tracks.clear();
  }

  remove(id: string): void {
    if (this.tracks.delete(id)) {
      this.generation += 1;
      this.membership += 1;
    }
  }

  // Applies the frame's samples; answers the tracks they updated.
  update(samples: readonly ReactionSample[], now: number): StationTrack[] {
    const updated: StationTrack[] = [];
    this.take(samples, now, updated);
    return updated;
  }

  // Applies the frame's samples, as `update` without the list of updated tracks.
  apply(samples: readonly ReactionSample[], now: number): void {
    this.take(samples, now, null);
  }

  private take(samples: readonly ReactionSample[], now: number, updated: StationTrack[] | null): void {
    const frame = ++this.frame;
    for (const sample of samples) {
      if (isSnetNetwork(sample.network) || !usable(sample, now)) continue;
      const at = sampleTime(sample, now);
      const profile = detectionProfileOf(sample, this.profiles);
      let track = this.tracks.get(sample.id);
      if (
        track &&
        (track.sample.longitude !== sample.longitude ||
          track.sample.latitude !== sample.latitude ||
          track.sample.network !== sample.network ||
          track.profile !== profile ||
          at - track.at > HISTORY_SPAN_MS)
      ) {
        if (track.sample.longitude !== sample.longitude || track.sample.latitude !== sample.latitude) this.generation += 1;
        track = undefined;
      } else if (track && at <= track.at) {
        continue;
      }
      const index = levelIndex(sample.intensity);
      if (!track) {
        if (!this.tracks.has(sample.id)) this.generation += 1;
        track = {
          id: sample.id,
          sample,
          at,
          receivedAt: now,
          held: index,
          peakAt: at,
          state: 1,
          trigger: at / 1000,
          onsetAt: at,
          confirmedAt: null,
          profile,
          digits: profileDigits(profile),
          priming: true,
          baseline: sample.intensity,
          sourceBaseline: sample.intensity,
          history: [],
          gain: networkGain(sample.network),
          kma: isKmaNetwork(sample.network),
          previousState: 1,
          frame,
        };
        this.tracks.set(sample.id, track);
        this.membership += 1;
      } else {
        track.sample = sample;
        track.at = at;
        track.receivedAt = now;
        if (index > track.held || (track.kma && track.state < 4)) {
          track.held = index;
          track.peakAt = at;
        } else if (at - track.peakAt > HELD_MS) {
          track.held = index;
        }
      }
      const history = track.history;
      const spare = this.spareEntries.pop();
      if (spare) {
        spare.at = at;
        spare.value = DETECTION_LEVELS[index - 1]!;
        spare.intensity = sample.intensity;
        history.push(spare);
      } else history.push({ at, value: DETECTION_LEVELS[index - 1]!, intensity: sample.intensity });
      let drop = Math.max(0, history.length - HISTORY_LIMIT);
      while (drop < history.length - 1 && at - history[drop]!.at > HISTORY_SPAN_MS) drop += 1;
      if (drop > 0) {
        for (let i = 0; i < drop && this.spareEntries.length < SPARE_ENTRY_LIMIT; i += 1) this.spareEntries.push(history[i]!);
        for (let i = drop; i < history.length; i += 1) history[i - drop] = history[i]!;
        history.length -= drop;
      }
      if (track.state <= 1) {
        const values = this.scratchValues;
        const intensities = this.scratchIntensities;
        let n = 0;
        for (let h = 0; h < history.length; h += 1) {
          const entry = history[h]!;
          if (!(entry.at < at)) continue;
          values[n] = entry.value;
          intensities[n] = entry.intensity;
          n += 1;
        }
        if (n > 0) {
          track.baseline = lowerFifth(values, n);
          track.sourceBaseline = lowerFifth(intensities, n);
        }
      }
      track.previousState = track.state;
      track.frame = frame;
      if (updated) updated.push(track);
    }
  }

  // Forgets silent and lagging tracks and, beyond the limit, the earliest arrivals.
  ageOut(now: number): void {
    let newest = -Infinity;
    for (const track of this.tracks.values()) newest = Math.max(newest, track.at);
    // A track is kept under its own id; deleting the entry being visited is safe while iterating a Map.
    for (const track of this.tracks.values()) {
      if (now - track.receivedAt > TRACK_STALE_MS || newest - track.at > TRACK_STALE_MS) this.remove(track.id);
    }
    if (this.tracks.size <= TRACK_LIMIT) return;
    const byArrival = [...this.tracks.values()].sort((a, b) => a.receivedAt - b.receivedAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    for (let i = 0; i < byArrival.length - TRACK_LIMIT; i += 1) this.remove(byArrival[i]!.id);
  }
}

export interface GateContext {
  smart: boolean;
  // The quality selector's answer for the station (read only with smart selection).
  allowsDetection(id: string): boolean;
}

// Whether the kernel judges the track in full this frame.
export function passesSignalGate(track: StationTrack, context: GateContext): boolean {
  if (track.state >= 4 || track.gain === 1) return true;
  const rise = track.gain / 2;
  const intensity = track.sample.intensity;
  if (intensity - track.sourceBaseline < rise) return false;
  if (!track.kma) return true;
  if (context.smart) return context.allowsDetection(track.id);
  const previous = track.history[track.history.length - 2];
  if (!previous || track.at - previous.at > KMA_PAIR_MS) return false;
  const floor = Math.max(-1, track.sourceBaseline + rise);
  return previous.intensity >= floor && intensity >= floor;
}

// The signal-active flag shown for a track.
export function signalActive(track: StationTrack, context: GateContext): boolean {
  if (context.smart) return context.allowsDetection(track.id);
  const intensity = track.sample.intensity;
  const baseline = track.gain === 1 ? track.baseline : track.sourceBaseline;
  return (!track.kma || intensity >= -1) && intensity - baseline >= track.gain / 2;
}
