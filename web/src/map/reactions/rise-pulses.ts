// Station rise pulses: a short flash on a station whose intensity has just
// climbed to a higher class than it flashed with before in the same
// reaction. Neighbours (within two one-degree cells) that flashed as high or
// higher in the last 10 s keep a weaker station quiet, so a spreading wave
// shows as a few clear flashes rather than a blur; the strongest class always
// flashes. Which pulses may sound, and which sound wins, is decided here too.
import type { ReactionBandId, StationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { JMA_CLASSES, jmaClassOf, type JmaClass } from "@/seismic/intensity-scales";
import { greatCircleKm } from "@/seismic/estimate/geodesy";
import type { ReactionEvent, ReactionSample } from "./reaction-bands";
import type { ReactionThresholds } from "./reaction-levels";

const PULSE_RECENT_MS = 10_000;
const PULSE_AHEAD_MS = 2_000;
const PULSE_FORGET_MS = 30_000;
export const MAX_PULSE_STATIONS = 10_000;
const NEIGHBOUR_CELLS = 2;
const TOP_RANK = JMA_CLASSES.length - 1;

export type PulseSample = ReactionSample & { reactionOnsetAt?: number | null; reactionIntensity?: number | null };

export interface RisePulse {
  sample: PulseSample;
  // 1–9: the step of the sample's JMA class.
  rank: number;
  grade: JmaClass;
  // 1–6: which of the pulse sounds it would play.
  audioLevel: number;
  audioEligible: boolean;
}

// The JMA class step of an intensity: below 0.5 → 0, 0.5–1.5 → 1, … 6.5 and up → 9.
export function pulseRank(intensity: number): number {
  const grade = jmaClassOf(intensity);
  return grade === null ? 0 : JMA_CLASSES.indexOf(grade);
}

export function pulseAudioLevel(rank: number): number {
  if (rank <= 4) return rank;
  return rank <= 6 ? 5 : 6;
}

interface StationRecord {
  rank: number;
  onset: number | null;
  at: number;
}

interface RecentPulse {
  id: string;
  cellX: number;
  cellY: number;
  rank: number;
  audioLevel: number;
  at: number;
}

const cellOf = (degrees: number) => Math.floor(degrees);

export class RisePulsePlanner {
  // Station id → the highest rank it flashed with in its current reaction; Map order is use order.
  private stations = new Map<string, StationRecord>();
  private recent: RecentPulse[] = [];

  get tracked(): number {
    return this.stations.size;
  }

  clear(): void {
    this.stations.clear();
    this.recent = [];
  }

  // The pulses of one round, strongest first.
  plan(events: readonly ReactionEvent[], now: number): RisePulse[] {
    this.forget(now);
    const candidates = new Map<string, { sample: PulseSample; rank: number }>();
    for (const event of events) {
      for (const sample of event.samples as readonly PulseSample[]) {
        const age = now - sample.observedAt;
        if (!(age <= PULSE_RECENT_MS && age >= -PULSE_AHEAD_MS)) continue;
        const rank = pulseRank(sample.intensity);
        if (rank <= 0) continue;
        const known = candidates.get(sample.id);
        if (!known || rank > known.rank) candidates.set(sample.id, { sample, rank });
      }
    }
    const ordered = [...candidates.values()]
      .filter(({ sample, rank }) => {
        const onset = finiteOrNull(sample.reactionOnsetAt);
        const record = this.stations.get(sample.id);
        if (record && record.onset !== onset) this.stations.delete(sample.id);
        else if (record && rank <= record.rank) return false;
        return true;
      })
      .sort((a, b) => b.rank - a.rank || b.sample.intensity - a.sample.intensity);

    const pulses: RisePulse[] = [];
    for (const { sample, rank } of ordered) {
      const cellX = cellOf(sample.longitude);
      const cellY = cellOf(sample.latitude);
      const neighbours = this.recent.filter(
        (pulse) => pulse.id !== sample.id && Math.abs(pulse.cellX - cellX) <= NEIGHBOUR_CELLS && Math.abs(pulse.cellY - cellY) <= NEIGHBOUR_CELLS,
      );
      this.remember(sample.id, { rank, onset: finiteOrNull(sample.reactionOnsetAt), at: now });
      // A neighbour's flash as high or higher already told of this rise.
      if (rank < TOP_RANK && neighbours.some((pulse) => pulse.rank >= rank)) continue;
      const audioLevel = pulseAudioLevel(rank);
      const audioEligible = rank === TOP_RANK || neighbours.length === 0 || neighbours.every((pulse) => pulse.audioLevel !== audioLevel);
      this.recent.push({ id: sample.id, cellX, cellY, rank, audioLevel, at: now });
      pulses.push({ sample, rank, grade: JMA_CLASSES[rank]!, audioLevel, audioEligible });
    }
    return pulses;
  }

  private remember(id: string, record: StationRecord): void {
    this.stations.delete(id);
    this.stations.set(id, record);
    while (this.stations.size > MAX_PULSE_STATIONS) this.stations.delete(this.stations.keys().next().value as string);
  }

  private forget(now: number): void {
    for (const [id, record] of this.stations) if (now - record.at > PULSE_FORGET_MS) this.stations.delete(id);
    this.recent = this.recent.filter((pulse) => now - pulse.at <= PULSE_RECENT_MS);
  }
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// ---------------------------------------------------------------- sound

export interface PulseSound {
  audioLevel: number;
  // A pulse of the strongest class plays even over a cue of equal priority.
  topGrade: boolean;
  pulses: RisePulse[];
}

// The intensity band a pulse's value falls in.
function pulseBand(value: number, [, detected, strong]: ReactionThresholds): ReactionBandId {
  if (value >= strong) return "shindo2";
  return value >= detected ? "shindo1" : "shindo0";
}

const RADIUS_INDEX: Readonly<Record<string, number>> = { shindo0: 0, shindo1: 1, shindo2: 2 };

// The loudest pulse that may sound: one that raised its station, whose
// intensity band has sound on and its threshold reached and, for a local-only
// band, lies with at least two of its event's stations at that threshold
// within the band's radius of the user's place.
export function loudestPulse(
  pulses: readonly RisePulse[],
  events: readonly ReactionEvent[],
  alerts: StationReactionAlerts,
  thresholds: ReactionThresholds,
  location: { longitude: number; latitude: number } | null,
): PulseSound | null {
  const eventOf = new Map<string, ReactionEvent>();
  for (const event of events) for (const sample of event.samples) if (!eventOf.has(sample.id)) eventOf.set(sample.id, event);
  const counted = pulses.filter((pulse) => {
    if (!pulse.audioEligible) return false;
    const value = pulse.sample.intensity;
    const band = pulseBand(value, thresholds);
    const settings = alerts.bands[band];
    if (!settings.sound || value < settings.threshold) return false;
    if (!settings.localOnly) return true;
    if (!location) return false;
    const radius = alerts.radiusKm[RADIUS_INDEX[band]!]!;
    const near = (sample: ReactionSample) => greatCircleKm(location.latitude, location.longitude, sample.latitude, sample.longitude) <= radius;
    if (!near(pulse.sample)) return false;
    const event = eventOf.get(pulse.sample.id);
    const nearby = new Set((event?.samples ?? []).filter((sample) => sample.intensity >= settings.threshold && near(sample)).map((sample) => sample.id));
    return nearby.size >= 2;
  });
  if (counted.length === 0) return null;
  const audioLevel = Math.max(...counted.map((pulse) => pulse.audioLevel));
  return { audioLevel, topGrade: counted.some((pulse) => pulse.rank === TOP_RANK), pulses: counted };
}
