// The detector core: station tracks, the signal gate and the shake-detection
// kernel run together once per frame. The station worker's motion step and
// the hypocentre engine both drive it; it answers the stations that react
// (kernel state 4 or 5) with their onsets.

import { DETECTION_LEVELS, EMPTY_PROFILE_TABLE, levelIndex } from "./detection-levels";
import type { DetectionProfileTable } from "./detection-levels";
import { passesSignalGate, signalActive, StationTracks } from "./detection-tracks";
import type { GateContext, StationTrack } from "./detection-tracks";
import { normalizeNetwork, isSnetNetwork } from "./network-gain";
import { StationQualitySelector } from "./quality-selector";
import { KERNEL_LOOP_BUDGET, ShakeKernel } from "./shake-kernel";
import type { KernelChange, KernelEew, KernelStation } from "./shake-kernel";
import { KernelNeighbours, type PlacedStation } from "./kernel-neighbours";
import type { ReactionSample } from "./station-frames";

const KERNEL_EEW_LIMIT = 10;
const DEGREE_KM = 111.31949;
const RAD = Math.PI / 180;
const NIED_ONSET_RESET_MS = 30_000;

// An EEW as the kernel is given it: radii in km at the frame time, and the S radius 70 s earlier.
export interface DetectorEew {
  longitude: number;
  latitude: number;
  depth: number;
  magnitude: number;
  p: number;
  s: number;
  s70: number;
}

export interface ReactingStation {
  sample: ReactionSample;
  state: number;
  onsetAt: number;
  confirmedAt: number | null;
  // Level value of the held level.
  held: number;
  profile: string;
}

interface TrackInspection extends ReactingStation {
  signalActive: boolean;
}

interface DetectorCoreOptions {
  profiles?: DetectionProfileTable;
  loopBudget?: number;
}

// Great-circle distance from a station to an EEW epicentre (km, earth radius 6,378.137 km).
function kernelEewKm(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dLat = (lat2 - lat1) * RAD;
  const dLon = (lon2 - lon1) * RAD;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.sin(dLon / 2) ** 2;
  return 2 * DEGREE_KM * (180 / Math.PI) * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Level values 0, 1, …, 9 s before the track's time, into `out`: each the
// latest history entry at or before that moment, else the oldest entry.
function historyValues(track: StationTrack, out: number[]): number[] {
  const history = track.history;
  let i = history.length - 1;
  for (let s = 0; s < 10; s += 1) {
    const at = track.at - s * 1000;
    while (i >= 0 && history[i]!.at > at) i -= 1;
    out[s] = i >= 0 ? history[i]!.value : history[0]!.value;
  }
  return out;
}

const QUIET_HISTORY: readonly number[] = Object.freeze(new Array<number>(10).fill(DETECTION_LEVELS[0]!));
const NO_EEWS: readonly number[] = Object.freeze([]);
const NO_NEIGHBOURS: readonly number[] = Object.freeze([]);
const NO_ONSETS: ReadonlyMap<string, number> = new Map<string, number>();
const NO_CHANGES: readonly KernelChange[] = Object.freeze([]);
const EMPTY_STATION: KernelStation = Object.freeze({
  held: 1,
  rate: 0,
  history: QUIET_HISTORY,
  historyCount: 0,
  state: 1,
  trigger: 0,
  permitted: 1,
  peak: 0,
  p1: 0,
  p2: 0,
  p3: 0,
  nd: NO_NEIGHBOURS,
  ni: NO_NEIGHBOURS,
  x: 0,
  y: 0,
  longitude: 0,
  latitude: 0,
  eewKm: NO_EEWS,
  updated: false,
  gated: false,
  priming: false,
});

export class DetectorCore {
  private readonly tracks: StationTracks;
  private readonly selector = new StationQualitySelector();
  private readonly wolfxSelector = new StationQualitySelector();
  private readonly neighbours = new KernelNeighbours();
  // Per station number, the history list and EEW distances handed to the kernel (rewritten every frame).
  private historyLists: number[][] = [];
  private eewDistances: number[][] = [];
  private kernelStations: KernelStation[] = [];
  private ordered: StationTrack[] = [];
  private orderedMembership = -1;
  private readonly loopBudget: number;
  private lastNow: number | null = null;
  private lastSmart: boolean | null = null;
  private smart = false;
  // The kernel's state changes of the last frame and the tracks they number;
  // listed by station id only when asked for.
  private kernelChanges: readonly KernelChange[] = NO_CHANGES;
  private changedTracks: readonly StationTrack[] = [];
  private changeList: Array<{ id: string; state: number; reason: string }> | null = null;

  constructor(options: DetectorCoreOptions = {}) {
    this.tracks = new StationTracks(options.profiles ?? EMPTY_PROFILE_TABLE);
    this.loopBudget = options.loopBudget ?? KERNEL_LOOP_BUDGET;
  }

  reset(): void {
    this.tracks.clear();
    this.selector.reset();
    this.wolfxSelector.reset();
    this.neighbours.clear();
    this.lastNow = null;
  }

  removeStation(id: string): void {
    this.tracks.remove(id);
    this.selector.removeStation(id);
    this.wolfxSelector.removeStation(id);
  }

  // The kernel's state changes of the last frame, by station id, with their reasons.
  get lastChanges(): Array<{ id: string; state: number; reason: string }> {
    const tracks = this.changedTracks;
    this.changeList ??= this.kernelChanges.map((change) => ({ id: tracks[change.station - 1]!.id, state: change.state, reason: change.reason }));
    return this.changeList;
  }

  get trackCount(): number {
    return this.tracks.size;
  }

  quarantinedStations(): Set<string> {
    return this.selector.quarantinedStations();
  }

  // Whether the station may serve the engine (its reading in a location
  // request, its PGA in the magnitude): every station the quality selector did
  // not block, the quiet learned ones included; all of them without smart
  // selection.
  acceptsStation(id: string): boolean {
    return !this.smart || !this.selector.isBlocked(id);
  }

  private gateContext(): GateContext {
    return { smart: this.smart, allowsDetection: (id) => this.selector.allowsDetection(id) };
  }

  inspect(): TrackInspection[] {
    const context = this.gateContext();
    return [...this.tracks.tracks.values()].map((track) => ({ ...this.view(track), signalActive: signalActive(track, context) }));
  }

  private view(track: StationTrack): ReactingStation {
    return {
      sample: track.sample,
      state: track.state,
      onsetAt: track.onsetAt,
      confirmedAt: track.confirmedAt,
      held: DETECTION_LEVELS[track.held - 1]!,
      profile: track.profile,
    };
  }

  // One frame. Throws "SREV loop budget exceeded" when the kernel runs away;
  // the tracks then keep their states from before the frame.
  ingest(samples: readonly ReactionSample[], now: number, eews: readonly DetectorEew[], smart: boolean, wolfxThree = false, idOrder = false): ReactingStation[] {
    if (this.lastSmart !== null && smart !== this.lastSmart) this.reset();
    this.lastSmart = smart;
    this.smart = smart;
    if (!Number.isFinite(now)) return [];
    if (this.lastNow !== null && now < this.lastNow) this.reset();
    this.lastNow = now;
    this.kernelChanges = NO_CHANGES;
    this.changeList = null;

    // The tracks pass S-net samples by themselves; the selectors are given none.
    let input = smart || wolfxThree ? samples.filter((sample) => !isSnetNetwork(sample.network)) : samples;
    if (wolfxThree) this.wolfxSelector.ingest(input.filter((sample) => normalizeNetwork(sample.network) === "wolfx"), now);
    let selectorOnsets = NO_ONSETS;
    if (smart) {
      const result = this.selector.ingest(input, now);
      input = result.accepted;
      const quarantined = this.selector.quarantinedStations();
      for (const id of result.blocked) {
        if (quarantined.has(id)) this.tracks.remove(id);
        else {
          const track = this.tracks.tracks.get(id);
          if (track) track.state = 1;
        }
      }
      const onsets = new Map<string, number>();
      for (const onset of this.selector.confirmedOnsets(now)) onsets.set(onset.sample.id, onset.onsetAt);
      selectorOnsets = onsets;
    }

    this.tracks.apply(input, now);
    this.tracks.ageOut(now);
    if (this.tracks.size === 0) {
      this.neighbours.clear();
      return this.wolfxAdditions([], now, wolfxThree);
    }
    this.runKernel(eews, selectorOnsets);

    const context = this.gateContext();
    const reacting: ReactingStation[] = [];
    // Station id order (the kernel's) when asked for, else the order the tracks were made in.
    for (const track of idOrder ? this.ordered : this.tracks.tracks.values()) {
      if (track.state >= 4 && (!smart || context.allowsDetection(track.id))) reacting.push(this.view(track));
    }
    return this.wolfxAdditions(reacting, now, wolfxThree);
  }

  private wolfxAdditions(reacting: ReactingStation[], now: number, wolfxThree: boolean): ReactingStation[] {
    if (!wolfxThree) return reacting;
    const onsets = this.wolfxSelector.confirmedOnsets(now);
    if (onsets.length < 3) return reacting;
    const listed = new Set(reacting.map((station) => station.sample.id));
    for (const onset of onsets) {
      if (listed.has(onset.sample.id)) continue;
      listed.add(onset.sample.id);
      const track = this.tracks.tracks.get(onset.sample.id);
      reacting.push({
        sample: onset.sample,
        state: 5,
        onsetAt: onset.onsetAt,
        confirmedAt: track?.confirmedAt ?? null,
        held: DETECTION_LEVELS[levelIndex(onset.sample.intensity) - 1]!,
        profile: track?.profile ?? "320",
      });
    }
    return reacting;
  }

  // The tracks' samples stand for their stations (a track is kept under its
  // sample's id). When no track joined since the last kernel order, the
  // stations are given in that order, which the neighbour lists sort by.
  private placedStations(): PlacedStation[] {
    const tracks = this.tracks.tracks;
    const points: PlacedStation[] = [];
    for (const track of this.ordered) if (tracks.get(track.id) === track) points.push(track.sample);
    if (points.length === tracks.size) return points;
    points.length = 0;
    for (const track of tracks.values()) points.push(track.sample);
    return points;
  }

  // The tracks in kernel order (station number − 1), kept while no track joins, leaves or is replaced.
  private orderedTracks(): StationTrack[] {
    const tracks = this.tracks.tracks;
    if (!this.neighbours.isCurrent(this.tracks.generation)) this.neighbours.update(this.tracks.generation, this.placedStations());
    if (this.orderedMembership !== this.tracks.membership || this.ordered.length !== this.neighbours.ids.length) {
      this.ordered = this.neighbours.ids.map((id) => tracks.get(id)!);
      this.orderedMembership = this.tracks.membership;
    }
    return this.ordered;
  }

  private runKernel(eews: readonly DetectorEew[], selectorOnsets: ReadonlyMap<string, number>): void {
    const ordered = this.orderedTracks();
    const topology = this.neighbours;
    const context = this.gateContext();
    const frame = this.tracks.frame;
    let f = -Infinity;
    let lmax = -Infinity;
    for (const track of ordered) {
      f = Math.max(f, track.at);
      lmax = Math.max(lmax, DETECTION_LEVELS[track.held - 1]!);
    }
    const kernelEews: KernelEew[] = [];
    const eewPositions: DetectorEew[] = [];
    for (const eew of eews) {
      if (kernelEews.length >= KERNEL_EEW_LIMIT) break;
      if (!(eew.depth >= 0 && eew.depth < 150) || !(eew.p >= 0) || !(eew.s >= 0) || !(eew.s70 >= 0)) continue;
      kernelEews.push({ depth: eew.depth, magnitude: eew.magnitude, p: eew.p, s: eew.s, ratio: eew.s === 0 ? 0 : eew.s70 / eew.s });
      eewPositions.push(eew);
    }
    const histories = this.historyLists;
    const distances = this.eewDistances;
    // The kernel's station records are reused from frame to frame, every field rewritten.
    const stations = this.kernelStations;
    stations.length = ordered.length;
    for (let index = 0; index < ordered.length; index += 1) {
      const track = ordered[index]!;
      const gated = passesSignalGate(track, context);
      const history = gated ? historyValues(track, (histories[index] ??= new Array<number>(10))) : QUIET_HISTORY;
      const held = gated ? track.held : 1;
      const state = gated ? track.state : 1;
      let eewKm = NO_EEWS;
      if (eewPositions.length > 0) {
        const km = (distances[index] ??= []);
        km.length = eewPositions.length;
        for (let k = 0; k < eewPositions.length; k += 1) km[k] = kernelEewKm(track.sample.latitude, track.sample.longitude, eewPositions[k]!.latitude, eewPositions[k]!.longitude);
        eewKm = km;
      }
      const station = (stations[index] ??= { ...EMPTY_STATION });
      station.held = held;
      station.rate = gated ? history[0]! - history[4]! : 0;
      station.history = history;
      station.historyCount = track.history.length;
      station.state = state;
      station.trigger = track.trigger;
      station.permitted = state >= 4 ? held : Math.min(held, 6);
      station.peak = track.peakAt / 1000;
      station.p1 = track.digits.p1;
      station.p2 = track.digits.p2;
      station.p3 = track.digits.p3;
      station.nd = topology.nd[index]!;
      station.ni = topology.ni[index]!;
      station.x = topology.x[index]!;
      station.y = topology.y[index]!;
      station.longitude = track.sample.longitude;
      station.latitude = track.sample.latitude;
      station.eewKm = eewKm;
      station.updated = track.frame === frame;
      station.gated = gated;
      station.priming = track.priming;
    }
    const kernel = new ShakeKernel({ now: f / 1000, lmax, eews: kernelEews, stations }, this.loopBudget);
    kernel.run();
    this.kernelChanges = kernel.changes;
    this.changedTracks = ordered;

    for (let index = 0; index < ordered.length; index += 1) {
      const track = ordered[index]!;
      const station = stations[index]!;
      const oldState = track.state;
      if (track.frame === frame && station.state >= 2) {
        const selectorOnset = selectorOnsets.get(track.id);
        const niedLate = track.sample.network === "nied" && selectorOnset !== undefined && selectorOnset - track.onsetAt > NIED_ONSET_RESET_MS;
        if (oldState <= 1 || niedLate) {
          if (selectorOnset !== undefined) track.onsetAt = selectorOnset;
          else if (track.kma && track.history.length >= 2) track.onsetAt = track.history[track.history.length - 2]!.at;
          else track.onsetAt = track.at;
        }
      }
      if (station.state >= 4 && track.confirmedAt === null) track.confirmedAt = f;
      track.state = station.state;
      track.trigger = station.trigger;
      track.priming = station.priming;
    }
  }
}
