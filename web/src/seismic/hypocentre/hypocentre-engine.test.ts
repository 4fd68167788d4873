import { describe, expect, it } from "vitest";
import type { NativeHypEstimate } from "../../platform/contracts";
import { engineDistanceKm, engineTravelTimes } from "./engine-travel-times";
import { HypocentreEngine, LOCATED_REASONS, RETRACTION_REASON, type Locator } from "./hypocentre-engine";
import type { HypRequest } from "./native-input";
import type { HypEvent, HypStation, StationSource } from "./records";
import { committedCoefficients, committedDirectPsGrid } from "./testing/fixtures";
import { reading, ring, ScriptedDetector, solution, T0 } from "./testing/engine-fixtures";

const coefficients = committedCoefficients();
const directPs = committedDirectPsGrid();
const LAT = 36;
const LON = 140;
const RING_KM = 60;

function engineWith(detector: ScriptedDetector, locate: Locator): HypocentreEngine {
  return new HypocentreEngine({ mode: "live", kind: "live", locate, coefficients: () => coefficients, directPs: () => directPs, detector });
}

const pSeconds = (depthKm: number) => engineTravelTimes(coefficients, RING_KM, depthKm).p!;

// Six stations 60 km round the epicentre whose onsets fit a 40 km deep source
// that broke at T0, so any depth explains them equally well once its origin
// time is moved by the difference in P time.
function ringScene(count = 6, source: StationSource = "wolfx") {
  const stations = ring("r", count, LAT, LON, RING_KM, source);
  const onsetAt = T0 + Math.round(pSeconds(40) * 1000);
  const detector = new ScriptedDetector();
  for (const station of stations) detector.onsets.set(station.physicalId, onsetAt);
  const originFor = (depthKm: number) => onsetAt - pSeconds(depthKm) * 1000;
  return { stations, detector, onsetAt, originFor };
}

async function frame(engine: HypocentreEngine, stations: HypStation[], now: number, intensity = 1): Promise<HypEvent[]> {
  for (const station of stations) engine.ingest(reading(station, now, intensity), now);
  return engine.advance(now);
}

describe("location stability", () => {
  it.each([
    ["50 km deeper, three agreeing frames over 2 s", [40, 90, 90, 90], 1_000, "40 40 40 90"],
    ["50 km deeper, only two agreeing frames", [40, 90, 90], 1_000, "40 40 40"],
    ["50 km deeper, two agreeing frames 2.5 s apart", [40, 90, 90], 2_500, "40 40 40"],
    ["50 km deeper, three agreeing frames over 1.6 s", [40, 90, 90, 90], 800, "40 40 40 40"],
    ["50 km deeper, frames 3.5 s apart never form a series", [40, 90, 90, 90, 90], 3_500, "40 40 40 40 40"],
    ["50 km deeper, a frame that does not agree restarts the series", [40, 90, 115, 115, 115], 1_000, "40 40 40 40 115"],
    ["30 km deeper at once", [40, 70], 1_000, "40 70"],
  ])("%s", async (_name, depths, spacing, expected) => {
    const scene = ringScene();
    let call = 0;
    const locate: Locator = async (request: HypRequest) => {
      const depth = depths[Math.min(call++, depths.length - 1)]!;
      return solution(LAT, LON, depth, scene.originFor(depth), request.frameAt, 6);
    };
    const engine = engineWith(scene.detector, locate);
    const shown: number[] = [];
    for (let k = 0; k < depths.length; k += 1) {
      const events = await frame(engine, scene.stations, scene.onsetAt + 1_000 + k * spacing);
      shown.push(events[0]!.hypEstimate!.depthKm);
    }
    expect(call).toBe(depths.length);
    expect(shown.join(" ")).toBe(expected);
  });

  it("records the pending review and the reasons of a located event", async () => {
    const scene = ringScene();
    const depths = [40, 90];
    let call = 0;
    const engine = engineWith(scene.detector, async (request) => {
      const depth = depths[Math.min(call++, 1)]!;
      return solution(LAT, LON, depth, scene.originFor(depth), request.frameAt, 6);
    });
    await frame(engine, scene.stations, scene.onsetAt + 1_000);
    const [event] = await frame(engine, scene.stations, scene.onsetAt + 2_000);
    expect(JSON.stringify(event!.hypLocationReview)).toBe(
      `{"state":"pending","previousDepthKm":40,"candidateDepthKm":90,"sourceFrames":1,"observedAt":${scene.onsetAt + 2_000},"horizontalShiftKm":0}`,
    );
    expect(event!.reasons).toEqual([...LOCATED_REASONS]);
    expect(event!.stationCount).toBe(6);
  });

  it("asks no more while the request is unchanged", async () => {
    const scene = ringScene();
    const asked: number[] = [];
    const engine = engineWith(scene.detector, async (request) => {
      asked.push(request.frameAt);
      return null;
    });
    const now = scene.onsetAt + 1_000;
    await frame(engine, scene.stations, now);
    await engine.advance(now + 500);
    await engine.advance(now + 900);
    expect(asked).toEqual([now]);
  });
});

describe("event lifecycle", () => {
  it("retracts an unlocated candidate once 120 s pass without a change", async () => {
    const scene = ringScene(3, "nied");
    const engine = engineWith(scene.detector, async () => {
      throw new Error("no location is asked for three NIED onsets");
    });
    let retractedAt: number | null = null;
    let lastChange = 0;
    for (let now = scene.onsetAt + 1_000; retractedAt === null && now < scene.onsetAt + 200_000; now += 1_000) {
      const [event] = await frame(engine, scene.stations, now);
      if (event!.status === "retracted") retractedAt = now;
      else lastChange = event!.updatedAt;
    }
    expect(retractedAt! - lastChange).toBeGreaterThan(120_000);
    expect(retractedAt! - lastChange).toBeLessThanOrEqual(121_000);
    const [event] = await engine.advance(retractedAt! + 1_000);
    expect(`${event!.status} ${event!.reasons.join()} ${event!.hypEstimate}`).toBe(`retracted ${RETRACTION_REASON} null`);
  });

  it("finalises a located event whose stations have been quiet for 15 s", async () => {
    const scene = ringScene();
    const engine = engineWith(scene.detector, async (request) => solution(LAT, LON, 40, scene.originFor(40), request.frameAt, 6));
    const quietFrom = scene.onsetAt + 12_000;
    let quietAt: number | null = null;
    let finalised: HypEvent | null = null;
    let finalisedAt = 0;
    for (let now = scene.onsetAt + 1_000; !finalised && now < scene.onsetAt + 120_000; now += 1_000) {
      if (now >= quietFrom) for (const station of scene.stations) scene.detector.quiet.add(station.physicalId);
      const [event] = await frame(engine, scene.stations, now, now >= quietFrom ? -1 : 2);
      if (event!.hypActivity?.state === "quiet" && quietAt === null) quietAt = now;
      if (event!.status === "finalized") {
        finalised = event!;
        finalisedAt = now;
      }
    }
    expect(quietAt).not.toBeNull();
    expect(finalised!.hypCompletion!.reason).toBe("observed-quiet");
    expect(finalised!.hypTimedOut).toBe(false);
    expect(finalisedAt - quietAt!).toBeGreaterThanOrEqual(15_000);
    expect(finalisedAt - quietAt!).toBeLessThanOrEqual(16_000);
  });

  it("finalises a located event as a data gap 30 s after its stations stop reporting", async () => {
    const scene = ringScene();
    const engine = engineWith(scene.detector, async (request) => solution(LAT, LON, 40, scene.originFor(40), request.frameAt, 6));
    const lastData = scene.onsetAt + 5_000;
    for (let now = scene.onsetAt + 1_000; now <= lastData; now += 1_000) await frame(engine, scene.stations, now, 2);
    let finalised: HypEvent | null = null;
    let finalisedAt = 0;
    for (let now = lastData + 1_000; !finalised && now < lastData + 60_000; now += 1_000) {
      const [event] = await engine.advance(now);
      if (event!.status === "finalized") {
        finalised = event!;
        finalisedAt = now;
      }
    }
    expect(`${finalised!.hypCompletion!.reason} ${finalised!.hypTimedOut}`).toBe("data-gap true");
    expect(finalisedAt - lastData).toBeGreaterThan(30_000);
    expect(finalisedAt - lastData).toBeLessThanOrEqual(31_000);
    expect(`${finalised!.hypCompletion!.activeStations} ${finalised!.hypCompletion!.freshStations}`).toBe("0 0");
  });
});

describe("association", () => {
  it("keeps onsets far apart in separate events and merges two located copies of one source", async () => {
    const east = ring("e", 4, LAT, LON, RING_KM, "nied");
    const west = ring("w", 4, LAT, LON - 6, RING_KM, "nied");
    const detector = new ScriptedDetector();
    const onsetAt = T0 + Math.round(pSeconds(40) * 1000);
    for (const station of [...east, ...west]) detector.onsets.set(station.physicalId, onsetAt);
    const engine = engineWith(detector, async () => null);
    const events = await frame(engine, [...east, ...west], onsetAt + 1_000);
    expect(events.map((e) => e.evidence.map((i) => i.station.physicalId[0]).join("")).join(" ")).toBe("eeee wwww");
    expect(engineDistanceKm(LAT, LON, LAT, LON - 6)).toBeGreaterThan(100);
  });

  it("adds later onsets that fit a located event", async () => {
    const scene = ringScene();
    const outer = ring("o", 3, LAT, LON, 150, "wolfx");
    const outerOnset = T0 + Math.round(engineTravelTimes(coefficients, 150, 40).p! * 1000);
    const engine = engineWith(scene.detector, async (request) => solution(LAT, LON, 40, T0, request.frameAt, 6));
    await frame(engine, scene.stations, scene.onsetAt + 1_000);
    for (const station of outer) scene.detector.onsets.set(station.physicalId, outerOnset);
    const events = await frame(engine, [...scene.stations, ...outer], outerOnset + 1_000);
    expect(events.map((e) => `${e.stationCount} ${e.sources.join()}`).join("|")).toBe("9 wolfx");
  });
});

describe("later-phase gate", () => {
  // A located 20-station event 40 km deep; a NIED station 150 km out reacts
  // 60 s after its S time, where only the event's coda can reach it.
  it.each([
    ["flat image PGA: coda, skipped", 0.05, ""],
    ["a genuine local PGA rise: a new candidate", 1.5, "n0"],
  ])("%s", async (_name, pgaAtOnset, expected) => {
    const scene = ringScene(20);
    const engine = engineWith(scene.detector, async (request) => solution(LAT, LON, 40, T0, request.frameAt, 20));
    const [nied] = ring("n", 1, LAT, LON, 150, "nied");
    const sSeconds = engineTravelTimes(coefficients, 150, 40).s!;
    const niedOnset = T0 + Math.round((sSeconds + 60) * 1000);
    scene.detector.onsets.set(nied!.physicalId, niedOnset);
    let events: HypEvent[] = [];
    for (let now = scene.onsetAt + 1_000; now <= niedOnset + 3_000; now += 1_000) {
      for (const station of scene.stations) engine.ingest(reading(station, now, 2), now);
      const pga = now >= niedOnset ? pgaAtOnset : 0.05;
      engine.ingest({ ...reading(nied!, now, now >= niedOnset ? 1 : -1), pgaGal: pga, pgaObservedAt: now, amplitudeKind: "image" }, now);
      events = await engine.advance(now);
    }
    expect(events[0]!.stationCount).toBe(20);
    const holders = events.filter((event) => event.evidence.some((item) => item.station.physicalId === "n0"));
    expect(holders.map((event) => event.evidence.map((item) => item.station.physicalId).join()).join("|")).toBe(expected);
  });
});

describe("echo test", () => {
  // Four NIED stations react to a shallow event, then again 60 s later at the
  // same delay everywhere. With PGA far below the first passage and no new
  // rise, the second group is an echo and is not located.
  it.each([
    ["weak and steady PGA: an echo, not located", 0.1, 0],
    ["a renewed PGA rise: located as a new event", 1.5, 1],
  ])("%s", async (_name, laterPga, expectedRequests) => {
    const scene = ringScene(4, "nied");
    const secondOnset = scene.onsetAt + 60_000;
    let laterRequests = 0;
    const engine = engineWith(scene.detector, async (request) => {
      if (request.stations.some((station) => station.onsetAt !== null && station.onsetAt >= secondOnset)) {
        laterRequests += 1;
        return null;
      }
      return solution(LAT, LON, 40, T0, request.frameAt, 4);
    });
    let events: HypEvent[] = [];
    for (let now = scene.onsetAt; now <= secondOnset + 2_000; now += 1_000) {
      if (now === secondOnset) for (const station of scene.stations) scene.detector.onsets.set(station.physicalId, secondOnset);
      const pga = now < scene.onsetAt + 10_000 ? 2 : now >= secondOnset ? laterPga : 0.1;
      for (const station of scene.stations) {
        engine.ingest({ ...reading(station, now, 1), pgaGal: pga, pgaObservedAt: now, amplitudeKind: "image" }, now);
      }
      events = await engine.advance(now);
    }
    // The estimator answers nothing for the second group in either case.
    expect(events.map((event) => `${event.stationCount}:${event.hypEstimate === null ? "unlocated" : "located"}`).join(" ")).toBe("4:located 4:unlocated");
    expect(laterRequests > 0 ? 1 : 0).toBe(expectedRequests);
  });
});

// Type use only: the estimate of a located event is the estimator's record.
export type { NativeHypEstimate };
