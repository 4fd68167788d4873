import { beforeAll, describe, expect, it, vi } from "vitest";
import type { EstimateEvent } from "./estimate-event";
import { EARTH_RADIUS_KM } from "./geodesy";
import { iasp91TravelTime } from "./iasp91-travel-times";
import { srevTravelTime } from "./srev-travel-times";
import { loadTravelTimeTables, travelTimeTables } from "./travel-time-loader";
import { selectTravelTimeRegion } from "./travel-time-regions";
import { surfaceArrivalProgress, travelTimeSeconds, waveRadii } from "./wave-fronts";

// Loading and parsing the tables takes a while on a busy machine.
const TABLE_LOAD_TIMEOUT_MS = 60_000;

const ORIGIN = "2026-03-01T00:00:00Z";
const ORIGIN_MS = Date.parse(ORIGIN);
const at = (seconds: number) => ORIGIN_MS + seconds * 1000;

function event(overrides: Partial<EstimateEvent>): EstimateEvent {
  return { id: "e", latitude: 35, longitude: 140, depthKm: 10, magnitude: 7, originAt: ORIGIN, ...overrides };
}

describe("before the tables have loaded", () => {
  it("answers not available for table-backed models, and the averaged ones as usual", async () => {
    vi.resetModules();
    const fresh = await import("./wave-fronts");
    const loader = await import("./travel-time-loader");
    expect(fresh.travelTimeSeconds("p", 100, 10, 35, 140)).toBeNull();
    expect(fresh.waveRadii(event({}), at(30))).toMatchObject({ pAvailable: false, sAvailable: false, pRadiusKm: 0 });
    expect(fresh.waveRadii(event({ travelTimeModel: "srev-jma2001" }), at(30)).pAvailable).toBe(false);
    expect(fresh.travelTimeSeconds("p", 61, 0, 35, 105)).toBeCloseTo(10, 9);
    const arrived = vi.fn();
    loader.onTravelTimeTablesLoaded(() => {
      throw new Error("a view that fails to redraw");
    });
    loader.onTravelTimeTablesLoaded(arrived);
    expect(await loader.loadTravelTimeTables()).toBe(true);
    expect(arrived).toHaveBeenCalledTimes(1);
    expect(fresh.travelTimeSeconds("p", 100, 10, 35, 140)).toBeGreaterThan(10);
    expect(fresh.waveRadii(event({}), at(30)).pAvailable).toBe(true);
  }, 60_000);
});

describe("travel times and fronts", () => {
  beforeAll(async () => {
    expect(await loadTravelTimeTables()).toBe(true);
  }, TABLE_LOAD_TIMEOUT_MS);

  it.each([
    [33, 130, "jma2001"],
    [35, 105, "china-average"],
    [0, 0, "global-average"],
    [24, 122, "jma2001"], // inside both outlines: Japan wins
    [39.9, 116.4, "china-average"],
    [Number.NaN, 10, "global-average"],
  ])("%s° N %s° E is %s", (latitude, longitude, region) => {
    expect(selectTravelTimeRegion(latitude, longitude)).toBe(region);
  });

  it("looks times up in the JMA2001 table, exactly at samples and bilinearly between them", () => {
    const grid = travelTimeTables()!.jma2001!;
    const cell = (depth: number, distance: number) =>
      grid.pSeconds[grid.depthsKm.indexOf(depth) * 236 + grid.distancesKm.indexOf(distance)]!;
    expect(travelTimeSeconds("p", 100, 10, 35, 140)).toBe(cell(10, 100));
    const between = (cell(10, 100) + cell(10, 105) + cell(12, 100) + cell(12, 105)) / 4;
    expect(travelTimeSeconds("p", 102.5, 11, 35, 140)).toBeCloseTo(between, 12);
    expect(travelTimeSeconds("p", 2000.5, 10, 35, 140)).toBeNull();
    expect(travelTimeSeconds("s", 100, 700.5, 35, 140)).toBeNull();
    expect(travelTimeSeconds("p", 61, 0, 35, 105)).toBeCloseTo(10.0, 9);
    expect(travelTimeSeconds("s", 100, 0, 0, 0)).toBeCloseTo(100 / 3.4, 9);
  });

  it("puts every front at 0 at elapsed 0, in every model", () => {
    for (const overrides of [{}, { latitude: 30, longitude: 110 }, { travelTimeModel: "srev-jma2001" }, { travelTimeModel: "iasp91" }]) {
      const radii = waveRadii(event(overrides), at(0));
      expect([radii.pRadiusKm, radii.sRadiusKm, radii.elapsedSeconds]).toEqual([0, 0, 0]);
    }
    expect(waveRadii(event({}), at(-5)).elapsedSeconds).toBe(0);
  });

  it.each([
    [10, "p", [3, 20, 60, 150]],
    [10, "s", [5, 40, 200, 400]],
    [55, "p", [10, 33.3, 90]],
    [371, "s", [90, 150, 300]],
  ] as const)("inverts each JMA2001 radius to its own time (depth %s km, %s)", (depthKm, phase, times) => {
    for (const seconds of times) {
      const radii = waveRadii(event({ depthKm }), at(seconds));
      const radius = phase === "p" ? radii.pRadiusKm : radii.sRadiusKm;
      expect(radius).toBeGreaterThan(0);
      expect(Math.abs(travelTimeSeconds(phase, radius, depthKm, 35, 140)! - seconds)).toBeLessThan(0.05);
    }
  });

  it("continues a Japanese front past 2,000 km on the distant table, but not from 650 km deep", () => {
    const beyond = waveRadii(event({}), at(300));
    expect(beyond).toMatchObject({ pAvailable: true, pDistantEstimate: true, sDistantEstimate: false });
    expect(beyond.pRadiusKm).toBeGreaterThan(2000);
    expect(beyond.pRadiusKm).toBeLessThan(3000);
    const deep = waveRadii(event({ depthKm: 650 }), at(320));
    expect(deep).toMatchObject({ pAvailable: false, pDistantEstimate: false, pRadiusKm: 0 });
    const off = waveRadii(event({}), at(3600));
    expect(off).toMatchObject({ pAvailable: false, pDistantEstimate: false });
  });

  it("joins the distant curve to the table at 2,000 km", () => {
    const atEdge = travelTimeSeconds("p", 2000, 10, 35, 140)!;
    const justPast = waveRadii(event({}), at(atEdge + 0.5));
    expect(justPast.pDistantEstimate).toBe(true);
    expect(justPast.pRadiusKm).toBeGreaterThan(2000);
    expect(justPast.pRadiusKm).toBeLessThan(2010);
    const justBefore = waveRadii(event({}), at(atEdge - 0.5));
    expect(justBefore.pDistantEstimate).toBe(false);
    expect(justBefore.pRadiusKm).toBeGreaterThan(1990);
  });

  it("grows the averaged fronts at their constant speeds once they reach the surface", () => {
    const china = event({ latitude: 30, longitude: 110, depthKm: 30 });
    expect(waveRadii(china, at(4)).pRadiusKm).toBe(0);
    expect(waveRadii(china, at(10)).pRadiusKm).toBeCloseTo(Math.sqrt(61 ** 2 - 30 ** 2), 9);
    expect(waveRadii(event({ latitude: 0, longitude: 0, depthKm: 0 }), at(10)).sRadiusKm).toBeCloseTo(34, 9);
  });

  it("uses the hypocentre polynomials for automatic hypocentres, capped at 300 s and 3,000 km", () => {
    const auto = event({ travelTimeModel: "srev-jma2001", depthKm: 10 });
    const radii = waveRadii(auto, at(20));
    expect(radii.pAvailable).toBe(true);
    const back = srevTravelTime(travelTimeTables()!.srevCoefficients!, "p", radii.pRadiusKm, 10)!;
    expect(Math.abs(back - 20)).toBeLessThan(1);
    expect(waveRadii(auto, at(400))).toEqual({ ...waveRadii(auto, at(300)), elapsedSeconds: 400 });
    expect(waveRadii(auto, at(300)).pRadiusKm).toBeLessThanOrEqual(3000);
    expect(waveRadii({ ...auto, depthKm: 5 }, at(20)).pRadiusKm).toBe(0);
    expect(waveRadii({ ...auto, depthKm: 701 }, at(20)).sRadiusKm).toBe(0);
  });

  it("steps IASP91 fronts by angle and stops at 180°", () => {
    const grid = travelTimeTables()!.iasp91!;
    const deep = event({ travelTimeModel: "iasp91", latitude: 0, longitude: 0, depthKm: 35 });
    expect(iasp91TravelTime(grid, "p", 30, 10)).toBe(grid.pSeconds[5 * 501 + grid.anglesDegrees.indexOf(10)]);
    for (const seconds of [30, 200, 700]) {
      const radius = waveRadii(deep, at(seconds)).pRadiusKm;
      const back = iasp91TravelTime(grid, "p", 35, (radius / EARTH_RADIUS_KM) * (180 / Math.PI))!;
      expect(Math.abs(back - seconds)).toBeLessThan(0.05);
    }
    expect(waveRadii(deep, at(2)).pAvailable).toBe(false);
    expect(waveRadii(deep, at(1300)).pAvailable).toBe(false);
    expect(waveRadii({ ...deep, depthKm: 800 }, at(100)).pAvailable).toBe(false);
  });

  it("reports the surface arrival above the hypocentre", () => {
    const china = event({ latitude: 30, longitude: 110, depthKm: 61 });
    expect(surfaceArrivalProgress(china, at(5))).toEqual({
      elapsedSeconds: 5,
      p: { arrivalSeconds: 10, progress: 0.5, arrived: false },
      s: { arrivalSeconds: 61 / 3.53, progress: 5 / (61 / 3.53), arrived: false },
    });
    expect(surfaceArrivalProgress({ ...china, depthKm: 0 }, at(0)).p).toEqual({ arrivalSeconds: 0, progress: 1, arrived: true });
    expect(surfaceArrivalProgress(event({ depthKm: 800 }), at(5)).p).toEqual({ arrivalSeconds: null, progress: 0, arrived: false });
  });

  it("answers nothing for an event it cannot place", () => {
    for (const bad of [{ latitude: 95 }, { depthKm: Number.NaN }, { originAt: "yesterday" }]) {
      expect(waveRadii(event(bad), at(30))).toMatchObject({ pAvailable: false, sAvailable: false, pRadiusKm: 0 });
    }
  });
});
