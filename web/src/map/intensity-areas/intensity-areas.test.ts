import { beforeAll, describe, expect, it } from "vitest";
import { committedAreaFiles as fileFetcher } from "./testing/committed-area-files";
import { IntensityAreaSet } from "./area-set";
import { AREAS_UNAVAILABLE, loadAreaSet } from "./area-loader";
import { AreaReadings, type AreaEvent, type AreaStation } from "./area-readings";
import { csisFromLogPgv, jmaIntensityFromLogPgv, logPgvForArrival } from "../../seismic/estimate/intensity-models";
import { jmaClassOf } from "../../seismic/intensity-scales";
import { areaContains, INVALID_BOUNDARIES, packAreaFile } from "./packed-areas";


function square(id: string, code: string, west: number, south: number, size: number, holes: number[][][] = []) {
  const ring = [[west, south], [west + size, south], [west + size, south + size], [west, south + size], [west, south]];
  return {
    type: "Feature",
    id,
    bbox: [west, south, west + size, south + size],
    properties: { code, name: id, country: id.slice(0, 2), center: [west + size / 2, south + size / 2] },
    geometry: { type: "MultiPolygon", coordinates: [[ring, ...holes]] },
  };
}

const collection = (...features: unknown[]) => ({ type: "FeatureCollection", features });

let areas: IntensityAreaSet;
beforeAll(async () => {
  areas = await loadAreaSet({ fetcher: fileFetcher, worker: null });
}, 60_000);

describe("committed area files", () => {
  it("hold the Japanese subdivisions, Korean si/gun/gu, Chinese provinces and Taiwanese townships", () => {
    const count = (prefix: string) => areas.areas.filter((area) => area.id.startsWith(prefix)).length;
    expect(count("JP-")).toBe(188);
    expect(count("KR-")).toBe(250);
    expect(count("CN-TW-")).toBe(368);
    expect(count("CN-")).toBe(368 + 31 + 2);
    expect(count("NE-")).toBeGreaterThan(4000);
    expect(count("NE-CHN-") + count("NE-HKG-") + count("NE-MAC-") + count("NE-TWN-")).toBe(0);
  });

  it("place Sendai in central Miyagi", () => {
    expect(areas.areaAt(140.8694, 38.2682)?.id).toBe("JP-222");
    expect(areas.forecastSiteAt(140.8694, 38.2682)).toEqual({ mainland: false, japan: true, factor: null });
  });

  it.each([
    ["Chengdu", 104.07, 30.67, "CN-510000", "四川省", true],
    ["Beijing", 116.4, 39.9, "CN-110000", "北京市", true],
    ["Sha Tin", 114.19, 22.38, "CN-810000", "香港", false],
    ["Macao", 113.55, 22.19, "CN-820000", "澳门", false],
    ["Kinmen", 118.32, 24.43, "CN-TW-09020010", "金城鎮", false],
    ["Taipei", 121.5645, 25.033, "CN-TW-63000020", "信義區", false],
  ])("put %s (%f, %f) in %s %s, mainland: %s", (_place, longitude, latitude, id, name, mainland) => {
    const area = areas.areaAt(longitude, latitude);
    expect([area?.id, area?.name]).toEqual([id, name]);
    expect(areas.forecastSiteAt(longitude, latitude)).toEqual({ mainland, japan: false, factor: null });
  });

  it("place Seoul and San Francisco in their own files", () => {
    expect(areas.areaAt(126.978, 37.5665)?.id.startsWith("KR-")).toBe(true);
    expect(areas.areaAt(-122.4, 37.77)?.id.startsWith("NE-USA-")).toBe(true);
  });

  it("give every area an inner centre", () => {
    const outside = areas.areas.filter((area) => !areas.contains(area, area.center[0], area.center[1]));
    expect(outside.map((area) => area.id)).toEqual([]);
  });
});

describe("point in area", () => {
  const file = packAreaFile(collection(square("CN-110101", "110101", 0, 0, 10, [[[4, 4], [6, 4], [6, 6], [4, 6], [4, 4]]])));
  const area = file.areas[0]!;
  it.each([
    [1, 1, true],
    [5, 5, false], // in the hole
    [4, 5, true], // on the hole's edge
    [10 + 1e-11, 5, true],
    [10 + 1e-9, 5, false],
    [-1, 5, false],
  ])("(%f, %f) inside: %s", (x, y, inside) => {
    expect(areaContains(file.coordinates, area, x, y)).toBe(inside);
  });

  it("refuses what is not a non-empty collection of areas", () => {
    expect(() => packAreaFile(collection())).toThrow(INVALID_BOUNDARIES);
    expect(() => packAreaFile({ type: "Feature" })).toThrow(INVALID_BOUNDARIES);
    expect(() => packAreaFile(collection({ ...square("X", "1", 0, 0, 1), geometry: { type: "Point", coordinates: [0, 0] } }))).toThrow(INVALID_BOUNDARIES);
  });
});

describe("loading", () => {
  it("fails with the unavailable text when a file is missing", async () => {
    const missing = (async (url: string) => (url.includes("korea") ? new Response("", { status: 404 }) : fileFetcher(url))) as typeof fetch;
    await expect(loadAreaSet({ fetcher: missing, worker: null })).rejects.toThrow(AREAS_UNAVAILABLE);
  });

  it("parses in the page when the worker cannot start", async () => {
    const small = JSON.stringify(collection(square("JP-100", "100", 140, 35, 1)));
    const fetcher = (async () => new Response(small, { status: 200 })) as typeof fetch;
    const set = await loadAreaSet({ fetcher, worker: () => { throw new Error("no workers"); } });
    expect(set.areaAt(140.5, 35.5)?.id).toBe("JP-100");
  });
});

const NOW = Date.parse("2026-12-15T00:00:30Z");

function station(value: number, ageMs: number, coordinates = [140.8694, 38.2682]): AreaStation {
  return {
    id: "MYGH04",
    geometry: { coordinates },
    properties: { stationNetwork: "kiK_net", hasData: true, surfaceIntensity: String(value), updatedAt: new Date(NOW - ageMs).toISOString() },
  };
}

function event(overrides: Partial<AreaEvent> = {}): AreaEvent {
  return {
    id: "20261215000000",
    revision: 3,
    latitude: 38.3,
    longitude: 142.0,
    depthKm: 40,
    magnitude: 6.5,
    originAt: "2026-12-15T00:00:00Z",
    lifecycleManaged: true,
    ...overrides,
  };
}

describe("readings", () => {
  it.each([
    [0.4, 0, []],
    [0.6, 0, [["JP-222", "1"]]],
    [0.6, 31_000, []],
    [0.6, -11_000, []],
  ])("a KiK-net reading of %f, %i ms old, fills %j", (value, age, expected) => {
    const readings = new AreaReadings(areas).readings([station(value, age)], [], NOW, "jma", 1000, null);
    expect(readings.map((reading) => [reading.id, reading.grade])).toEqual(expected);
    for (const reading of readings) expect(reading.mode).toBe("observed");
  });

  it.each([
    ["TREM", "CN-TW-10015010"],
    ["PALERT", "CN-TW-10015010"],
    ["KMA_PEWS", undefined],
  ])("a %s station in Hualien City fills its Chinese-file township, and only those networks do", (network, filled) => {
    const hualien = { ...station(0.6, 0, [121.6, 23.98]), id: `${network}-1` };
    hualien.properties.stationNetwork = network;
    const readings = new AreaReadings(areas).readings([hualien], [], NOW, "jma", 1000, null);
    expect(readings[0]?.id).toBe(filled);
  });

  it("lets an official grade override that event's own estimate, while another event may still raise it", () => {
    const readings = new AreaReadings(areas);
    const official = { eventId: "20261215000000", revision: 3, openMaximum: false, grades: { "222": "1" } };
    const local = readings.readings([], [event()], NOW, "jma", 0, null).find((reading) => reading.id === "JP-222")!;
    expect(local.forecastSource).toBe("local");
    expect(["4", "5-", "5+", "6-"]).toContain(local.grade);
    const withOfficial = readings.readings([], [event()], NOW, "jma", 0, official).find((reading) => reading.id === "JP-222")!;
    expect([withOfficial.grade, withOfficial.forecastSource]).toEqual(["1", "dmdata"]);
    const other = event({ id: "other", latitude: 38.27, longitude: 140.87, magnitude: 5 });
    const raised = readings.readings([], [event(), other], NOW, "jma", 0, official).find((reading) => reading.id === "JP-222")!;
    expect(raised.forecastSource).toBe("local");
  });

  it("fills nothing beyond the radius", () => {
    const readings = new AreaReadings(areas).readings([], [event({ longitude: 146 })], NOW, "jma", 250, null);
    expect(readings.find((reading) => reading.id === "JP-222")).toBeUndefined();
  });

  it.each([
    ["Chengdu", 104.07, 30.67, "CN-510000", true],
    ["Sha Tin", 114.19, 22.38, "CN-810000", false],
  ])("fill the area of an epicentre at %s (%f, %f), %s, mainland-corrected: %s", (_place, longitude, latitude, id, mainland) => {
    const shallow = event({ id: "cn", latitude, longitude, depthKm: 10, magnitude: 6 });
    const readings = new AreaReadings(areas).readings([], [shallow], NOW, "csis", 0, null);
    const atEpicentre = logPgvForArrival(6, 0, 10, 1)!;
    const corrected = String(Math.round(csisFromLogPgv(atEpicentre, { magnitude: 6, distanceKm: 0, depthKm: 10 })));
    const plain = String(Math.round(csisFromLogPgv(atEpicentre, null)));
    expect(corrected).not.toBe(plain);
    expect(readings.find((reading) => reading.id === id)?.grade).toBe(mainland ? corrected : plain);
  });

  it("uses the epicentre as the representative point of a county it lies in", () => {
    const county = packAreaFile(collection(square("CN-510100", "510100", 100, 28, 4)));
    const set = new IntensityAreaSet({ china: county });
    const shallow = event({ latitude: 31.95, longitude: 103.95, depthKm: 10, magnitude: 5 });
    const inside = new AreaReadings(set).readings([], [shallow], NOW, "jma", 0, null);
    const outside = new AreaReadings(set).readings([], [{ ...shallow, latitude: 32.5, longitude: 104.5 }], NOW, "jma", 0, null);
    expect(set.forecastSiteAt(101, 29).mainland).toBe(true);
    // At the epicentre itself (distance 0), not at the centre 280 km away.
    const atEpicentre = jmaClassOf(jmaIntensityFromLogPgv(logPgvForArrival(5, 0, 10, 1)!));
    expect(inside.map((reading) => reading.grade)).toEqual([atEpicentre]);
    expect(outside.map((reading) => reading.grade)).toEqual([]);
  });
});
