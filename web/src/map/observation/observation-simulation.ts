// The station-reaction test on the observation map: each step the simulated
// readings become the map's station features (coloured for the current colour
// mode), and the test's own detection, the one the earthquake page plays,
// turns them into the reaction events the map shows and the alerts it sounds.
import type { ReactionEvent } from "../reactions/reaction-bands";
import { simulatedStationFeatures, simulationReadings, simulationStations } from "../reactions/reaction-simulation";
import { createReactionTestPlayer, type ReactionTestPlayerOptions } from "../reactions/reaction-test-player";
import type { ReactionTestRun } from "../reactions/reaction-test-run";
import { applyStationDisplay, type StationColorMode } from "../station-display";
import type { StationFeature } from "../station-lists";

interface SimulationFrame {
  features: StationFeature[];
  events: readonly ReactionEvent[];
}

interface ObservationSimulationOptions extends ReactionTestPlayerOptions {
  display: () => { colourMode: StationColorMode; showZeroIcons: boolean };
}

export interface ObservationSimulation {
  // The run at `now`; null before it starts and once it has played out.
  frame(run: ReactionTestRun, now: number): SimulationFrame | null;
  reset(): void;
}

export function createObservationSimulation(options: ObservationSimulationOptions): ObservationSimulation {
  const chosen = simulationStations(options.stations);
  const player = createReactionTestPlayer(options);
  return {
    frame(run, now) {
      const readings = simulationReadings(run.level, chosen, run.startedAt, now);
      if (readings === null) {
        player.reset();
        return null;
      }
      const { colourMode, showZeroIcons } = options.display();
      const features = simulatedStationFeatures(readings, chosen);
      for (const feature of features) applyStationDisplay(feature.properties, colourMode, showZeroIcons);
      return { features, events: player.step(run, now) };
    },
    reset: () => player.reset(),
  };
}
