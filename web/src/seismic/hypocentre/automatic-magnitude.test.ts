import { describe, expect, it } from "vitest";
import { AutomaticMagnitude, applyMagnitudeEstimate, NO_MAGNITUDE, sWindow } from "./automatic-magnitude";
import { ENGINE_KM_PER_DEGREE, engineDistanceKm, engineTravelTimes } from "./engine-travel-times";
import {
  deepMagnitude,
  isDeepRegion,
  isDeepRelationStation,
  isKantoStation,
  ordinaryMagnitude,
  ordinaryPga,
  zhaoMagnitude,
  zhaoRange,
} from "./magnitude-relations";
import { MAGNITUDE_TYPE_DEEP, MAGNITUDE_TYPE_ORDINARY, type HypStation, type MotionObservation } from "./records";
import { committedCoefficients, destination, estimate, evidence, hypEvent, observation, station } from "./testing/fixtures";

const coefficients = committedCoefficients();
const ORIGIN = 1_800_000_000_000;

describe("station magnitudes", () => {
  it.each([
    ["ordinary, 21.367196 gal at 100 km, 10 km deep", ordinaryMagnitude(21.367196, 100, 10), "6.000"],
    ["ordinary, 10 gal at 50 km, 10 km deep", ordinaryMagnitude(10, 50, 10), "4.407"],
    ["deep relation, 1 gal at 800 km, not Kanto", deepMagnitude(1, 800, false), "5.219"],
  ])("%s", (_case, magnitude, expected) => {
    expect(magnitude?.toFixed(3)).toBe(expected);
  });

  it("gives the Zhao range of 10 gal at 50 km, where site term 1.42 has no solution", () => {
    const range = zhaoRange(10, 50, 10)!;
    expect([range.low.toFixed(3), range.high.toFixed(3)]).toEqual(["5.114", "5.679"]);
    for (const source of ["crustal", "crustal-reverse", "interface", "slab"] as const) {
      expect(zhaoMagnitude(10, 50, 10, 1.42, source)).toBeNull();
      expect(zhaoMagnitude(10, 50, 10, 0.293, source)).not.toBeNull();
    }
  });

  it.each([
    ["R below 10 km", ordinaryMagnitude(10, 9.9, 5)],
    ["R beyond 300 km", ordinaryMagnitude(1, 300.1, 10)],
    ["deeper than 100 km", ordinaryMagnitude(10, 150, 100.5)],
    ["PGA below the M 2 value", ordinaryMagnitude(ordinaryPga(2, 50, 10) * 0.99, 50, 10)],
    ["PGA above the M 8.3 value", ordinaryMagnitude(ordinaryPga(8.3, 50, 10) * 1.01, 50, 10)],
    ["deep relation under 500 km", deepMagnitude(1, 499, false)],
    ["deep relation beyond 1,800 km", deepMagnitude(1, 1801, false)],
    ["deep relation under M 5", deepMagnitude(0.01, 800, false)],
    ["Zhao model beyond 300 km", zhaoRange(1, 301, 10)],
  ])("none for %s", (_case, magnitude) => {
    expect(magnitude).toBeNull();
  });

  it("round-trips the ordinary relation at the ends of its range", () => {
    expect(ordinaryMagnitude(ordinaryPga(2, 50, 10), 50, 10)).toBeCloseTo(2, 9);
    expect(ordinaryMagnitude(ordinaryPga(8.3, 120, 40), 120, 40)).toBeCloseTo(8.3, 9);
  });
});

describe("regions and station sets", () => {
  it.each([
    ["inside the deep region", 30, 139, 400, true],
    ["too shallow", 30, 139, 339, false],
    ["too far east", 30, 142.1, 400, false],
  ])("deep region: %s", (_case, latitude, longitude, depth, expected) => {
    expect(isDeepRegion(latitude, longitude, depth)).toBe(expected);
  });

  it.each([
    ["a Kanto code in Kanto", "nied:CHB009", 35.5, 140.1, true, true],
    ["a Kanto code at 36.2°, in the southern band", "nied:CHB009", 36.2, 140.1, false, true],
    ["a coastal Tohoku station (37.2–39.3° band)", "nied:MYG011", 38.3, 141.6, false, true],
    ["west of the band (L + 0.25)", "nied:MYG011", 38.3, 140.7, false, false],
    ["the northern band", "nied:IWT010", 40, 141.5, false, true],
    ["the southern band", "nied:FKS011", 36.5, 140.9, false, true],
    ["east of 142.3°", "nied:IWT010", 39, 142.4, false, false],
    ["a latitude outside every band", "nied:AOM010", 41, 141.5, false, false],
    ["a non-NIED id", "wolfx:MYG011", 38.3, 141.6, false, false],
  ])("%s", (_case, id, latitude, longitude, kanto, deepRelation) => {
    expect(isKantoStation(id, latitude, longitude)).toBe(kanto);
    expect(isDeepRelationStation(id, latitude, longitude)).toBe(deepRelation);
  });
});

describe("engine travel times", () => {
  it("evaluates shallower sources at 10 km and refuses what the polynomials cannot give", () => {
    expect(engineTravelTimes(coefficients, 50, 3)).toEqual(engineTravelTimes(coefficients, 50, 10));
    expect(engineTravelTimes(coefficients, 50, 701)).toEqual({ p: null, s: null });
    expect(engineTravelTimes(coefficients, 50, -1)).toEqual({ p: null, s: null });
    const times = engineTravelTimes(coefficients, 100, 10);
    expect(times.s! > times.p! && times.p! > 10).toBe(true);
  });

  it("measures 111.31949 km per degree", () => {
    expect(engineDistanceKm(0, 0, 1, 0)).toBeCloseTo(ENGINE_KM_PER_DEGREE, 9);
  });

  it("opens the S window a little before S, by half of S−P up to 2 s, for 30 s after", () => {
    const location = { latitude: 35, longitude: 139, depthKm: 10, originAt: ORIGIN };
    for (const distanceKm of [5, 49, 300]) {
      const at = destination(35, 139, 90, distanceKm / ENGINE_KM_PER_DEGREE);
      const times = engineTravelTimes(coefficients, distanceKm, 10);
      const window = sWindow(coefficients, location, at.latitude, at.longitude)!;
      const lead = Math.min(2, (times.s! - times.p!) / 2);
      expect(window.start).toBeCloseTo(ORIGIN + (times.s! - lead) * 1000, 3);
      expect(window.end).toBeCloseTo(ORIGIN + (times.s! + 30) * 1000, 3);
    }
  });
});

interface Placed {
  station: HypStation;
  at: number;
}

// Stations on a ring round the epicentre at hypocentral distance R, each with a
// sample one second into its S window.
function ringStations(prefix: string, latitude: number, longitude: number, depthKm: number, hypocentralKm: number, count: number): Placed[] {
  const epicentralKm = Math.sqrt(hypocentralKm ** 2 - depthKm ** 2);
  const location = { latitude, longitude, depthKm, originAt: ORIGIN };
  return Array.from({ length: count }, (_, index) => {
    const at = destination(latitude, longitude, (360 / count) * index, epicentralKm / ENGINE_KM_PER_DEGREE);
    const placed = station(`${prefix}${index}`, at.latitude, at.longitude);
    return { station: placed, at: sWindow(coefficients, location, at.latitude, at.longitude)!.start + 1_000 };
  });
}

function estimateFor(placed: Placed[], pgas: number[], latitude = 35, longitude = 139, depthKm = 10) {
  const magnitude = new AutomaticMagnitude(() => coefficients);
  const event = hypEvent("hyp:live:1:1", placed.map((entry) => evidence(entry.station, ORIGIN + 6_000)), estimate(latitude, longitude, depthKm, ORIGIN));
  const inputs: MotionObservation[] = placed.map((entry, index) => observation(entry.station, entry.at, pgas[index]!));
  for (const input of inputs) magnitude.ingest(input, input.observedAt);
  const now = Math.max(...placed.map((entry) => entry.at)) + 1_000;
  return { magnitude, event, inputs, now, result: magnitude.estimate(event, inputs, now) };
}

describe("estimate", () => {
  it("four stations of 10 gal at R 50 km: M 4.4 with the model range and its distance as uncertainty", () => {
    const { event, result, now } = estimateFor(ringStations("nied:TST00", 35, 139, 10, 50, 4), [10, 10, 10, 10]);
    expect(result).toEqual({ magnitude: 4.4, stationCount: 4, uncertainty: 0.7, zhaoRange: { low: 5.1, high: 5.7, stationCount: 4 } });
    expect(applyMagnitudeEstimate(event, result, now)).toBe(true);
    expect([event.magnitude, event.magnitudeType, event.magnitudeStationCount, event.magnitudeUncertainty]).toEqual([4.4, MAGNITUDE_TYPE_ORDINARY, 4, 0.7]);
    expect(event.magnitudeZhaoRange).toEqual({ low: 5.1, high: 5.7, stationCount: 4 });
    expect(event.magnitudeCalculatedAt).toBe(now);
  });

  it.each([
    ["three stations", 3, [10, 10, 10]],
    ["a fourth station 1 unit off three that agree", 4, [6, 6, 6, 7].map((m) => ordinaryPga(m, 50, 10))],
  ])("none for %s", (_case, count, pgas) => {
    expect(estimateFor(ringStations("nied:TST00", 35, 139, 10, 50, count), pgas).result).toBeNull();
  });

  it("counts a station only once within 1 km of one already used", () => {
    const placed = ringStations("nied:TST00", 35, 139, 10, 50, 4);
    const near = destination(placed[0]!.station.latitude, placed[0]!.station.longitude, 0, 0.5 / ENGINE_KM_PER_DEGREE);
    const twin = { station: station("nied:TST009", near.latitude, near.longitude), at: placed[0]!.at };
    expect(estimateFor([...placed.slice(0, 3), twin], [10, 10, 10, 10]).result).toBeNull();
    expect(estimateFor([...placed, twin], [10, 10, 10, 10, 10]).result?.stationCount).toBe(4);
  });

  it("ignores samples outside the S window, PGA of other amplitude kinds and S-net", () => {
    const placed = ringStations("nied:TST00", 35, 139, 10, 50, 4);
    const early = placed.map((entry, index) => (index === 0 ? { ...entry, at: ORIGIN + 1_000 } : entry));
    expect(estimateFor(early, [10, 10, 10, 10]).result).toBeNull();
    const magnitude = new AutomaticMagnitude(() => coefficients);
    const [first] = placed;
    magnitude.ingest(observation(first!.station, first!.at, 10, { amplitudeKind: "category" }), first!.at);
    magnitude.ingest(observation(station("snet:S1", 35, 139, "snet"), first!.at, 10), first!.at);
    magnitude.ingest(observation(first!.station, first!.at - 10_001, 10), first!.at);
    expect(magnitude.stationCount).toBe(0);
  });

  it("a deep event under the deep region uses only deep-relation stations at 500–1,800 km", () => {
    const depthKm = 400;
    const location = { latitude: 30, longitude: 139, depthKm, originAt: ORIGIN };
    const coastal = [
      station("nied:MYG011", 38.3, 141.6),
      station("nied:IWT010", 39.0, 141.8),
      station("nied:FKS011", 37.0, 141.0),
      station("nied:IWT012", 40.0, 141.7),
    ];
    // Stations the deep relation does not speak for, with a large PGA.
    const inland = [station("nied:NGN001", 36.5, 138.2), station("wolfx:HND", 33.0, 139.8)];
    const magnitude = new AutomaticMagnitude(() => coefficients);
    const items = [...coastal, ...inland].map((entry) => evidence(entry, ORIGIN + 60_000));
    const event = hypEvent("hyp:live:2:1", items, estimate(30, 139, depthKm, ORIGIN));
    let latest = 0;
    for (const entry of [...coastal, ...inland]) {
      const at = sWindow(coefficients, location, entry.latitude, entry.longitude)!.start + 1_000;
      const hypocentralKm = Math.hypot(engineDistanceKm(30, 139, entry.latitude, entry.longitude), depthKm);
      // A PGA that gives M 6.0 on the deep relation; 100 gal elsewhere.
      const pga = coastal.includes(entry) ? 10 ** (0.8577 * 6 - 0.0008269 * hypocentralKm - Math.log10(hypocentralKm) - 2.02 + 1.1082140511101426) : 100;
      magnitude.ingest(observation(entry, at, pga), at);
      latest = Math.max(latest, at);
    }
    const result = magnitude.estimate(event, [], latest + 1_000);
    expect(result).toEqual({ magnitude: 6, stationCount: 4, uncertainty: 0.8, zhaoRange: null, magnitudeType: MAGNITUDE_TYPE_DEEP });
    expect(magnitude.estimate(hypEvent("hyp:live:3:1", items, estimate(38, 145, depthKm, ORIGIN)), [], latest + 1_000)).toBeNull();
  });

  it("counts a Kanto station of a deep event only when it reported into its S window's last 3 s", () => {
    const depthKm = 400;
    const location = { latitude: 30, longitude: 139, depthKm, originAt: ORIGIN };
    const coastal = [station("nied:MYG011", 38.3, 141.6), station("nied:IWT010", 39.0, 141.8), station("nied:FKS011", 37.0, 141.0)];
    const kanto = station("nied:CHB009", 35.5, 140.1);
    const deepPga = (entry: HypStation, u: number) => {
      const hypocentralKm = Math.hypot(engineDistanceKm(30, 139, entry.latitude, entry.longitude), depthKm);
      return 10 ** (0.8577 * 6 - 0.0008269 * hypocentralKm - Math.log10(hypocentralKm) - 2.02 + u);
    };
    // The coastal stations lie farther out than Kanto: their S windows close later.
    const run = (lastReportBeforeEnd: number) => {
      const magnitude = new AutomaticMagnitude(() => coefficients);
      let latest = 0;
      for (const entry of coastal) {
        const at = sWindow(coefficients, location, entry.latitude, entry.longitude)!.start + 1_000;
        magnitude.ingest(observation(entry, at, deepPga(entry, 1.1082140511101426)), at);
        latest = Math.max(latest, at);
      }
      const window = sWindow(coefficients, location, kanto.latitude, kanto.longitude)!;
      magnitude.ingest(observation(kanto, window.start + 1_000, deepPga(kanto, 0.9079518249345657)), window.start + 1_000);
      const last = window.end - lastReportBeforeEnd;
      magnitude.ingest(observation(kanto, last, 0.01), last);
      const event = hypEvent("hyp:live:4:1", [...coastal, kanto].map((entry) => evidence(entry, ORIGIN + 60_000)), estimate(30, 139, depthKm, ORIGIN));
      expect(latest).toBeGreaterThan(window.end);
      return magnitude.estimate(event, [], latest + 1_000)?.stationCount ?? null;
    };
    expect(run(1_000)).toBe(4);
    expect(run(3_500)).toBeNull();
  });

  it("keeps a magnitude that still fits, and clears it once the hypocentre moved", () => {
    const { event, result, now } = estimateFor(ringStations("nied:TST00", 35, 139, 10, 50, 4), [10, 10, 10, 10]);
    applyMagnitudeEstimate(event, result, now);
    expect(applyMagnitudeEstimate(event, result, now + 1_000)).toBe(false);
    expect(applyMagnitudeEstimate(event, null, now + 2_000)).toBe(true);
    expect([event.magnitude, event.magnitudeRetained]).toEqual([4.4, true]);
    expect(applyMagnitudeEstimate(event, null, now + 3_000)).toBe(false);
    expect(applyMagnitudeEstimate(event, result, now + 4_000)).toBe(true);
    expect(event.magnitudeRetained).toBe(false);

    event.hypEstimate = { ...event.hypEstimate!, latitude: 35.2 };
    expect(applyMagnitudeEstimate(event, null, now + 5_000)).toBe(true);
    expect(event).toMatchObject(NO_MAGNITUDE);
  });

  it("clears an ordinary magnitude of an event that went deeper than 100 km", () => {
    const { event, result, now } = estimateFor(ringStations("nied:TST00", 35, 139, 10, 50, 4), [10, 10, 10, 10]);
    applyMagnitudeEstimate(event, result, now);
    event.hypEstimate = { ...event.hypEstimate!, depthKm: 120 };
    event.magnitudeEstimateLocation = { ...event.magnitudeEstimateLocation!, depthKm: 120 };
    expect(applyMagnitudeEstimate(event, null, now)).toBe(true);
    expect(event.magnitude).toBeNull();
  });

  it("forgets rejected stations, and ignores what pending ones reported so far", () => {
    const placed = ringStations("nied:TST00", 35, 139, 10, 50, 4);
    const run = estimateFor(placed, [10, 10, 10, 10]);
    run.magnitude.rejectStations([placed[0]!.station.physicalId]);
    expect(run.magnitude.estimate(run.event, [], run.now)).toBeNull();

    const pending = estimateFor(placed, [10, 10, 10, 10]);
    const fresh = new AutomaticMagnitude(() => coefficients);
    for (const input of pending.inputs) fresh.ingest(input, input.observedAt);
    fresh.rejectPendingStations([placed[1]!.station.physicalId]);
    expect(fresh.estimate(pending.event, [], pending.now)).toBeNull();
  });

  it("reports decay over the selected stations", () => {
    const placed = ringStations("nied:TST00", 35, 139, 10, 50, 4);
    const { magnitude, event, result, now } = estimateFor(placed, [10, 10, 10, 10]);
    expect(result).not.toBeNull();
    const later = now + 9_000;
    const inputs = placed.map((entry, index) => observation(entry.station, entry.at + 9_000, index < 3 ? 4 : 6));
    expect(magnitude.decay(event, inputs.slice(0, 3), later)).toEqual({ total: 4, fresh: 3, decayed: 3, frameAt: Math.min(...inputs.slice(0, 3).map((input) => input.observedAt)) });
    expect(magnitude.decay(event, inputs, later).decayed).toBe(3);
    expect(magnitude.decay(event, inputs, later + 20_000)).toEqual({ total: 4, fresh: 0, decayed: 0, frameAt: null });
  });
});

describe("PGA history", () => {
  const tower = station("nied:TST100", 35, 139);
  const ONSET = ORIGIN + 20_000;

  function history(samples: [number, number][], kind: "image" | "instrument" = "image") {
    const magnitude = new AutomaticMagnitude(() => coefficients);
    for (const [offset, pga] of samples) magnitude.ingest(observation(tower, ONSET + offset, pga, { amplitudeKind: kind }), ONSET + offset);
    return magnitude;
  }
  const baseline: [number, number][] = [
    [-11_000, 0.04],
    [-9_000, 0.05],
    [-7_000, 0.05],
    [-5_000, 0.06],
  ];
  const probe = (kind: "image" | "instrument" = "image") => observation(tower, ONSET, 0.1, { amplitudeKind: kind });

  it.each([
    ["three baseline samples", baseline.slice(1), 0.5, "image", "undecided"],
    ["baseline median 0.05 gal, a 0.2 gal peak", baseline, 0.2, "image", "yes"],
    ["baseline median 0.05 gal, a 0.19 gal peak", baseline, 0.19, "image", "no"],
    ["an instrument reading", baseline, 0.5, "instrument", "undecided"],
  ] as const)("local PGA rise: %s", (_case, samples, peak, kind, expected) => {
    const magnitude = history([...samples, [1_000, peak]], kind);
    expect(magnitude.localPgaRise(probe(kind), ONSET, ONSET + 1_000)).toBe(expected);
  });

  it("keeps the peak of each whole second, newer samples only", () => {
    const magnitude = history([...baseline, [1_100, 0.2], [1_500, 0.1], [1_400, 5]]);
    // 0.1 in the same second does not replace 0.2; 5 at an older time is ignored.
    expect(magnitude.localPgaRise(probe(), ONSET, ONSET + 2_000)).toBe("yes");
    expect(magnitude.hasRenewedPga(probe(), ONSET, ONSET + 2_000)).toBe(false);
  });

  it.each([
    ["a peak above 0.3 gal", [[2_000, 0.31]], true],
    ["fewer than 3 baseline samples", [[-9_000, 0.01], [2_000, 0.2]], false],
    ["five times the baseline's middle", [[-9_000, 0.02], [-7_000, 0.03], [-5_000, 0.04], [2_000, 0.15]], true],
    ["under five times the baseline's middle", [[-9_000, 0.02], [-7_000, 0.04], [-5_000, 0.04], [2_000, 0.19]], false],
  ] as const)("renewed PGA: %s", (_case, samples, expected) => {
    expect(history(samples.map(([at, value]) => [at, value] as [number, number])).hasRenewedPga(probe(), ONSET, ONSET + 3_000)).toBe(expected);
  });

  it("ignores excluded samples for renewal, and a later sample in an excluded second replaces it", () => {
    const magnitude = history([[2_000, 0.5]]);
    magnitude.rejectPendingStations([tower.physicalId]);
    expect(magnitude.hasRenewedPga(probe(), ONSET, ONSET + 3_000)).toBe(false);
    magnitude.ingest(observation(tower, ONSET + 2_500, 0.4, { amplitudeKind: "image" }), ONSET + 2_500);
    expect(magnitude.hasRenewedPga(probe(), ONSET, ONSET + 3_000)).toBe(true);
  });

  it("holds at most 4,096 stations and prunes those silent for 90 s", () => {
    const magnitude = new AutomaticMagnitude(() => coefficients);
    for (let index = 0; index <= 4_096; index += 1) {
      magnitude.ingest(observation(station(`nied:S${index}`, 35, 139), ORIGIN + index, 1), ORIGIN + index);
    }
    expect(magnitude.stationCount).toBe(4_096);
    magnitude.ingest(observation(station("nied:LATE", 35, 139), ORIGIN + 95_000, 1), ORIGIN + 95_000);
    expect(magnitude.stationCount).toBe(1);
  });
});
