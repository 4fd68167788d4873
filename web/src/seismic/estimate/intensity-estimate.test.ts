import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createGlobalVs30Cache, createJshisSiteCache, type SiteCell } from "../site-amplification";
import type { EstimateEvent } from "./estimate-event";
import { EARTH_RADIUS_KM, type GeoPoint } from "./geodesy";
import { csisFromLogPgv, logPgvForArrival } from "./intensity-models";
import { estimateLocalArrival } from "./local-arrival";
import { epicentralIntensity, estimateIntensityAt } from "./point-estimate";
import { setRegionalAreaLookup, setSiteAmplificationSource, siteCacheSource, type SiteAmplificationSource } from "./site-factors";
import { loadTravelTimeTables } from "./travel-time-loader";
import { travelTimeSeconds } from "./wave-fronts";

// Loading and parsing the tables takes a while on a busy machine.
const TABLE_LOAD_TIMEOUT_MS = 60_000;

const ORIGIN = "2026-03-01T00:00:00Z";
const ORIGIN_MS = Date.parse(ORIGIN);

function event(latitude: number, longitude: number, magnitude: number, depthKm: number, extra: Partial<EstimateEvent> = {}): EstimateEvent {
  return { id: "e", latitude, longitude, magnitude, depthKm, originAt: ORIGIN, ...extra };
}

// A target due north of the epicentre at the given great-circle distance.
function north(of: EstimateEvent, distanceKm: number): GeoPoint {
  return { latitude: of.latitude + (distanceKm / EARTH_RADIUS_KM) * (180 / Math.PI), longitude: of.longitude };
}

function estimate(of: EstimateEvent, distanceKm: number, scale: "jma" | "csis" | "mmi") {
  return estimateIntensityAt(of, distanceKm, north(of, distanceKm), scale);
}

function fakeSites(values: { jshis?: number; vs30?: number }): SiteAmplificationSource & { requests: string[] } {
  const requests: string[] = [];
  return {
    requests,
    jshisFactor: () => values.jshis ?? null,
    requestJshis: (point) => requests.push(`jshis ${point.latitude.toFixed(3)},${point.longitude.toFixed(3)}`),
    vs30: () => values.vs30 ?? null,
    requestVs30: (point) => requests.push(`vs30 ${point.latitude.toFixed(3)},${point.longitude.toFixed(3)}`),
  };
}

// The page's own site caches, empty and without storage; their services never answer.
function emptySiteCaches(fetchAnswer: (cell: SiteCell) => Promise<unknown> = () => new Promise(() => undefined)) {
  const options = { storage: () => null, fetchAnswer };
  return siteCacheSource(createJshisSiteCache(options), createGlobalVs30Cache(options));
}

beforeAll(async () => {
  expect(await loadTravelTimeTables()).toBe(true);
}, TABLE_LOAD_TIMEOUT_MS);

beforeEach(() => setSiteAmplificationSource(emptySiteCaches()));

afterEach(() => setRegionalAreaLookup(null));

describe("point estimate, Japan", () => {
  const japan = event(35, 140, 7.0, 10);

  it("gives the worked value, its class and its CSIS level", () => {
    const jma = estimate(japan, 50, "jma");
    expect(jma.model).toBe("japan");
    expect(jma.continuousIntensity!.scale).toBe("jma");
    expect(Math.abs(jma.continuousIntensity!.value - 4.767)).toBeLessThan(0.001);
    expect(jma.intensity).toMatchObject({ scale: "jma", value: "5-", approximate: false });
    expect(jma.extrapolated).toBe(false);
    expect(estimate(japan, 50, "csis").intensity).toMatchObject({ scale: "csis", value: "6", approximate: true });
    expect(estimate(event(35, 140, 6.0, 10), 20, "jma").intensity!.value).toBe("4");
  });

  it("caps Mw at 8.3 but keeps the delivered magnitude in the fault length", () => {
    const great = estimate(event(35, 140, 8.6, 10), 50, "jma");
    expect(Math.abs(great.continuousIntensity!.value - 6.196)).toBeLessThan(0.001);
    expect(great.extrapolated).toBe(true);
    expect(estimate(japan, 800, "jma").extrapolated).toBe(true);
    expect(estimate(event(35, 140, 7, 150), 50, "jma")).toMatchObject({ intensity: null, continuousIntensity: null, extrapolated: true });
  });

  it("multiplies in the J-SHIS factor of the target when cached", () => {
    setSiteAmplificationSource(fakeSites({ jshis: 2 }));
    const amplified = estimate(japan, 50, "jma");
    expect(amplified).toMatchObject({ siteAmplification: 2, siteSource: "j-shis" });
    expect(amplified.continuousIntensity!.value - 4.767).toBeCloseTo(1.72 * Math.log10(2), 3);
  });
});

describe("point estimate, China", () => {
  const east = event(30, 110, 6.0, 10);

  it("uses the eastern relation east of 105° E, the western one west of it", () => {
    const value = estimate(east, 50, "csis");
    expect(value.model).toBe("china");
    expect(Math.abs(value.continuousIntensity!.value - 6.145)).toBeLessThan(0.001);
    expect(value.intensity).toMatchObject({ scale: "csis", value: "6", approximate: false });
    expect(estimate(east, 50, "jma").intensity).toMatchObject({ value: "5-", approximate: true });
    const west = estimate(event(30, 104.9, 6.0, 10), 50, "csis");
    expect(Math.abs(west.continuousIntensity!.value - 6.098)).toBeLessThan(0.001);
    expect(estimate(event(30, 105, 6.0, 10), 50, "csis").continuousIntensity!.value).toBeCloseTo(6.145, 3);
  });

  it("has no value below 70 km", () => {
    expect(estimate(event(30, 110, 6.0, 71), 50, "csis")).toMatchObject({ intensity: null, continuousIntensity: null });
  });
});

describe("point estimate, elsewhere", () => {
  const global = event(0, 0, 6.5, 10);

  it("gives the shallow MMI within its magnitudes and depths", () => {
    const mmi = estimate(global, 100, "mmi");
    expect(mmi.model).toBe("global");
    expect(mmi.continuousIntensity!.value).toBeCloseTo(4.95, 2);
    expect(mmi.intensity).toMatchObject({ scale: "mmi", value: "Ⅴ", approximate: false });
    expect(mmi.extrapolated).toBe(false);
    expect(estimate(event(0, 0, 6.5, 60), 100, "mmi")).toMatchObject({ intensity: null, extrapolated: false });
    expect(estimate(event(0, 0, 4.9, 10), 100, "mmi")).toMatchObject({ intensity: null, continuousIntensity: null, extrapolated: true });
  });

  it("replaces it with BSSA14 only when a Vs30 is cached, always as an extrapolation", () => {
    setSiteAmplificationSource(fakeSites({ vs30: 760 }));
    const rock = estimate(global, 100, "mmi");
    expect(rock).toMatchObject({ siteSource: "usgs-vs30", siteVs30: 760, extrapolated: true });
    expect(rock.siteAmplification).toBeCloseTo(1, 12);
    setSiteAmplificationSource(fakeSites({ vs30: 200 }));
    const soft = estimate(global, 100, "mmi");
    expect(soft.siteAmplification!).toBeGreaterThan(1.5);
    expect(soft.continuousIntensity!.value).toBeGreaterThan(rock.continuousIntensity!.value);
    // Outside BSSA14's range the shallow relation stays.
    expect(estimate(event(0, 0, 6.5, 40), 100, "mmi")).toMatchObject({ siteSource: null, extrapolated: false });
    expect(estimate(event(0, 0, 4.0, 10), 100, "mmi")).toMatchObject({ siteSource: "usgs-vs30", extrapolated: true });
  });
});

describe("epicentral intensity", () => {
  it.each([
    [event(35, 140, 7, 10), "jma"],
    [event(30, 110, 6, 10), "china"],
    [event(0, 0, 6.5, 10), "china"],
  ])("reports the scale of its model (%#)", (of, scale) => {
    expect(epicentralIntensity(of)?.scale).toBe(scale);
  });

  it("is a whole level for the global relation and absent outside its bounds", () => {
    expect(Number.isInteger(epicentralIntensity(event(0, 0, 6.5, 10))!.value)).toBe(true);
    expect(epicentralIntensity(event(0, 0, 4.5, 10))).toBeNull();
    expect(epicentralIntensity(event(35, 140, 7, 150))).toBeNull();
    expect(epicentralIntensity(event(30, 110, 6, 80))).toBeNull();
    expect(epicentralIntensity(event(95, 0, 6, 10))).toBeNull();
  });
});

describe("local arrival", () => {
  const mainlandArea = { japan: false, factor: null, mainland: true };

  it("gives arrival times from the region's travel times", () => {
    const japan = event(35, 140, 7, 10, { areaCountry: "JP" });
    const arrival = estimateLocalArrival(japan, north(japan, 100), "jma")!;
    expect(arrival.distanceKm).toBeCloseTo(100, 6);
    expect(arrival.pArrivalAt).toBeCloseTo(ORIGIN_MS + travelTimeSeconds("p", 100, 10, 35, 140)! * 1000, 3);
    expect(arrival.sArrivalAt).toBeCloseTo(ORIGIN_MS + travelTimeSeconds("s", 100, 10, 35, 140)! * 1000, 3);
    expect(arrival).toMatchObject({ model: "japan", sameRegion: true, extrapolated: false });
    expect(estimateLocalArrival(japan, north(japan, 2100), "jma")).toBeNull();
    expect(estimateLocalArrival(japan, { latitude: 91, longitude: 0 }, "jma")).toBeNull();
    expect(estimateLocalArrival({ ...japan, depthKm: -1 }, north(japan, 10), "jma")).toBeNull();
  });

  it("applies the mainland correction to CSIS, and shows class 0 for faint JMA shaking", () => {
    setRegionalAreaLookup(() => mainlandArea);
    const china = event(30, 110, 6.0, 10, { areaCountry: "CN" });
    const corrected = estimateLocalArrival(china, north(china, 50), "csis")!;
    const v = logPgvForArrival(6, 50, 10, 1)!;
    const plain = csisFromLogPgv(v, null);
    const withCorrection = csisFromLogPgv(v, { magnitude: 6, distanceKm: 50, depthKm: 10 });
    expect(withCorrection).not.toBeCloseTo(plain, 1);
    expect(corrected.intensity).toMatchObject({ scale: "csis", value: String(Math.round(withCorrection)) });
    expect(corrected.sameRegion).toBe(true);
    setRegionalAreaLookup(() => ({ ...mainlandArea, mainland: false }));
    expect(estimateLocalArrival(china, north(china, 50), "csis")!.intensity!.value).toBe(String(Math.round(plain)));
    const faint = estimateLocalArrival(event(30, 110, 2.0, 10), north(china, 600), "jma")!;
    expect(faint.intensity).toMatchObject({ scale: "jma", value: "0" });
  });

  it("takes the area's factor, else J-SHIS in Japan (and asks for it)", () => {
    const japan = event(35, 140, 7, 10, { areaCountry: "JP" });
    const sites = fakeSites({ jshis: 1.5 });
    setSiteAmplificationSource(sites);
    const jshis = estimateLocalArrival(japan, north(japan, 50), "jma")!;
    expect(jshis).toMatchObject({ siteAmplification: 1.5, siteSource: "j-shis" });
    expect(sites.requests).toHaveLength(1);
    setRegionalAreaLookup(() => ({ japan: true, factor: 2.2, mainland: false }));
    expect(estimateLocalArrival(japan, north(japan, 50), "jma")).toMatchObject({ siteAmplification: 2.2, siteSource: null });
    expect(sites.requests).toHaveLength(1);
  });

  it("caps the class in Japan at the event's maximum grade", () => {
    const japan = event(35, 140, 7, 10, { jmaMaximumGrade: "4" });
    expect(estimateLocalArrival({ ...japan, jmaMaximumGrade: null }, north(japan, 20), "jma")!.intensity!.value).toBe("6-");
    expect(estimateLocalArrival(japan, north(japan, 20), "jma")!.intensity!.value).toBe("4");
  });

  it("uses the regional depth for the intensity, and none beyond 150 km", () => {
    const japan = event(35, 140, 7, 10);
    const shallow = estimateLocalArrival({ ...japan, depthKm: 300, regionalDepthKm: 10 }, north(japan, 50), "jma")!;
    expect(shallow.intensity).not.toBeNull();
    expect(estimateLocalArrival({ ...japan, depthKm: 10, regionalDepthKm: 200 }, north(japan, 50), "jma")).toMatchObject({
      intensity: null,
      extrapolated: false,
    });
  });

  it("asks for site values in MMI where they can count", () => {
    const sites = fakeSites({});
    setSiteAmplificationSource(sites);
    const japan = event(35, 140, 7, 10);
    const global = event(0, 0, 6.5, 10);
    estimateLocalArrival(japan, north(japan, 50), "mmi");
    estimateLocalArrival(global, north(global, 100), "mmi");
    estimateLocalArrival(global, north(global, 500), "mmi");
    estimateLocalArrival(event(0, 0, 6.5, 40), north(global, 100), "mmi");
    expect(sites.requests).toEqual(["jshis 35.450,140.000", "vs30 0.899,0.000"]);
    expect(estimateLocalArrival(global, north(global, 100), "mmi")!.intensity).toMatchObject({ value: "Ⅴ" });
  });

  it("compares the target's region with the issuing country", () => {
    const offshore = event(35, 140, 7, 10, { areaCountry: "CN" });
    expect(estimateLocalArrival(offshore, north(offshore, 50), "jma")!.sameRegion).toBe(false);
  });
});

describe("the site caches", () => {
  it("are asked once for the user's cell, and the next estimate uses the stored factor", async () => {
    const asked: SiteCell[] = [];
    setSiteAmplificationSource(
      emptySiteCaches(async (cell) => {
        asked.push(cell);
        const [x0, x1, y0, y1] = [cell.longitude - 0.002, cell.longitude + 0.002, cell.latitude - 0.002, cell.latitude + 0.002];
        return {
          status: "Success",
          metaData: { version: "V4" },
          features: [
            {
              type: "Feature",
              properties: { ARV: 1.8, meshcode: "5339452644" },
              geometry: { type: "Polygon", coordinates: [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]] },
            },
          ],
        };
      }),
    );
    const japan = event(35, 140, 7, 10);
    const user = north(japan, 50);
    expect(estimateLocalArrival(japan, user, "jma")).toMatchObject({ siteAmplification: null, siteSource: null });
    estimateLocalArrival(japan, user, "jma");
    await vi.waitFor(() => expect(estimateLocalArrival(japan, user, "jma")!.siteSource).toBe("j-shis"));
    expect(asked).toHaveLength(1);
    expect(estimateLocalArrival(japan, user, "jma")!.siteAmplification).toBe(1.8);
    expect(estimateIntensityAt(japan, 50, user, "jma")).toMatchObject({ siteAmplification: 1.8, siteSource: "j-shis" });
  });
});

describe("site lookups that fail", () => {
  it("are treated as no data", () => {
    setSiteAmplificationSource({
      jshisFactor: () => {
        throw new Error("storage");
      },
      requestJshis: vi.fn(() => {
        throw new Error("queue");
      }),
      vs30: () => Number.NaN,
      requestVs30: () => undefined,
    });
    const japan = event(35, 140, 7, 10);
    expect(estimateLocalArrival(japan, north(japan, 50), "jma")).toMatchObject({ siteAmplification: null });
  });
});
