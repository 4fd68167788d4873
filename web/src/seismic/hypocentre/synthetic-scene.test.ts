import { describe, expect, it } from "vitest";
import jma2001Text from "../../../data/jma2001-travel-times.txt?raw";
import { parseJma2001Table } from "../estimate/travel-time-tables";
import { HypocentreEngine } from "./hypocentre-engine";
import { buildNativeHypInput, type HypRequest } from "./native-input";
import { committedCoefficients, committedDirectPsGrid } from "./testing/fixtures";
import { LOCATED_REASONS } from "./hypocentre-engine";
import { sceneReadings, sceneStations, SCENE_QUIET_SECONDS } from "./synthetic-scene";
import { solution } from "./testing/engine-fixtures";

const grid = (() => {
  const result = parseJma2001Table(jma2001Text);
  if (!result.ok) throw new Error(result.error);
  return result.value;
})();
const coefficients = committedCoefficients();
const directPs = committedDirectPsGrid();
const ORIGIN = 1_765_000_000_000;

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
});
