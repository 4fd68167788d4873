import { describe, expect, it } from "vitest";
import { JMA_CLASS_COLORS } from "../../seismic/intensity-scales";
import { IntensityAreaSet } from "./area-set";
import type { AreaStation } from "./area-readings";
import { areaInsertionPoint, createIntensityAreaOverlay, intensityAreaLegendGrades, type OverlayMap, type OverlayStatus } from "./intensity-area-overlay";
import { packAreaFile } from "./packed-areas";
import { regionalAreaAt } from "../../seismic/estimate/site-factors";

const NOW = Date.parse("2026-12-15T00:00:30Z");

function square(id: string, west: number, south: number) {
  const ring = [[west, south], [west + 1, south], [west + 1, south + 1], [west, south + 1], [west, south]];
  return { type: "Feature", id, properties: { code: id.slice(3), name: id, country: "JP", center: [west + 0.5, south + 0.5] }, geometry: { type: "Polygon", coordinates: [ring] } };
}

function fakeMap() {
  const calls: string[] = [];
  let data: { features: { properties: Record<string, unknown> }[] } = { features: [] };
  const states: Record<string, unknown>[] = [];
  const map: OverlayMap = {
    getStyle: () => ({ layers: [{ id: "land", type: "fill" }, { id: "observation-station", type: "circle", source: "observations" }] }),
    addSource: () => calls.push("addSource"),
    getSource: () => ({ setData: (value) => { calls.push("setData"); data = value as typeof data; } }),
    removeSource: () => calls.push("removeSource"),
    addLayer: (layer, before) => calls.push(`addLayer ${layer.id as string} before ${before}`),
    getLayer: () => true,
    removeLayer: (id) => calls.push(`removeLayer ${id}`),
    setFeatureState: (_feature, state) => states.push(state),
    getCenter: () => ({ lng: 140, lat: 35 }),
    on: () => undefined,
    off: () => undefined,
  };
  return { map, calls, states, data: () => data };
}

const reading = (value: number): AreaStation => ({
  id: "S1",
  geometry: { coordinates: [140.5, 35.5] },
  properties: { stationNetwork: "k_NET", hasData: true, surfaceIntensity: value, updatedAt: NOW - 1000 },
});

describe("regional fill controller", () => {
  it("inserts below the station source, a compliance line or place labels, else the first symbol layer", () => {
    expect(areaInsertionPoint([{ id: "a", type: "fill" }, { id: "settlement-major-label", type: "symbol" }, { id: "observation-station", type: "circle", source: "observations" }])).toBe("settlement-major-label");
    expect(areaInsertionPoint([{ id: "road-label", type: "symbol" }, { id: "poi", type: "symbol", "source-layer": "place_label" }])).toBe("poi");
    expect(areaInsertionPoint([{ id: "road-label", type: "symbol" }])).toBe("road-label");
    expect(areaInsertionPoint([{ id: "land", type: "fill" }])).toBeUndefined();
  });

  it("fills observed areas, changes colours through feature state and empties the source without data", async () => {
    const set = new IntensityAreaSet({ japan: packAreaFile({ type: "FeatureCollection", features: [square("JP-100", 140, 35), square("JP-101", 141, 35)] }) });
    let stations = [reading(2.6)];
    const statuses: OverlayStatus[] = [];
    const overlay = createIntensityAreaOverlay({
      officialForecast: () => null, clock: () => NOW, intensityScale: () => "jma", radiusKm: () => 1000,
      stations: () => stations, events: () => [], onStatus: (s) => statuses.push(s),
      loader: () => ({ areas: Promise.resolve(set), release: () => undefined }),
    });
    const fake = fakeMap();
    await overlay.start(fake.map);
    expect(fake.calls).toContain("addLayer regional-intensity-fill before observation-station");
    expect(fake.data().features.map((f) => [f.properties.areaId, f.properties.color])).toEqual([["JP-100", JMA_CLASS_COLORS["3"]]]);
    expect(statuses.at(-1)).toMatchObject({ country: "JP", count: 1, activeEew: false, loading: false });
    const setDataCalls = fake.calls.filter((c) => c === "setData").length;
    stations = [reading(4.6)];
    overlay.update();
    expect(fake.calls.filter((c) => c === "setData").length).toBe(setDataCalls);
    expect(fake.states).toHaveLength(1);
    stations = [];
    overlay.update();
    expect(fake.data().features).toEqual([]);
    overlay.dispose();
    expect(fake.calls).toContain("removeSource");
  });

  it("reports an error when the areas cannot be loaded", async () => {
    const statuses: OverlayStatus[] = [];
    const overlay = createIntensityAreaOverlay({
      officialForecast: () => null, clock: () => NOW, intensityScale: () => "jma", radiusKm: () => 0,
      stations: () => [], events: () => [], onStatus: (s) => statuses.push(s),
      loader: () => ({ areas: Promise.reject(new Error("Area boundaries unavailable")), release: () => undefined }),
    });
    await overlay.start(fakeMap().map);
    expect(statuses.at(-1)).toMatchObject({ loading: false, error: true });
  });

  it("keeps the area lookup of a fill still shown when another fill goes away", async () => {
    const set = new IntensityAreaSet({ japan: packAreaFile({ type: "FeatureCollection", features: [square("JP-100", 140, 35)] }) });
    const overlay = () => createIntensityAreaOverlay({
      officialForecast: () => null, clock: () => NOW, intensityScale: () => "jma", radiusKm: () => 0,
      stations: () => [], events: () => [], onStatus: () => undefined,
      loader: () => ({ areas: Promise.resolve(set), release: () => undefined }),
    });
    const inside = { longitude: 140.5, latitude: 35.5 };
    const first = overlay();
    const second = overlay();
    await first.start(fakeMap().map);
    await second.start(fakeMap().map);
    for (const [gone, kept] of [[first, second], [second, null]] as const) {
      gone.dispose();
      expect(regionalAreaAt(inside)?.japan ?? null).toBe(kept ? true : null);
    }
  });

  it("lists the legend's grades by scale", () => {
    expect(intensityAreaLegendGrades("jma").map((g) => g.grade)).toEqual(["7", "6+", "6-", "5+", "5-", "4", "3", "2", "1"]);
    expect(intensityAreaLegendGrades("csis").map((g) => g.grade)).toHaveLength(12);
  });
});
