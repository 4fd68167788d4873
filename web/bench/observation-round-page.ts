// Runs inside Chromium: the page's share of one observation-map detection
// round at 2,000 land stations — the samples taken from the features, the
// reaction display (cells and the source's JSON), the rise pulses and the
// alert bands for a reaction of 200 stations — against a structuredClone of
// the frame the round posts to the station worker.
import { stationSamples } from "@/map/observation/station-samples";
import { frameSample } from "@/map/observation/detection-round";
import { createReactionDisplay } from "@/map/reactions/reaction-display";
import { ReactionBandState, type ReactionEvent } from "@/map/reactions/reaction-bands";
import { RisePulsePlanner } from "@/map/reactions/rise-pulses";
import { syntheticLandStations } from "@/map/testing/synthetic-stations";
import type { StationFeature } from "@/map/station-lists";
import { normalizeStationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { publishBenchResult } from "./bench-result";

export interface ObservationRoundBenchResult {
  stations: number;
  reacting: number;
  roundUs: number;
  cloneUs: number;
  ratio: number;
  events: number;
  checksum: number;
}

const STATIONS = 2_000;
const REACTING = 200;
const ROUNDS = 400;
const NOW = Date.parse("2026-03-01T00:00:00Z");

async function run(): Promise<ObservationRoundBenchResult> {
  const features = syntheticLandStations(STATIONS) as unknown as StationFeature[];
  for (const feature of features) feature.properties.measurementTimeVerified = true;
  const alerts = normalizeStationReactionAlerts({});
  let written = 0;
  const map = { getSource: () => ({ setData: () => (written += 1) }), getLayer: () => undefined, getPaintProperty: () => undefined, setPaintProperty: () => undefined };
  let now = NOW;
  let checksum = 0;
  let events = 0;

  const round = (display: ReturnType<typeof createReactionDisplay>, bands: ReactionBandState, pulses: RisePulsePlanner, step: number) => {
    const samples = stationSamples(features, { now, niedFrameAt: now - 1_000 });
    // A reaction whose stations climb a little each round.
    const rising = samples.slice(0, REACTING).map((sample) => ({ ...sample, intensity: sample.intensity + (step % 40) * 0.1, reactionOnsetAt: NOW }));
    const shown: ReactionEvent[] = [{ id: "event-1:detected:0", level: "detected", samples: rising }];
    const drawn = display.update(shown, new Set(), [-0.2, 1.5, 4.5], true);
    const fired = bands.evaluate(drawn, alerts, null, now);
    const flashed = pulses.plan(drawn, now);
    events += drawn.length;
    checksum += samples.length + fired.fired.length + flashed.length;
    return samples;
  };

  const display = createReactionDisplay(map, { clock: () => now, setInterval: () => 0, clearInterval: () => undefined });
  const bands = new ReactionBandState();
  const pulses = new RisePulsePlanner();
  for (let step = 0; step < 20; step += 1) round(display, bands, pulses, step); // warm-up
  let started = performance.now();
  let lastSamples = round(display, bands, pulses, 0);
  for (let step = 1; step < ROUNDS; step += 1) {
    now += 1_000;
    lastSamples = round(display, bands, pulses, step);
  }
  const roundUs = ((performance.now() - started) * 1e3) / ROUNDS;

  const frame = { kind: "motion", enabled: true, samples: lastSamples.map(frameSample), observedAt: now, smart: true, warnings: [], qualitySamples: lastSamples.map(frameSample), thresholds: [-0.2, 1.5, 4.5] };
  started = performance.now();
  for (let step = 0; step < ROUNDS; step += 1) checksum += structuredClone(frame).samples.length;
  const cloneUs = ((performance.now() - started) * 1e3) / ROUNDS;
  checksum += written;
  return { stations: STATIONS, reacting: REACTING, roundUs, cloneUs, ratio: roundUs / cloneUs, events, checksum };
}

publishBenchResult(run());
