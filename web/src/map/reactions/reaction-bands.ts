// Which reaction alert bands fire for the reaction events of one detection
// round: each band at most once per event group (or per group sharing a
// station), by the group's level, the stations that reach the threshold and,
// for local-only bands, the user's place.
import type { ReactionBandId, StationReactionAlerts } from "../../preferences/station-reaction-alerts";
import type { ReactionLevel } from "./reaction-levels";

export interface ReactionSample {
  id: string;
  longitude: number;
  latitude: number;
  intensity: number;
  observedAt: number;
  pgaGal?: number | null;
  pgaAt?: number | null;
}

export interface ReactionEvent {
  // "event-<n>:<level>:0"
  id: string;
  level: ReactionLevel;
  samples: readonly ReactionSample[];
}

const BAND_ORDER: readonly ReactionBandId[] = ["shindo0", "pga1", "shindo1", "pga2", "shindo2"];
const BAND_LEVEL: Readonly<Record<ReactionBandId, number>> = { shindo0: 0, shindo1: 1, pga1: 1, shindo2: 2, pga2: 2 };
const LEVEL_RANK: Readonly<Record<ReactionLevel, number>> = { weak: 0, detected: 1, strong: 2 };
const RECENT_MS = 10_000;
const FORGET_MS = 30_000;
const MAX_BAND_GROUPS = 2_048;
const MAX_BAND_KEYS = 10_000;
const EARTH_RADIUS_KM = 6371.0088;

export interface BandResult {
  // The highest band that fired with sound on, or null.
  cue: ReactionBandId | null;
  reveal: boolean;
  fired: ReactionBandId[];
}

function distanceKm(a: { longitude: number; latitude: number }, b: { longitude: number; latitude: number }): number {
  const rad = Math.PI / 180;
  const dLat = (b.latitude - a.latitude) * rad;
  const dLon = (b.longitude - a.longitude) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.latitude * rad) * Math.cos(b.latitude * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

function eventGroupOf(id: string): string {
  return id.split(":")[0] ?? id;
}

export class ReactionBandState {
  // group → {bands fired, last use}
  private groups = new Map<string, { bands: Set<ReactionBandId>; usedAt: number }>();
  // station key → the group it fired with and the bands
  private keys = new Map<string, { bands: Set<ReactionBandId>; usedAt: number }>();

  clear(): void {
    this.groups.clear();
    this.keys.clear();
  }

  private forget(now: number): void {
    for (const map of [this.groups, this.keys]) {
      for (const [key, entry] of map) if (now - entry.usedAt > FORGET_MS) map.delete(key);
    }
    const trim = <T>(map: Map<string, T>, limit: number) => {
      // Insertion order is use order (entries are re-inserted on use): oldest first.
      while (map.size > limit) map.delete(map.keys().next().value as string);
    };
    trim(this.groups, MAX_BAND_GROUPS);
    trim(this.keys, MAX_BAND_KEYS);
  }

  private touch<T extends { usedAt: number }>(map: Map<string, T>, key: string, make: () => T, now: number): T {
    const entry = map.get(key) ?? make();
    map.delete(key);
    entry.usedAt = now;
    map.set(key, entry);
    return entry;
  }

  evaluate(
    events: readonly ReactionEvent[],
    alerts: StationReactionAlerts,
    location: { longitude: number; latitude: number } | null,
    now: number,
  ): BandResult {
    this.forget(now);
    const fired: ReactionBandId[] = [];
    let reveal = false;
    const byGroup = new Map<string, { level: number; samples: ReactionSample[] }>();
    for (const event of events) {
      const group = byGroup.get(eventGroupOf(event.id)) ?? { level: 0, samples: [] };
      group.level = Math.max(group.level, LEVEL_RANK[event.level]);
      group.samples.push(...event.samples);
      byGroup.set(eventGroupOf(event.id), group);
    }
    for (const [groupId, group] of byGroup) {
      const state = this.touch(this.groups, groupId, () => ({ bands: new Set<ReactionBandId>(), usedAt: now }), now);
      for (const band of BAND_ORDER) {
        const settings = alerts.bands[band];
        const pga = band.startsWith("pga");
        if (!pga && group.level < BAND_LEVEL[band]) continue;
        if (state.bands.has(band)) continue;
        const radius = alerts.radiusKm[BAND_LEVEL[band]]!;
        if (settings.localOnly && !location) continue;
        const qualifying = group.samples.filter((sample) => {
          const at = pga ? sample.pgaAt ?? sample.observedAt : sample.observedAt;
          if (!(now - at <= RECENT_MS)) return false;
          const value = pga ? sample.pgaGal : sample.intensity;
          if (typeof value !== "number" || !Number.isFinite(value) || value < settings.threshold) return false;
          return !settings.localOnly || distanceKm(sample, location!) <= radius;
        });
        const stations = new Set(qualifying.map((sample) => sample.id));
        if (stations.size < (pga || settings.localOnly ? 2 : 1)) continue;
        // A band fired for another group sharing one of these stations stays quiet.
        const keys = [...stations].map((id) => `${band}:${id}`);
        const sharedFired = keys.some((key) => this.keys.has(key));
        state.bands.add(band);
        for (const key of keys) this.touch(this.keys, key, () => ({ bands: new Set([band]), usedAt: now }), now);
        if (sharedFired) continue;
        fired.push(band);
        if (settings.openWindow) reveal = true;
      }
    }
    const sounding = fired.filter((band) => alerts.bands[band].sound);
    const cue = sounding.length ? BAND_ORDER.filter((band) => sounding.includes(band)).at(-1)! : null;
    return { cue, reveal, fired };
  }
}
