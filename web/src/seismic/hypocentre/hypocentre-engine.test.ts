import { describe, expect, it } from "vitest";
import type { NativeHypEstimate } from "../../platform/contracts";
import { engineDistanceKm, engineTravelTimes } from "./engine-travel-times";
import { HypocentreEngine, LOCATED_REASONS, RETRACTION_REASON, type Locator } from "./hypocentre-engine";
import type { HypRequest } from "./native-input";
import type { HypEvent, HypStation, MotionObservation, StationSource } from "./records";
import { isConsistentOnset } from "./solution-quality";
import { committedCoefficients, committedDirectPsGrid } from "./testing/fixtures";
import { hypStation, leadInTimes, ring, ShakeScript, solution, T0 } from "./testing/engine-fixtures";

const coefficients = committedCoefficients();
const directPs = committedDirectPsGrid();
const LAT = 36;
const LON = 140;
const RING_KM = 60;

// The engine with its own detector: the reaction-detection core with smart
// station selection on.
function engineWith(locate: Locator): HypocentreEngine {
  const engine = new HypocentreEngine({ mode: "live", kind: "live", locate, coefficients: () => coefficients, directPs: () => directPs });
  expect(engine.smartSelection).toBe(true);
  return engine;
}

const pSeconds = (depthKm: number, km = RING_KM) => engineTravelTimes(coefficients, km, depthKm).p!;

// Stations `km` round the epicentre that start shaking at the P time of a
// 40 km deep source that broke at T0, so any depth explains them equally
// well once its origin time is moved by the difference in P time.
function ringScene(count = 6, source: StationSource = "wolfx", km = RING_KM) {
  const stations = ring("r", count, LAT, LON, km, source);
  const onsetAt = T0 + Math.round(pSeconds(40, km) * 1000);
  const script = new ShakeScript();
  script.shake(stations, onsetAt);
  const originFor = (depthKm: number) => onsetAt - pSeconds(depthKm, km) * 1000;
  return { stations, script, onsetAt, originFor };
}

// One frame: every station's reading at `now` (`level` while it shakes), then the engine's step.
async function frame(
  engine: HypocentreEngine,
  script: ShakeScript,
  stations: HypStation[],
  now: number,
  level = 1,
  extra: (observation: MotionObservation) => MotionObservation = (observation) => observation,
): Promise<HypEvent[]> {
  for (const station of stations) engine.ingest(extra(script.reading(station, now, level)), now);
  return engine.advance(now);
}

// Quiet 1 Hz frames for the quality selector to learn the stations, up to and including `until`.
async function leadIn(engine: HypocentreEngine, script: ShakeScript, stations: HypStation[], until: number, level = 1): Promise<void> {
  for (const at of leadInTimes(until)) await frame(engine, script, stations, at, level);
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
    const engine = engineWith(locate);
    await leadIn(engine, scene.script, scene.stations, scene.onsetAt);
    const shown: number[] = [];
    for (let k = 0; k < depths.length; k += 1) {
      const events = await frame(engine, scene.script, scene.stations, scene.onsetAt + 1_000 + k * spacing);
      shown.push(events[0]!.hypEstimate!.depthKm);
    }
    expect(call).toBe(depths.length);
    expect(shown.join(" ")).toBe(expected);
  });

  it("records the pending review and the reasons of a located event", async () => {
    const scene = ringScene();
    const depths = [40, 90];
    let call = 0;
    const engine = engineWith(async (request) => {
      const depth = depths[Math.min(call++, 1)]!;
      return solution(LAT, LON, depth, scene.originFor(depth), request.frameAt, 6);
    });
    await leadIn(engine, scene.script, scene.stations, scene.onsetAt);
    await frame(engine, scene.script, scene.stations, scene.onsetAt + 1_000);
    const [event] = await frame(engine, scene.script, scene.stations, scene.onsetAt + 2_000);
    expect(JSON.stringify(event!.hypLocationReview)).toBe(
      `{"state":"pending","previousDepthKm":40,"candidateDepthKm":90,"sourceFrames":1,"observedAt":${scene.onsetAt + 2_000},"horizontalShiftKm":0}`,
    );
    expect(event!.reasons).toEqual([...LOCATED_REASONS]);
    expect(event!.stationCount).toBe(6);
  });

  it("asks no more while the request is unchanged", async () => {
    const scene = ringScene();
    const asked: number[] = [];
    const engine = engineWith(async (request) => {
      asked.push(request.frameAt);
      return null;
    });
    await leadIn(engine, scene.script, scene.stations, scene.onsetAt);
    const now = scene.onsetAt + 1_000;
    await frame(engine, scene.script, scene.stations, now);
    await engine.advance(now + 500);
    await engine.advance(now + 900);
    expect(asked).toEqual([now]);
  });
});

describe("event lifecycle", () => {
  it("retracts an unlocated candidate once 120 s pass without a change", async () => {
    // Three of eight NIED stations 30 km round a point shake for 10 s: three
    // NIED onsets are not enough to ask for a location.
    const scene = ringScene(8, "nied", 30);
    scene.script.quiet(scene.stations, scene.onsetAt + 10_000);
    const quiet = scene.stations.slice(3);
    scene.script.quiet(quiet, -Infinity);
    const engine = engineWith(async () => {
      throw new Error("no location is asked for three NIED onsets");
    });
    await leadIn(engine, scene.script, scene.stations, scene.onsetAt);
    let retractedAt: number | null = null;
    let lastChange = 0;
    for (let now = scene.onsetAt + 1_000; retractedAt === null && now < scene.onsetAt + 200_000; now += 1_000) {
      const [event] = await frame(engine, scene.script, scene.stations, now);
      expect(event?.stationCount).toBe(3);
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
    const engine = engineWith(async (request) => solution(LAT, LON, 40, scene.originFor(40), request.frameAt, 6));
    scene.script.quiet(scene.stations, scene.onsetAt + 12_000);
    await leadIn(engine, scene.script, scene.stations, scene.onsetAt, 2);
    let quietAt: number | null = null;
    let finalised: HypEvent | null = null;
    let finalisedAt = 0;
    for (let now = scene.onsetAt + 1_000; !finalised && now < scene.onsetAt + 120_000; now += 1_000) {
      const [event] = await frame(engine, scene.script, scene.stations, now, 2);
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
    const engine = engineWith(async (request) => solution(LAT, LON, 40, scene.originFor(40), request.frameAt, 6));
    await leadIn(engine, scene.script, scene.stations, scene.onsetAt, 2);
    const lastData = scene.onsetAt + 5_000;
    for (let now = scene.onsetAt + 1_000; now <= lastData; now += 1_000) await frame(engine, scene.script, scene.stations, now, 2);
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
    const east = ring("e", 4, LAT, LON, 30, "nied");
    const west = ring("w", 4, LAT, LON - 6, 30, "nied");
    const script = new ShakeScript();
    const onsetAt = T0 + Math.round(pSeconds(40, 30) * 1000);
    script.shake([...east, ...west], onsetAt);
    const engine = engineWith(async () => null);
    await leadIn(engine, script, [...east, ...west], onsetAt);
    const events = await frame(engine, script, [...east, ...west], onsetAt + 1_000);
    expect(events.map((e) => e.evidence.map((i) => i.station.physicalId[0]).join("")).join(" ")).toBe("eeee wwww");
    expect(engineDistanceKm(LAT, LON, LAT, LON - 6)).toBeGreaterThan(100);
  });

  it("adds later onsets that fit a located event", async () => {
    const scene = ringScene();
    // Three Wolfx stations 10 km apart, about 150 km east, each shaking at its own P time.
    const outer = ring("o", 3, LAT, LON + 150 / 90.06, 10, "wolfx");
    let outerOnset = 0;
    for (const station of outer) {
      const at = T0 + Math.round(engineTravelTimes(coefficients, engineDistanceKm(LAT, LON, station.latitude, station.longitude), 40).p! * 1000);
      scene.script.shake([station], at);
      outerOnset = Math.max(outerOnset, at);
    }
    const all = [...scene.stations, ...outer];
    const engine = engineWith(async (request) => solution(LAT, LON, 40, T0, request.frameAt, 6));
    await leadIn(engine, scene.script, all, scene.onsetAt);
    const first = await frame(engine, scene.script, all, scene.onsetAt + 1_000);
    expect(first.map((e) => `${e.stationCount} ${e.hypEstimate !== null}`).join("|")).toBe("6 true");
    let events: HypEvent[] = [];
    for (let now = scene.onsetAt + 2_000; now <= outerOnset + 2_000; now += 1_000) events = await frame(engine, scene.script, all, now);
    expect(events.map((e) => `${e.stationCount} ${e.sources.join()}`).join("|")).toBe("9 wolfx");
  });
});

describe("later-phase gate", () => {
  // A located 20-station event 40 km deep; three of eight NIED stations round
  // a point 150 km out react 60 s after their S time, where only the event's
  // coda can reach them.
  it.each([
    ["flat image PGA: coda, skipped", 0.05, ""],
    ["a genuine local PGA rise: a new candidate", 1.5, "n0,n1,n2"],
  ])("%s", async (_name, pgaAtOnset, expected) => {
    const scene = ringScene(20);
    const engine = engineWith(async (request) => solution(LAT, LON, 40, T0, request.frameAt, 20));
    const nied = ring("n", 8, LAT, LON + 150 / 90.06, 30, "nied");
    const sSeconds = engineTravelTimes(coefficients, 150, 40).s!;
    const niedOnset = T0 + Math.round((sSeconds + 60) * 1000);
    scene.script.shake(nied.slice(0, 3), niedOnset);
    const all = [...scene.stations, ...nied];
    const image = (observation: MotionObservation): MotionObservation =>
      observation.station.source !== "nied"
        ? observation
        : {
            ...observation,
            pgaGal: scene.script.shaking(observation.station.physicalId, observation.observedAt) ? pgaAtOnset : 0.05,
            pgaObservedAt: observation.observedAt,
            amplitudeKind: "image",
          };
    let events: HypEvent[] = [];
    for (const now of leadInTimes(scene.onsetAt)) await frame(engine, scene.script, all, now, 2, image);
    for (let now = scene.onsetAt + 1_000; now <= niedOnset + 3_000; now += 1_000) events = await frame(engine, scene.script, all, now, 2, image);
    expect(events[0]!.stationCount).toBe(20);
    const holders = events.filter((event) => event.evidence.some((item) => item.station.physicalId.startsWith("n")));
    expect(holders.map((event) => event.evidence.map((item) => item.station.physicalId).join()).join("|")).toBe(expected);
  });
});

describe("deep twins", () => {
  // Along the 140° E meridian (km north of 36° N): two groups of four Wolfx
  // stations interleaved 7.5 km apart on an east-west line at 0 km shake 3 s
  // apart, a and then b. The estimator places a's group at a shallow source
  // 300 km north that explains a's onsets but not b's (3 s later), and b's
  // group at a deep source under them that explains both. Later a gains four
  // stations 300 km south that only its source explains, and b four stations
  // 600 km north that only its source explains (by their S time).
  const KM_PER_DEGREE = 111.31949;
  const north = (km: number) => LAT + km / KM_PER_DEGREE;
  const line = (prefix: string, northKm: number, eastKms: number[]) =>
    eastKms.map((eastKm, k) => hypStation(`${prefix}${k}`, north(northKm), LON + eastKm / (KM_PER_DEGREE * Math.cos((north(northKm) * Math.PI) / 180)), "wolfx"));
  const times = (km: number, depthKm: number) => engineTravelTimes(coefficients, km, depthKm);

  function twinScene(deepKm: number) {
    const aStations = line("a", 0, [-22.5, -7.5, 7.5, 22.5]);
    const bStations = line("b", 0, [-15, 0, 15, 30]);
    const aLater = line("c", -300, [-15, -5, 5, 15]);
    const bLater = line("d", 600, [-15, -5, 5, 15]);
    const aOnset = T0 + 60_000;
    const bOnset = aOnset + 3_000;
    const shallow = solution(north(300), LON, 10, aOnset - (times(300, 10).p! + 10.5) * 1000, 0, 4);
    const deep = solution(LAT, LON, deepKm, bOnset - (times(0, deepKm).p! + 10.5) * 1000, 0, 4);
    // On the whole seconds of the 1 Hz readings.
    const aLaterOnset = Math.ceil((shallow.originAt + times(600, 10).p! * 1000) / 1000) * 1000;
    const bLaterOnset = Math.ceil((deep.originAt + times(600, deepKm).s! * 1000) / 1000) * 1000;
    const script = new ShakeScript();
    script.shake(aStations, aOnset);
    script.shake(bStations, bOnset);
    script.shake(aLater, aLaterOnset);
    script.shake(bLater, bLaterOnset);
    const fits = (estimate: NativeHypEstimate, stations: HypStation[], at: number) =>
      stations.map((station) => (isConsistentOnset(coefficients, estimate, station.latitude, station.longitude, at) ? 1 : 0)).join("");
    return { all: [...aStations, ...bStations, ...aLater, ...bLater], script, shallow, deep, aOnset, bOnset, aLaterOnset, bLaterOnset, aStations, bStations, aLater, bLater, fits };
  }

  // Runs 1 Hz frames over the scene; answers, per frame, the reported events as "first-station:count".
  async function runTwins(deepKm: number) {
    const scene = twinScene(deepKm);
    const engine = engineWith(async (request) => {
      const onsets = request.stations.filter((station) => station.onsetAt !== null);
      const firstOnsetAt = Math.min(...onsets.map((station) => station.onsetAt!));
      const answer = onsets.some((station) => station.id.startsWith("a")) ? scene.shallow : scene.deep;
      return { ...answer, calculatedAt: request.frameAt, firstOnsetAt, stationCount: onsets.length };
    });
    const seen = new Map<number, string>();
    for (const at of leadInTimes(scene.aOnset - 1_000)) await frame(engine, scene.script, scene.all, at);
    for (let at = scene.aOnset; at <= scene.bLaterOnset + 10_000; at += 1_000) {
      const events = await frame(engine, scene.script, scene.all, at);
      seen.set(at, events.map((event) => `${event.evidence[0]!.station.physicalId[0]}:${event.stationCount}`).join(" "));
    }
    return { scene, seen };
  }

  it("keeps the later of a located pair hidden until the two have been apart for 4 s", async () => {
    const { scene, seen } = await runTwins(350);
    // The scene as described: a's source explains a's onsets and the later
    // ones to the south only, b's source both groups at 0 km and the later
    // ones to the north only.
    expect(scene.fits(scene.shallow, scene.aStations, scene.aOnset) + scene.fits(scene.shallow, scene.bStations, scene.bOnset)).toBe("11110000");
    expect(scene.fits(scene.deep, scene.aStations, scene.aOnset) + scene.fits(scene.deep, scene.bStations, scene.bOnset)).toBe("11111111");
    expect(scene.fits(scene.shallow, scene.aLater, scene.aLaterOnset) + scene.fits(scene.deep, scene.aLater, scene.aLaterOnset)).toBe("11110000");
    expect(scene.fits(scene.deep, scene.bLater, scene.bLaterOnset) + scene.fits(scene.shallow, scene.bLater, scene.bLaterOnset)).toBe("11110000");

    // b is located a second after its onsets and hidden from then on.
    expect(seen.get(scene.bOnset + 1_000)).toBe("a:4");
    const joined = scene.bLaterOnset + 1_000;
    const shown = [...seen].find(([at, text]) => at > scene.bOnset && text.includes("b:"));
    expect(shown![0] - joined).toBeGreaterThanOrEqual(4_000);
    expect(shown![0] - joined).toBeLessThanOrEqual(5_000);
    expect(shown![1]).toBe("a:8 b:8");
    expect(seen.get(shown![0] - 1_000)).toBe("a:8");
  });

  it("does not hide a pair whose deeper source lies at 299 km", async () => {
    const { scene, seen } = await runTwins(299);
    expect(scene.fits(scene.deep, scene.aStations, scene.aOnset) + scene.fits(scene.deep, scene.bStations, scene.bOnset)).toBe("11111111");
    expect(seen.get(scene.bOnset + 1_000)).toBe("a:4 b:4");
  });
});

describe("echo test", () => {
  // Four NIED stations react to a shallow event for 10 s, then again 60 s
  // later at the same delay everywhere. With PGA far below the first passage
  // and no new rise, the second group is an echo and is not located.
  it.each([
    ["weak and steady PGA: an echo, not located", 0.1, 0],
    ["a renewed PGA rise: located as a new event", 1.5, 1],
  ])("%s", async (_name, laterPga, expectedRequests) => {
    const scene = ringScene(4, "nied", 30);
    const secondOnset = scene.onsetAt + 60_000;
    scene.script.quiet(scene.stations, scene.onsetAt + 10_000);
    scene.script.shake(scene.stations, secondOnset);
    let laterRequests = 0;
    const engine = engineWith(async (request) => {
      if (request.stations.some((station) => station.onsetAt !== null && station.onsetAt >= secondOnset)) {
        laterRequests += 1;
        return null;
      }
      return solution(LAT, LON, 40, T0, request.frameAt, 4);
    });
    const image = (observation: MotionObservation): MotionObservation => {
      const at = observation.observedAt;
      const pga = at >= secondOnset ? laterPga : at >= scene.onsetAt && at < scene.onsetAt + 10_000 ? 2 : 0.1;
      return { ...observation, pgaGal: pga, pgaObservedAt: at, amplitudeKind: "image" };
    };
    let events: HypEvent[] = [];
    for (const now of leadInTimes(scene.onsetAt - 1_000)) await frame(engine, scene.script, scene.stations, now, 1, image);
    for (let now = scene.onsetAt; now <= secondOnset + 2_000; now += 1_000) events = await frame(engine, scene.script, scene.stations, now, 1, image);
    // The estimator answers nothing for the second group in either case.
    expect(events.map((event) => `${event.stationCount}:${event.hypEstimate === null ? "unlocated" : "located"}`).join(" ")).toBe("4:located 4:unlocated");
    expect(laterRequests > 0 ? 1 : 0).toBe(expectedRequests);
  });
});

// Type use only: the estimate of a located event is the estimator's record.
export type { NativeHypEstimate };
