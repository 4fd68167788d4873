// The motion engine: reaction detection as the station worker runs it. Each
// step drops stations under an active EEW's P-wave circle (they shake for a
// known reason), hands the rest with the EEW list to the detector core and
// groups its reacting stations into weak, detected and strong events.

import { isEventActive } from "../estimate/display-window";
import type { EstimateEvent } from "../estimate/estimate-event";
import { greatCircleKm } from "../estimate/geodesy";
import { waveRadii } from "../estimate/wave-fronts";
import type { DetectionProfileTable } from "./detection-levels";
import { DetectorCore } from "./detector-core";
import type { DetectorEew } from "./detector-core";
import { EventGrouper } from "./event-grouping";
import { isSnetNetwork } from "./network-gain";
import type { ReactionEvent, ReactionSample, StationWarning } from "./station-frames";

export interface MotionInput {
  enabled: boolean;
  samples: readonly ReactionSample[];
  observedAt: number;
  warnings: readonly StationWarning[];
  smart: boolean;
  thresholds: readonly [number, number, number];
}

export interface MotionEngine {
  step(input: MotionInput): ReactionEvent[];
  quarantinedStations(): ReadonlySet<string>;
  coveredStations(): ReadonlySet<string>;
  removeStation(id: string): void;
  reset(): void;
}

interface MotionEngineOptions {
  profiles?: DetectionProfileTable;
  loopBudget?: number;
}

const COVER_MARGIN_KM = 70;
const REMEMBER_MS = 10_000;
const S_EARLIER_MS = 70_000;

interface Cover {
  latitude: number;
  longitude: number;
  radiusKm: number;
}

const asEvent = (warning: StationWarning): EstimateEvent => ({ id: "", magnitude: Number.NaN, ...warning }) as unknown as EstimateEvent;

// P and S radii of a warning at a time; null when either is unavailable or only a distant estimate.
function radiiAt(event: EstimateEvent, at: number): { p: number; s: number } | null {
  const r = waveRadii(event, at);
  if (!r.pAvailable || !r.sAvailable || r.pDistantEstimate || r.sDistantEstimate) return null;
  return { p: r.pRadiusKm, s: r.sRadiusKm };
}

function placed(warning: StationWarning): boolean {
  return (
    Number.isFinite(warning.latitude) &&
    Number.isFinite(warning.longitude) &&
    Math.abs(warning.latitude) <= 90 &&
    Math.abs(warning.longitude) <= 180 &&
    Number.isFinite(warning.depthKm) &&
    warning.depthKm >= 0
  );
}

export function createMotionEngine(options: MotionEngineOptions = {}): MotionEngine {
  const core = new DetectorCore(options);
  const grouper = new EventGrouper();
  const remembered = new Map<string, { sample: ReactionSample; receivedAt: number }>();
  let covered = new Set<string>();
  let lastNow: number | null = null;

  const leave = (id: string) => {
    remembered.delete(id);
    core.removeStation(id);
    grouper.dropStation(id);
  };

  const reset = () => {
    core.reset();
    grouper.reset();
    remembered.clear();
    covered = new Set();
    lastNow = null;
  };

  return {
    step(input: MotionInput): ReactionEvent[] {
      const now = input.observedAt;
      if (!input.enabled && !input.smart) {
        reset();
        return [];
      }
      if (lastNow !== null && now < lastNow) reset();
      lastNow = now;
      covered = new Set();

      const covers: Cover[] = [];
      for (const warning of input.warnings) {
        if (warning.travelTimeModel || !placed(warning)) continue;
        const event = asEvent(warning);
        if (!isEventActive(event, now)) continue;
        const radii = waveRadii(event, now);
        if (!radii.pAvailable || radii.pDistantEstimate || !(radii.pRadiusKm >= 0) || !Number.isFinite(radii.pRadiusKm)) continue;
        covers.push({ latitude: warning.latitude, longitude: warning.longitude, radiusKm: radii.pRadiusKm + COVER_MARGIN_KM });
      }
      const isCovered = (sample: ReactionSample): boolean => {
        if (isSnetNetwork(sample.network)) return true;
        for (let c = 0; c < covers.length; c += 1) {
          const cover = covers[c]!;
          if (greatCircleKm(cover.latitude, cover.longitude, sample.latitude, sample.longitude) <= cover.radiusKm) return true;
        }
        return false;
      };

      // An entry is kept under its sample's id; deleting the entry being
      // visited is safe while iterating a Map.
      for (const entry of remembered.values()) {
        const id = entry.sample.id;
        if (isCovered(entry.sample)) {
          covered.add(id);
          leave(id);
        } else if (now - entry.receivedAt > REMEMBER_MS) {
          remembered.delete(id);
        }
      }
      const samples: ReactionSample[] = [];
      for (const sample of input.samples) {
        if (isCovered(sample)) {
          covered.add(sample.id);
          if (remembered.has(sample.id)) leave(sample.id);
          else grouper.dropStation(sample.id);
          continue;
        }
        const entry = remembered.get(sample.id);
        if (entry) {
          entry.sample = sample;
          entry.receivedAt = now;
        } else remembered.set(sample.id, { sample, receivedAt: now });
        samples.push(sample);
      }

      let f = -Infinity;
      for (const sample of samples) f = Math.max(f, Number.isFinite(sample.observedAt) ? sample.observedAt : now);
      if (!Number.isFinite(f)) f = now;
      const eews: DetectorEew[] = [];
      for (const warning of input.warnings) {
        if (warning.travelTimeModel || warning.isTest || typeof warning.magnitude !== "number" || !Number.isFinite(warning.magnitude)) continue;
        const event = asEvent(warning);
        if (!isEventActive(event, f)) continue;
        const at = radiiAt(event, f);
        const earlier = radiiAt(event, f - S_EARLIER_MS);
        if (!at) continue;
        eews.push({
          longitude: warning.longitude,
          latitude: warning.latitude,
          depth: warning.depthKm,
          magnitude: warning.magnitude,
          p: at.p,
          s: at.s,
          s70: earlier ? earlier.s : 0,
        });
      }

      // In station id order, which the grouping sorts by anyway.
      const reacting = core.ingest(samples, now, eews, input.smart, false, true);
      // Reacting stations the quality selector did not block (without smart
      // selection the core accepts every station).
      const accepted = input.smart ? reacting.filter((station) => core.acceptsStation(station.sample.id)) : reacting;
      const events = grouper.group(accepted, now, input.thresholds);
      return input.enabled ? events : [];
    },
    quarantinedStations: () => core.quarantinedStations(),
    coveredStations: () => covered,
    removeStation(id: string) {
      remembered.delete(id);
      core.removeStation(id);
      grouper.dropStation(id);
    },
    reset,
  };
}
