import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { committedAreaFiles as fileFetcher } from "@/map/intensity-areas/testing/committed-area-files";
import type { AreaSetLease } from "@/map/intensity-areas/area-loader";
import { loadAreaSet } from "@/map/intensity-areas/area-loader";
import { IntensityAreaSet } from "@/map/intensity-areas/area-set";
import { packAreaFile } from "@/map/intensity-areas/packed-areas";
import { destination, estimate, evidence, hypEvent, station } from "@/seismic/hypocentre/testing/fixtures";
import type { EewNoticeFields } from "@/eew/eew-alerts";
import { EpicentrePlaces, epicentrePlace, MAX_PLACE_LENGTH, PLACE_CACHE_SIZE } from "./epicentre-place";
import { SelfSensingReports } from "./self-sensing-reports";


// A one-area set: a square of `size` degrees with the given properties.
function squareSet(west: number, south: number, size: number, properties: Record<string, unknown>): IntensityAreaSet {
  const ring = [[west, south], [west + size, south], [west + size, south + size], [west, south + size], [west, south]];
  const file = packAreaFile({
    type: "FeatureCollection",
    features: [
      {
        type: "Feature",
        id: "XX-1",
        bbox: [west, south, west + size, south + size],
        properties: { code: "1", country: "XX", center: [west + size / 2, south + size / 2], ...properties },
        geometry: { type: "MultiPolygon", coordinates: [[ring]] },
      },
    ],
  });
  return new IntensityAreaSet({ japan: file });
}

let areas: IntensityAreaSet;
beforeAll(async () => {
  areas = await loadAreaSet({ fetcher: fileFetcher, worker: null });
}, 60_000);

describe("the place of an epicentre", () => {
  it.each([
    // Inside an area: its name, a township with its county.
    { name: "Sendai, central Miyagi", latitude: 38.2682, longitude: 140.8694, place: "宮城県中部" },
    { name: "Taipei's Xinyi district", latitude: 25.033, longitude: 121.5645, place: "台北市信義區" },
    { name: "Hualien's Xiulin township", latitude: 24.1, longitude: 121.5, place: "花蓮縣秀林鄉" },
    { name: "Wenchuan, in Sichuan", latitude: 31.0, longitude: 103.4, place: "四川省" },
    { name: "central Seoul", latitude: 37.5665, longitude: 126.978, place: "중구" },
    { name: "San Francisco", latitude: 37.77, longitude: -122.4, place: "California" },
    // On the sea: the nearest area centre within 250 km.
    { name: "the sea off Miyagi", latitude: 38.3, longitude: 142.4, place: "岩手県沿岸南部附近" },
    { name: "the sea east of Hualien", latitude: 24.0, longitude: 122.0, place: "花蓮縣新城鄉附近" },
    // Outside every area and far from any: nothing.
    { name: "the middle of the Pacific", latitude: 30, longitude: -150, place: null },
    // No point on the earth.
    { name: "a latitude past the pole", latitude: 90.5, longitude: 140, place: null },
    { name: "a longitude past the antimeridian", latitude: 38, longitude: -180.01, place: null },
    { name: "NaN", latitude: Number.NaN, longitude: 140, place: null },
    { name: "infinity", latitude: 38, longitude: Number.POSITIVE_INFINITY, place: null },
  ])("$name: $place", ({ latitude, longitude, place }) => {
    expect(epicentrePlace(areas, latitude, longitude)).toBe(place);
  });

  it("names nothing without areas", () => {
    expect(epicentrePlace(null, 38.2682, 140.8694)).toBeNull();
  });

  it.each([
    { name: "an empty name", properties: { name: "  " }, inside: null, near: null },
    { name: "an overlong name", properties: { name: "地".repeat(500) }, inside: "地".repeat(MAX_PLACE_LENGTH), near: "地".repeat(MAX_PLACE_LENGTH) },
    { name: "a name that already holds its county", properties: { name: "花蓮縣秀林鄉", parentName: "花蓮縣" }, inside: "花蓮縣秀林鄉", near: "花蓮縣秀林鄉附近" },
    { name: "a county that is no text", properties: { name: "秀林鄉", parentName: 7 }, inside: "秀林鄉", near: "秀林鄉附近" },
  ])("bounds the area's own texts: $name", ({ properties, inside, near }) => {
    const set = squareSet(10, 10, 0.5, properties);
    expect([epicentrePlace(set, 10.25, 10.25), epicentrePlace(set, 10.25, 11.5)]).toEqual([inside, near]);
  });

  it("reaches 250 km from an area centre and no further", () => {
    const set = squareSet(10, 0, 0.1, { name: "小区" });
    // 1° of longitude on the equator is 111.19 km; the centre is at 10.05° E.
    expect(epicentrePlace(set, 0.05, 10.05 + 2.24)).toBe("小区附近");
    expect(epicentrePlace(set, 0.05, 10.05 + 2.26)).toBeNull();
  });
});

function lease(areasPromise: Promise<IntensityAreaSet>) {
  const released = vi.fn();
  const taken: AreaSetLease = { areas: areasPromise, release: released };
  return { taken, released };
}

describe("EpicentrePlaces", () => {
  afterEach(() => vi.restoreAllMocks());

  it("names nothing until the areas have loaded, then names the point; release drops them", async () => {
    const given = lease(Promise.resolve(areas));
    const load = vi.fn(() => given.taken);
    const places = new EpicentrePlaces(load);
    expect(places.name(38.2682, 140.8694)).toBeNull();
    places.hold();
    places.hold();
    expect(load).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(places.loaded).toBe(true));
    expect([places.name(38.2682, 140.8694), places.name(38.2682, 140.8694), places.name(Number.NaN, 0)]).toEqual(["宮城県中部", "宮城県中部", null]);
    places.release();
    expect([places.loaded, places.name(38.2682, 140.8694), given.released.mock.calls.length]).toEqual([false, null, 1]);
  });

  it("ignores a load that answers after its release, and gives a failed load back", async () => {
    let answer!: (set: IntensityAreaSet) => void;
    const late = lease(new Promise<IntensityAreaSet>((ok) => (answer = ok)));
    const failed = lease(Promise.reject(new Error("Area boundaries unavailable")));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const places = new EpicentrePlaces(vi.fn().mockReturnValueOnce(late.taken).mockReturnValueOnce(failed.taken));
    places.hold();
    places.release();
    answer(areas);
    await Promise.resolve();
    expect([places.loaded, places.name(38.2682, 140.8694)]).toEqual([false, null]);
    places.hold();
    await vi.waitFor(() => expect(failed.released).toHaveBeenCalledOnce());
    expect([places.loaded, places.name(38.2682, 140.8694)]).toEqual([false, null]);
    expect(warn).toHaveBeenCalledWith("Epicentre place names unavailable:", "Area boundaries unavailable");
  });

  it("remembers a bounded number of points", async () => {
    const set = squareSet(10, 10, 0.5, { name: "小区" });
    const areaAt = vi.spyOn(set, "areaAt");
    const places = new EpicentrePlaces(() => lease(Promise.resolve(set)).taken);
    places.hold();
    await vi.waitFor(() => expect(places.loaded).toBe(true));
    for (let i = 0; i <= PLACE_CACHE_SIZE; i += 1) places.name(10.25, 10 + i * 1e-4);
    expect(areaAt).toHaveBeenCalledTimes(PLACE_CACHE_SIZE + 1);
    // The newest is still known; the first has left.
    places.name(10.25, 10 + PLACE_CACHE_SIZE * 1e-4);
    places.name(10.25, 10);
    expect(areaAt).toHaveBeenCalledTimes(PLACE_CACHE_SIZE + 2);
  });
});

describe("a report's notification", () => {
  const T0 = Date.parse("2026-12-15T04:00:00.000Z");
  const ORIGIN = T0 - 12_000;

  // An automatic estimate of M 6.0 at the point, placed by five stations.
  function locatedAt(latitude: number, longitude: number) {
    const stations = [0, 72, 144, 216, 288].map((bearing, index) => {
      const at = destination(latitude, longitude, bearing, 0.6);
      return station(`nied:S00${index}`, at.latitude, at.longitude);
    });
    const items = stations.map((s, index) => evidence(s, ORIGIN + 6_000 + index * 1_000));
    const event = hypEvent("hyp:live:1:1", items, { ...estimate(latitude, longitude, 20, ORIGIN, T0), stationCount: stations.length }, "live");
    Object.assign(event, { revision: 1, updatedAt: T0, hypFirstLocatedAt: T0, status: "candidate", supersededBy: null, magnitude: 6, magnitudeType: "Mw · PGA 经验估算", magnitudeStationCount: 5, magnitudeUncertainty: 0.3 });
    return event;
  }

  it.each([
    { name: "on the sea off Miyagi", latitude: 38.3, longitude: 142.4, second: "岩手県沿岸南部附近 · 震级6.0" },
    { name: "where no area is near", latitude: 30, longitude: -150, second: "震源区域 · 震级6.0" },
  ])("of a first report $name carries the place", async ({ latitude, longitude, second }) => {
    const places = new EpicentrePlaces(() => lease(Promise.resolve(areas)).taken);
    places.hold();
    await vi.waitFor(() => expect(places.loaded).toBe(true));
    const notices: { body: string; notice: EewNoticeFields }[] = [];
    const reports = new SelfSensingReports({
      playCue: () => undefined,
      notify: (body, notice) => void notices.push({ body, notice }),
      raiseAttention: () => undefined,
      reveal: () => undefined,
      earthquakeReplayRunning: () => false,
      cloudReports: () => [],
      coefficients: () => null,
      directPs: () => null,
      placeName: (lat, lon) => places.name(lat, lon),
    });
    reports.publish("live", [locatedAt(latitude, longitude)], T0);
    expect(notices.map(({ body, notice }) => [body, notice.status, notice.source])).toEqual([[`【雀维自感测】 · 第 1 报\n${second}`, "update", "hyp"]]);
  });
});
