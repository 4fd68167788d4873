// Grouping of reacting stations into reaction events. Stations join when they
// are near neighbours with onsets close enough for one wave; a group keeps
// its event number from frame to frame through the stations it owned, and
// its level never drops while it lives.

import { profileDigits } from "./detection-levels";
import type { ReactingStation } from "./detector-core";
import { KernelNeighbours } from "./kernel-neighbours";
import type { ReactionEvent, ReactionLevel } from "./station-frames";

const GROUP_NEIGHBOURS = 7;
const GROUP_DISTANCE_KM = 150;
const ONSET_SLACK_MS = 20_000;
const ONSET_MS_PER_KM = 200;
const RANK: Record<ReactionLevel, number> = { weak: 1, detected: 2, strong: 3 };
const LEVELS: readonly ReactionLevel[] = ["weak", "detected", "strong"];

const higher = (a: ReactionLevel | undefined, b: ReactionLevel | undefined): ReactionLevel | undefined =>
  a === undefined ? b : b === undefined ? a : RANK[b] > RANK[a] ? b : a;

export function classify(intensity: number, thresholds: readonly [number, number, number]): ReactionLevel | undefined {
  if (intensity >= thresholds[2]) return "strong";
  if (intensity >= thresholds[1]) return "detected";
  if (intensity >= thresholds[0]) return "weak";
  return undefined;
}

// Each station's links both ways along the 7-NN graph: station i's run is
// index/km[start[i] … start[i + 1]).
interface LinkTable {
  start: Int32Array;
  index: Int32Array;
  km: Float64Array;
}

function linkTable(neighbours: KernelNeighbours): LinkTable {
  const n = neighbours.ids.length;
  const start = new Int32Array(n + 1);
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
  const fill = start.slice(0, n);
  const index = new Int32Array(start[n]!);
  const km = new Float64Array(start[n]!);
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
  return { start, index, km };
}

export class EventGrouper {
  private serial = 0;
  private readonly owners = new Map<string, { number: number; onsetAt: number }>();
  private readonly levels = new Map<number, ReactionLevel>();
  private readonly neighbours = new KernelNeighbours();
  private links: LinkTable | null = null;
  private thresholdKey = "";
  private lastNow: number | null = null;

  // Forgets owners and levels; the serial continues.
  reset(): void {
    this.owners.clear();
    this.levels.clear();
    this.neighbours.clear();
    this.links = null;
    this.lastNow = null;
  }

  // A station leaves: the event that owned it loses all its ownership and its level.
  dropStation(id: string): void {
    const owner = this.owners.get(id);
    if (!owner) return;
    for (const [station, entry] of this.owners) if (entry.number === owner.number) this.owners.delete(station);
    this.levels.delete(owner.number);
  }

  group(reacting: readonly ReactingStation[], now: number, thresholds: readonly [number, number, number]): ReactionEvent[] {
    if (this.lastNow !== null && now < this.lastNow) this.reset();
    this.lastNow = now;
    const key = thresholds.join(" ");
    if (key !== this.thresholdKey) {
      this.levels.clear();
      this.thresholdKey = key;
    }
    const stations = [...reacting].sort((a, b) => (a.sample.id < b.sample.id ? -1 : a.sample.id > b.sample.id ? 1 : 0));
    const present = new Set(stations.map((station) => station.sample.id));
    for (const id of [...this.owners.keys()]) if (!present.has(id)) this.owners.delete(id);

    const changed = this.neighbours.follow(stations.map((s) => ({ id: s.sample.id, longitude: s.sample.longitude, latitude: s.sample.latitude })));
    if (changed || this.links === null) this.links = linkTable(this.neighbours);
    const links = this.links;

    const seen = new Uint8Array(stations.length);
    const taken = new Set<number>();
    const events: ReactionEvent[] = [];
    const owners: Array<[string, { number: number; onsetAt: number }]> = [];
    const usedLevels = new Map<number, ReactionLevel>();
    for (let start = 0; start < stations.length; start += 1) {
      if (seen[start]) continue;
      seen[start] = 1;
      const members = [start];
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
      const group = members.sort((x, y) => x - y).map((index) => stations[index]!);
      let number: number | undefined;
      const previous = new Set<number>();
      for (const member of group) {
        const owner = this.owners.get(member.sample.id);
        if (!owner) continue;
        previous.add(owner.number);
        if (owner.onsetAt === member.onsetAt && !taken.has(owner.number) && (number === undefined || owner.number < number)) number = owner.number;
      }
      if (number === undefined) number = ++this.serial;
      taken.add(number);

      let remembered: ReactionLevel | undefined = this.levels.get(number);
      for (const old of previous) remembered = higher(remembered, this.levels.get(old));
      const classes = group.map((m) => classify(m.sample.intensity, thresholds)).filter((c): c is ReactionLevel => c !== undefined);
      classes.sort((x, y) => RANK[y] - RANK[x]);
      let candidate: ReactionLevel;
      if (classes.length >= 2) candidate = classes[1]!;
      else if (classes.length === 1 && group.some((m) => profileDigits(m.profile).p2 === 1)) candidate = classes[0]!;
      else candidate = remembered ?? LEVELS[0]!;
      const level = higher(remembered, candidate)!;
      usedLevels.set(number, level);
      for (const member of group) owners.push([member.sample.id, { number, onsetAt: member.onsetAt }]);
      events.push({
        id: `event-${number}:${level}:0`,
        level,
        samples: group.map((m) => ({ ...m.sample, reactionOnsetAt: m.onsetAt, reactionIntensity: m.held })),
      });
    }
    this.owners.clear();
    for (const [id, owner] of owners) this.owners.set(id, owner);
    this.levels.clear();
    for (const [number, level] of usedLevels) this.levels.set(number, level);
    return events;
  }
}
