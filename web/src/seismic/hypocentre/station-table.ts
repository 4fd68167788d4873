// The station list the page shows beside self-sensing: one entry per source
// and physical id (at most 10,000), sent as deltas so a frame carries only the
// entries that changed since the previous reply and the keys that went away.
import type { AmplitudeKind, HypMode, HypStation, MotionObservation } from "./records";
import { isFresh } from "./sources";

const MAX_TABLE_STATIONS = 10_000;

export type StationStatus = "fresh" | "waiting" | "stale";

export interface StationEntry {
  station: HypStation;
  mode: HypMode;
  observedAt: number | null;
  waveformAt: null;
  intensity: number | null;
  pgaGal: number | null;
  status: StationStatus;
  measurement: AmplitudeKind;
}

export interface StationDelta {
  updated: StationEntry[];
  removed: string[];
}

interface Held {
  station: HypStation;
  latest: MotionObservation | null;
}

export const stationKey = (station: HypStation) => `${station.source}:${station.physicalId}`;

function sameStation(a: HypStation, b: HypStation): boolean {
  return (
    a.id === b.id &&
    a.physicalId === b.physicalId &&
    a.label === b.label &&
    a.source === b.source &&
    a.latitude === b.latitude &&
    a.longitude === b.longitude &&
    a.elevationM === b.elevationM
  );
}

function sameEntry(a: StationEntry, b: StationEntry): boolean {
  return (
    sameStation(a.station, b.station) &&
    a.mode === b.mode &&
    a.observedAt === b.observedAt &&
    Object.is(a.intensity, b.intensity) &&
    Object.is(a.pgaGal, b.pgaGal) &&
    a.status === b.status &&
    a.measurement === b.measurement
  );
}

export class StationTable {
  private readonly held = new Map<string, Held>();
  private sent = new Map<string, StationEntry>();

  constructor(private readonly mode: HypMode) {}

  get size(): number {
    return this.held.size;
  }

  addStation(station: HypStation): void {
    const key = stationKey(station);
    const known = this.held.get(key);
    if (known) {
      known.station = station;
      return;
    }
    if (this.held.size >= MAX_TABLE_STATIONS) this.held.delete(this.held.keys().next().value!);
    this.held.set(key, { station, latest: null });
  }

  observe(observation: MotionObservation): void {
    const key = stationKey(observation.station);
    if (!this.held.has(key)) this.addStation(observation.station);
    const held = this.held.get(key)!;
    held.station = observation.station;
    if (!held.latest || observation.observedAt >= held.latest.observedAt) held.latest = observation;
  }

  // Removes every entry whose station id or physical id is `id`.
  remove(id: string): void {
    for (const [key, held] of this.held) if (held.station.id === id || held.station.physicalId === id) this.held.delete(key);
  }

  private entry(held: Held, now: number): StationEntry {
    const latest = held.latest;
    const fresh = latest !== null && isFresh(held.station.source, latest.observedAt, now);
    return {
      station: held.station,
      mode: this.mode,
      observedAt: latest ? latest.observedAt : null,
      waveformAt: null,
      intensity: fresh ? latest.intensity : null,
      pgaGal: fresh ? latest.pgaGal : null,
      status: latest === null ? "waiting" : fresh ? "fresh" : "stale",
      measurement: latest ? latest.amplitudeKind : "unavailable",
    };
  }

  // The entries that changed since the last delta, leaving out `hidden`
  // stations (they count as gone).
  delta(now: number, hidden: (station: HypStation) => boolean): StationDelta {
    const next = new Map<string, StationEntry>();
    const updated: StationEntry[] = [];
    for (const [key, held] of this.held) {
      if (hidden(held.station)) continue;
      const entry = this.entry(held, now);
      next.set(key, entry);
      const before = this.sent.get(key);
      if (!before || !sameEntry(before, entry)) updated.push(entry);
    }
    const removed: string[] = [];
    for (const key of this.sent.keys()) if (!next.has(key)) removed.push(key);
    this.sent = next;
    return { updated, removed };
  }
}
