// Grouping of reacting stations into reaction events. Stations join when they
// are near neighbours with onsets close enough for one wave; a group keeps
// its event number from frame to frame through the stations it owned, and
// its level never drops while it lives.

import { profileDigits } from "./detection-levels";
import type { ReactingStation } from "./detector-core";
import { KernelNeighbours, type PlacedStation } from "./kernel-neighbours";
import type { ReactionEvent, ReactionEventSample, ReactionLevel, ReactionSample } from "./station-frames";

const GROUP_NEIGHBOURS = 7;
const GROUP_DISTANCE_KM = 150;
const ONSET_SLACK_MS = 20_000;
const ONSET_MS_PER_KM = 200;
const RANK: Record<ReactionLevel, number> = { weak: 1, detected: 2, strong: 3 };
const LEVELS: readonly ReactionLevel[] = ["weak", "detected", "strong"];

const higher = (a: ReactionLevel | undefined, b: ReactionLevel | undefined): ReactionLevel | undefined =>
  a === undefined ? b : b === undefined ? a : RANK[b] > RANK[a] ? b : a;

function classify(intensity: number, thresholds: readonly [number, number, number]): ReactionLevel | undefined {
  if (intensity >= thresholds[2]) return "strong";
  if (intensity >= thresholds[1]) return "detected";
  if (intensity >= thresholds[0]) return "weak";
  return undefined;
}

// Each station's links both ways along the 7-NN graph: station i's run is
// index/km[start[i] … start[i + 1]). The arrays are kept and grown as needed
// from one table to the next.
interface LinkTable {
  start: Int32Array;
  fill: Int32Array;
  index: Int32Array;
  km: Float64Array;
}

const emptyLinks = (): LinkTable => ({ start: new Int32Array(1), fill: new Int32Array(0), index: new Int32Array(0), km: new Float64Array(0) });

function linkTable(neighbours: KernelNeighbours, table: LinkTable): LinkTable {
  const n = neighbours.ids.length;
  if (table.start.length < n + 1) {
    const capacity = Math.max(n + 1, 2 * table.start.length);
    table.start = new Int32Array(capacity);
    table.fill = new Int32Array(capacity);
  }
  const start = table.start;
  start.fill(0, 0, n + 1);
  for (let i = 0; i < n; i += 1) {
    const numbers = neighbours.ni[i]!;
    for (let k = 0; k < GROUP_NEIGHBOURS; k += 1) {
      const j = numbers[k]! - 1;
      if (j < 0) continue;
      start[i + 1] = start[i + 1]! + 1;
      start[j + 1] = start[j + 1]! + 1;
    }
  }
  for (let i = 0; i < n; i += 1) start[i + 1] = start[i + 1]! + start[i]!;
  const fill = table.fill;
  fill.set(start.subarray(0, n));
  if (table.index.length < start[n]!) {
    const capacity = Math.max(start[n]!, 2 * table.index.length);
    table.index = new Int32Array(capacity);
    table.km = new Float64Array(capacity);
  }
  const index = table.index;
  const km = table.km;
  for (let i = 0; i < n; i += 1) {
    const numbers = neighbours.ni[i]!;
    const distances = neighbours.nd[i]!;
    for (let k = 0; k < GROUP_NEIGHBOURS; k += 1) {
      const j = numbers[k]! - 1;
      if (j < 0) continue;
      const a = fill[i]!;
      index[a] = j;
      km[a] = distances[k]!;
      fill[i] = a + 1;
      const b = fill[j]!;
      index[b] = i;
      km[b] = distances[k]!;
      fill[j] = b + 1;
    }
  }
  return table;
}

export class EventGrouper {
  private serial = 0;
  // The event number and onset each station had when last grouped, and in which frame.
  private readonly owners = new Map<string, { number: number; onsetAt: number; frame: number }>();
  private frame = 0;
  // Event numbers that lost their ownership since the last grouping: an
  // owner entry naming one of them counts as gone. Numbers are never given
  // out again, so the set empties once every entry has been rewritten.
  private readonly dropped = new Set<number>();
  private readonly levels = new Map<number, ReactionLevel>();
  private readonly neighbours = new KernelNeighbours();
  private links: LinkTable | null = null;
  private readonly linkSpace = emptyLinks();
  // The stations of the last grouping, as places for the neighbour search (rewritten every grouping).
  private readonly places: PlacedStation[] = [];
  private thresholdKey = "";
  private lastNow: number | null = null;

  // Forgets owners and levels; the serial continues.
  reset(): void {
    this.owners.clear();
    this.dropped.clear();
    this.levels.clear();
    this.neighbours.clear();
    this.links = null;
    this.lastNow = null;
  }

  // A station leaves: the event that owned it loses all its ownership and its level.
  dropStation(id: string): void {
    const owner = this.owners.get(id);
    if (!owner || this.dropped.has(owner.number)) return;
    // Its other stations' entries are rewritten or removed by the next grouping.
    this.dropped.add(owner.number);
    this.levels.delete(owner.number);
  }

  // The event a station belonged to when last grouped, unless that event has since lost its ownership.
  private ownerOf(id: string): { number: number; onsetAt: number; frame: number } | undefined {
    const owner = this.owners.get(id);
    return owner && !this.dropped.has(owner.number) ? owner : undefined;
  }

  group(reacting: readonly ReactingStation[], now: number, thresholds: readonly [number, number, number]): ReactionEvent[] {
    if (this.lastNow !== null && now < this.lastNow) this.reset();
    this.lastNow = now;
    const key = thresholds.join(" ");
    if (key !== this.thresholdKey) {
      this.levels.clear();
      this.thresholdKey = key;
    }
    // Stations in id order; a list given in that order already is taken as it is.
    let sorted = true;
    for (let i = 1; i < reacting.length && sorted; i += 1) sorted = !(reacting[i]!.sample.id < reacting[i - 1]!.sample.id);
    const stations = sorted ? reacting : [...reacting].sort((a, b) => (a.sample.id < b.sample.id ? -1 : a.sample.id > b.sample.id ? 1 : 0));
    const frame = ++this.frame;

    const places = this.places;
    places.length = stations.length;
    for (let i = 0; i < stations.length; i += 1) places[i] = stations[i]!.sample;
    const changed = this.neighbours.follow(places);
    if (changed || this.links === null) this.links = linkTable(this.neighbours, this.linkSpace);
    const links = this.links;

    const seen = new Uint8Array(stations.length);
    const taken = new Set<number>();
    const events: ReactionEvent[] = [];
    const usedLevels = new Map<number, ReactionLevel>();
    const members: number[] = [];
    const previous = new Set<number>();
    // Stations per class, weak to strong.
    const classCount = [0, 0, 0];
    for (let start = 0; start < stations.length; start += 1) {
      if (seen[start]) continue;
      seen[start] = 1;
      members.length = 0;
      members.push(start);
      for (let at = 0; at < members.length; at += 1) {
        const a = stations[members[at]!]!;
        for (let l = links.start[members[at]!]!, end = links.start[members[at]! + 1]!; l < end; l += 1) {
          const index = links.index[l]!;
          if (seen[index]) continue;
          const b = stations[index]!;
          const km = links.km[l]!;
          if (km > GROUP_DISTANCE_KM || Math.abs(a.onsetAt - b.onsetAt) > ONSET_SLACK_MS + ONSET_MS_PER_KM * km) continue;
          seen[index] = 1;
          members.push(index);
        }
      }
      if (members.length > 1) members.sort((x, y) => x - y);
      let number: number | undefined;
      previous.clear();
      classCount.fill(0);
      for (const index of members) {
        const member = stations[index]!;
        // An entry already rewritten this frame is not last frame's owner.
        const owner = this.ownerOf(member.sample.id);
        if (owner && owner.frame !== frame) {
          previous.add(owner.number);
          if (owner.onsetAt === member.onsetAt && !taken.has(owner.number) && (number === undefined || owner.number < number)) number = owner.number;
        }
        const level = classify(member.sample.intensity, thresholds);
        if (level !== undefined) classCount[RANK[level] - 1]! += 1;
      }
      if (number === undefined) number = ++this.serial;
      taken.add(number);

      let remembered: ReactionLevel | undefined = this.levels.get(number);
      for (const old of previous) remembered = higher(remembered, this.levels.get(old));
      const classified = classCount[0]! + classCount[1]! + classCount[2]!;
      let candidate: ReactionLevel;
      if (classified >= 2) candidate = rankedClass(classCount, 2);
      else if (classified === 1 && members.some((index) => profileDigits(stations[index]!.profile).p2 === 1)) candidate = rankedClass(classCount, 1);
      else candidate = remembered ?? LEVELS[0]!;
      const level = higher(remembered, candidate)!;
      usedLevels.set(number, level);
      const samples: ReactionEventSample[] = new Array<ReactionEventSample>(members.length);
      for (let m = 0; m < members.length; m += 1) {
        const member = stations[members[m]!]!;
        const id = member.sample.id;
        const owner = this.owners.get(id);
        if (owner) {
          owner.number = number;
          owner.onsetAt = member.onsetAt;
          owner.frame = frame;
        } else this.owners.set(id, { number, onsetAt: member.onsetAt, frame });
        samples[m] = reactionSample(member.sample, member.onsetAt, member.held);
      }
      events.push({ id: `event-${number}:${level}:0`, level, samples });
    }
    // Owners are now the stations grouped this frame.
    this.owners.forEach((owner, id, owners) => {
      if (owner.frame !== frame) owners.delete(id);
    });
    this.dropped.clear();
    this.levels.clear();
    for (const [number, level] of usedLevels) this.levels.set(number, level);
    return events;
  }
}

// The sample with its reaction onset and level: what `{ ...sample,
// reactionOnsetAt, reactionIntensity }` gives, keys in the same order.
// Object.assign copies a plain sample many times faster than the spread; a
// sample with an own "__proto__" key, which assign would take for the
// prototype, is spread.
function reactionSample(sample: ReactionSample, onsetAt: number, held: number): ReactionEventSample {
  if (Object.prototype.hasOwnProperty.call(sample, "__proto__")) return { ...sample, reactionOnsetAt: onsetAt, reactionIntensity: held };
  const copy = Object.assign({}, sample) as ReactionEventSample;
  copy.reactionOnsetAt = onsetAt;
  copy.reactionIntensity = held;
  return copy;
}

// The `rank`-th highest class (1 the highest) of a group's classified
// stations, given the number of stations per class, weak to strong.
function rankedClass(count: readonly number[], rank: number): ReactionLevel {
  let seen = 0;
  for (let c = LEVELS.length - 1; c >= 0; c -= 1) {
    seen += count[c]!;
    if (seen >= rank) return LEVELS[c]!;
  }
  return LEVELS[0]!;
}
