import { describe, expect, it } from "vitest";
import { metricColor } from "@/seismic/intensity-colors";
import { csisFromPga } from "@/seismic/intensity-scales";
import type { FeatureCollection, Point } from "geojson";
import type { StationColorMode, StationProperties } from "../station-display";
import type { StationEntry } from "@/seismic/hypocentre/station-table";
import {
  automaticStations,
  createAutomaticEarthquakeLayer,
  HYP_STATION_DOT_LAYER_ID,
  HYP_STATION_ICON_LAYER_ID,
  type AutomaticEarthquakeMap,
  type AutomaticStation,
} from "./automatic-earthquake-layer";

const fresh: AutomaticStation = { id: "own", label: "R1234", longitude: 139.7, latitude: 35.7, fresh: true, intensity: 3.2, pgaGal: 21.5 };
const stale: AutomaticStation = { ...fresh, id: "old", fresh: false };
const weak: AutomaticStation = { ...fresh, id: "weak", intensity: 0.3, pgaGal: 1.7 };

// A scripted map: layers with their visibility, the station source's writes, the flights and the style listeners.
function fakeMap() {
  const visibility = new Map<string, unknown>([["observation-station", "visible"], ["observation-user-location", "none"], ["station-reaction-fill", "visible"], ["observation-grid-major", "visible"]]);
  const sources = new Set<string>();
  const writes: unknown[] = [];
  const flights: unknown[] = [];
  const styleListeners = new Set<() => void>();
  const map: AutomaticEarthquakeMap = {
    getLayer: (id) => (visibility.has(id) ? { id } : undefined),
    addLayer: (layer) => visibility.set(layer.id as string, (layer.layout as Record<string, unknown> | undefined)?.visibility ?? "visible"),
    removeLayer: (id) => visibility.delete(id),
    getSource: (id) => (sources.has(id) ? { setData: (data) => writes.push(data) } : undefined),
    addSource: (id) => sources.add(id),
    removeSource: (id) => sources.delete(id),
    getLayoutProperty: (id, name) => (name === "visibility" ? visibility.get(id) : undefined),
    setLayoutProperty: (id, name, value) => name === "visibility" && visibility.set(id, value),
    flyTo: (options) => flights.push(options),
    on: (_type, listener) => styleListeners.add(listener),
    off: (_type, listener) => styleListeners.delete(listener),
  };
  // A new style: every layer and source is gone until added again.
  const reloadStyle = () => {
    visibility.clear();
    sources.clear();
    for (const id of ["observation-station", "observation-user-location", "station-reaction-fill", "observation-grid-major"]) visibility.set(id, "visible");
    for (const listener of styleListeners) listener();
  };
  const stationLayers = () => [...visibility].filter(([id]) => !id.startsWith("quorvel")).map(([id, v]) => `${id}=${v}`);
  return { map, visibility, sources, writes, flights, styleListeners, reloadStyle, stationLayers };
}

// What the layer writes for the stations in a colour mode.
function properties(stations: AutomaticStation[], mode: StationColorMode, zero = false) {
  const fake = fakeMap();
  createAutomaticEarthquakeLayer(fake.map, { colorMode: () => mode, showIcons: () => true, showZeroIcons: () => zero }).update(stations, true);
  return (fake.writes.at(-1) as FeatureCollection<Point, StationProperties>).features.map((feature) => feature.properties);
}

describe("automatic engine stations on the map", () => {
  it.each([
    ["intensity", false, ["shindo-3", null, null]],
    ["pga", false, ["shindo-3", null, null]],
    ["macroseismic-intensity", false, ["csis-4", null, null]],
    ["intensity", true, ["shindo-3", null, "shindo-0"]],
    ["macroseismic-intensity", true, ["csis-4", null, "csis-1"]],
  ] as const)("gives each fresh station the icon of the %s mode (zero icons %s), a stale one none", (mode, zero, icons) => {
    expect(properties([fresh, stale, weak], mode, zero).map((p) => p!.stationIcon ?? null)).toEqual(icons);
  });

  it.each([
    ["intensity", 3.2],
    ["pga", 21.5],
    ["macroseismic-intensity", csisFromPga(21.5)],
  ] as const)("colours a fresh station by its %s value and a stale one grey", (mode, value) => {
    const [own, old] = properties([fresh, stale], mode);
    expect([own!.hasDisplayData, own!.stationColor]).toEqual([true, metricColor(mode, value, "#b7bdc5")]);
    expect([old!.hasDisplayData, old!.stationColor]).toEqual([false, "#b7bdc5"]);
  });

  it("has no PGA value for a fresh station without a measured PGA", () => {
    const [own] = properties([{ ...fresh, pgaGal: null }], "pga");
    expect([own!.hasDisplayData, own!.stationColor, own!.stationIcon]).toEqual([false, "#b7bdc5", "shindo-3"]);
  });

  it("takes only the own station live and every station in a replay, values only while fresh", () => {
    const entry = (source: StationEntry["station"]["source"], physicalId: string, status: StationEntry["status"]): StationEntry => ({
      station: { id: physicalId, physicalId, label: physicalId, source, latitude: 35, longitude: 139, elevationM: 0 },
      mode: "live",
      observedAt: 1,
      waveformAt: null,
      intensity: 2.5,
      pgaGal: 9,
      status,
      measurement: "instrument",
    });
    const entries = [entry("nied", "nied:TKY001", "fresh"), entry("local-waveform", "own:AM.R1234", "fresh"), entry("wolfx", "wolfx:1", "stale")];
    expect(automaticStations(entries, false).map((s) => s.id)).toEqual(["local-waveform:own:AM.R1234"]);
    expect(automaticStations(entries, true).map((s) => [s.id, s.intensity])).toEqual([["nied:nied:TKY001", 2.5], ["local-waveform:own:AM.R1234", 2.5], ["wolfx:wolfx:1", null]]);
  });

  it("hides the observation layers during a replay and restores them after, writing data only when it changed", () => {
    const fake = fakeMap();
    let restored = 0;
    const layer = createAutomaticEarthquakeLayer(fake.map, { colorMode: () => "intensity", showIcons: () => true, showZeroIcons: () => false, onRestoreStationLayers: () => (restored += 1) });
    layer.update([fresh], false);
    layer.update([fresh], false);
    expect(fake.writes).toHaveLength(1);
    layer.update([fresh, stale], true, true);
    layer.update([fresh, stale], true, true);
    expect(fake.stationLayers()).toEqual(["observation-station=none", "observation-user-location=none", "station-reaction-fill=none", "observation-grid-major=visible"]);
    expect(fake.flights).toEqual([{ center: [104, 31], zoom: 5.5 }]);
    expect(fake.visibility.get(HYP_STATION_ICON_LAYER_ID)).toBe("visible");
    // A rule shows a layer again meanwhile: the next round hides it again.
    fake.visibility.set("observation-station", "visible");
    layer.update([fresh, stale], true, true);
    expect(fake.visibility.get("observation-station")).toBe("none");
    expect(restored).toBe(0);
    layer.update([fresh], false);
    expect(restored).toBe(1);
    expect(fake.stationLayers()).toEqual(["observation-station=visible", "observation-user-location=none", "station-reaction-fill=visible", "observation-grid-major=visible"]);
    expect(fake.writes).toHaveLength(3);
    layer.dispose();
    expect(fake.visibility.has(HYP_STATION_ICON_LAYER_ID)).toBe(false);
    expect(fake.sources.size).toBe(0);
    expect(fake.styleListeners.size).toBe(0);
  });

  it("adds its layers again after a style reload, draws the last stations and keeps a replay's hiding", () => {
    const fake = fakeMap();
    const layer = createAutomaticEarthquakeLayer(fake.map, { colorMode: () => "intensity", showIcons: () => false, showZeroIcons: () => false });
    layer.update([fresh, stale], true);
    fake.reloadStyle();
    expect([fake.visibility.get(HYP_STATION_DOT_LAYER_ID), fake.visibility.get(HYP_STATION_ICON_LAYER_ID), fake.sources.has("quorvel-hyp-earthquake")]).toEqual(["visible", "none", true]);
    expect(fake.writes).toHaveLength(2);
    expect(fake.visibility.get("observation-station")).toBe("none");
    layer.update([fresh], false);
    expect(fake.visibility.get("observation-station")).toBe("visible");
    layer.dispose();
  });
});
