import { describe, expect, it } from "vitest";
import jma2001Text from "../../../data/jma2001-travel-times.txt?raw";
import { parseJma2001Table } from "../estimate/travel-time-tables";
import { HypocentreEngine } from "./hypocentre-engine";
import { buildNativeHypInput, type HypRequest } from "./native-input";
import { committedCoefficients, committedDirectPsGrid } from "./testing/fixtures";
import { LOCATED_REASONS } from "./hypocentre-engine";
import type { HypEvent } from "./records";
import {
  lateStations,
  sceneReadings,
  sceneStations,
  SCENE_DEPTH_KM,
  SCENE_LATITUDE,
  SCENE_LONGITUDE,
  SCENE_QUIET_SECONDS,
  type SceneStation,
} from "./synthetic-scene";
import { solution } from "./testing/engine-fixtures";

const grid = (() => {
  const result = parseJma2001Table(jma2001Text);
  if (!result.ok) throw new Error(result.error);
  return result.value;
})();
const coefficients = committedCoefficients();
const directPs = committedDirectPsGrid();
const ORIGIN = 1_765_000_000_000;

// An engine with the real detector core and smart selection on, whose
// estimator answers the scene's own hypocentre.
function sceneEngine(): HypocentreEngine {
  return new HypocentreEngine({
    mode: "live",
    kind: "live",
    coefficients: () => coefficients,
    directPs: () => directPs,
    locate: async (request) => {
      const input = buildNativeHypInput(request);
      return input ? solution(SCENE_LATITUDE, SCENE_LONGITUDE, SCENE_DEPTH_KM, ORIGIN, request.frameAt, input.detectedCount) : null;
    },
  });
}

// Runs the scene at 1 Hz until its event is no longer a candidate (or 2 min
// after the origin); answers that frame's time and event.
async function runUntilComplete(scene: SceneStation[]): Promise<{ at: number; event: HypEvent }> {
  const engine = sceneEngine();
  expect(engine.smartSelection).toBe(true);
  let last: { at: number; event: HypEvent } | null = null;
  for (let at = ORIGIN - SCENE_QUIET_SECONDS * 1000; at <= ORIGIN + 120_000; at += 1_000) {
    for (const reading of sceneReadings(scene, at)) engine.ingest(reading, at);
    const [event] = await engine.advance(at);
    if (event) last = { at, event };
    if (event && event.status !== "candidate") break;
  }
  return last!;
}

describe("synthetic scene through the detector core", () => {
  it("asks for a location with the rising stations and keeps the answer", async () => {
    const scene = sceneStations(grid, ORIGIN);
    const requests: HypRequest[] = [];
    const engine = new HypocentreEngine({
      mode: "live",
      kind: "live",
      coefficients: () => coefficients,
      directPs: () => directPs,
      locate: async (request) => {
        requests.push(request);
        const input = buildNativeHypInput(request);
        return input ? solution(35.61, 139.69, 40, ORIGIN, request.frameAt, input.detectedCount) : null;
      },
    });
    let events: Awaited<ReturnType<HypocentreEngine["advance"]>> = [];
    const start = ORIGIN - SCENE_QUIET_SECONDS * 1000;
    for (let at = start; at <= ORIGIN + 30_000; at += 1_000) {
      for (const reading of sceneReadings(scene, at)) engine.ingest(reading, at);
      events = await engine.advance(at);
    }
    const inputs = requests.map((request) => buildNativeHypInput(request)).filter((input) => input !== null);
    expect(inputs.length).toBeGreaterThan(0);
    const last = inputs[inputs.length - 1]!;
    expect(`${last.detectedCount} ${last.stations.length - last.detectedCount}`).toBe("25 40");
    expect(events.map((event) => `${event.status} ${event.stationCount} ${event.sources.join()}`).join("|")).toBe("candidate 25 wolfx");
    const [event] = events;
    expect(event!.reasons).toEqual([...LOCATED_REASONS]);
    // Each onset is the first 1 Hz reading at or after the station's P time.
    const late = event!.evidence.filter((item) => {
      const p = scene.find((entry) => entry.station.physicalId === item.station.physicalId)!.onsetAt!;
      return item.observedAt < p || item.observedAt - p >= 1_000;
    });
    expect(late.map((item) => item.id)).toEqual([]);
  });

  // The quiet stations the selector has learned feed the magnitude history,
  // so once the shaking dies away the magnitude stations show it.
  it("completes by decay once the shaking has died away", async () => {
    const { event } = await runUntilComplete(sceneStations(grid, ORIGIN));
    const completion = event.hypCompletion!;
    expect(`${event.status} ${completion.reason}`).toBe("finalized converged-decay");
    expect(completion.magnitudeStations!).toBeGreaterThanOrEqual(8);
    expect(completion.decayedStations! / completion.magnitudeStations!).toBeGreaterThanOrEqual(0.75);
  });

  it("restarts the decay wait for a batch of new stations: 10 s since the growth, then 8 s of decay", async () => {
    const plain = await runUntilComplete(sceneStations(grid, ORIGIN));
    const growthAt = plain.at - 5_000;
    // Three new stations: max(3, 5 % of 28).
    const late = lateStations(grid, ORIGIN, growthAt, 3);
    const { at, event } = await runUntilComplete([...sceneStations(grid, ORIGIN), ...late]);
    expect(`${event.status} ${event.hypCompletion!.reason} ${event.stationCount}`).toBe("finalized converged-decay 28");
    expect(event.hypLastGrowthAt).toBe(growthAt);
    expect(at - growthAt).toBeGreaterThanOrEqual(18_000);
    expect(at - growthAt).toBeLessThanOrEqual(19_000);
  });
});
