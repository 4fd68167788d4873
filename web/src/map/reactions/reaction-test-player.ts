// Plays a station-reaction test on a page without live stations: once a
// second the simulated readings go through the same detection engines as the
// live map, the bands decide which alert fires, and the reaction sounds and
// the attention indicator act on it. The events it answers feed the page's
// reaction card. Time comes from the caller, so a test can step it.
import { createStationEngines, processStationFrame, type StationEngines } from "@/seismic/detection/station-engines";
import type { ReactionSample as FrameSample } from "@/seismic/detection/station-frames";
import type { StationReactionAlerts } from "@/preferences/station-reaction-alerts";
import type { StationFeature } from "../station-lists";
import { mapEvents } from "../observation/detection-round";
import { ReactionBandState, type ReactionEvent } from "./reaction-bands";
import { reactionThresholds } from "./reaction-levels";
import { simulationReadings, simulationStations } from "./reaction-simulation";
import type { ReactionSounds } from "./reaction-sounds";
import type { ReactionTestRun } from "./reaction-test-run";

export interface ReactionTestPlayerOptions {
  stations: readonly StationFeature[];
  alerts: () => StationReactionAlerts;
  location: () => { longitude: number; latitude: number } | null;
  sounds: Pick<ReactionSounds, "update" | "clear">;
  createEngines?: () => StationEngines;
}

export interface ReactionTestPlayer {
  // The shown events at `now`; empty before the shake and once the run is over.
  step(run: ReactionTestRun, now: number): readonly ReactionEvent[];
  // Whether `run` still plays at `now`.
  playing(run: ReactionTestRun, now: number): boolean;
  reset(): void;
}

export function createReactionTestPlayer(options: ReactionTestPlayerOptions): ReactionTestPlayer {
  const stations = simulationStations(options.stations);
  const makeEngines = options.createEngines ?? (() => createStationEngines());
  let engines = makeEngines();
  let bands = new ReactionBandState();
  let current: number | null = null;

  const reset = () => {
    engines = makeEngines();
    bands = new ReactionBandState();
    options.sounds.clear();
    current = null;
  };

  return {
    playing: (run, now) => simulationReadings(run.level, stations, run.startedAt, now) !== null,
    step(run, now) {
      // A new run starts from quiet engines, never from the last run's events.
      if (current !== run.serial) {
        reset();
        current = run.serial;
      }
      const readings = simulationReadings(run.level, stations, run.startedAt, now);
      if (readings === null) return [];
      const samples: FrameSample[] = readings.map(({ title, ...reading }) => ({ ...reading, label: title }));
      const alerts = options.alerts();
      const result = processStationFrame(engines, {
        kind: "motion",
        enabled: true,
        samples,
        observedAt: now,
        smart: false,
        warnings: [],
        qualitySamples: [],
        thresholds: reactionThresholds(alerts),
      });
      if (result === null) return [];
      const events = mapEvents(result.events);
      const fired = bands.evaluate(events, alerts, options.location(), now);
      options.sounds.update(fired, events, true);
      return events;
    },
    reset,
  };
}
