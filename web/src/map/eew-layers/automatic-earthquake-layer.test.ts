import { describe, expect, it } from "vitest";
import {
  automaticStationFeatures,
  createAutomaticEarthquakeLayer,
  HYP_STATION_ICON_LAYER_ID,
  HYP_STATION_SOURCE_ID,
  type AutomaticEarthquakeMap,
  type AutomaticStation,
} from "./automatic-earthquake-layer";

const fresh: AutomaticStation = { id: "own", longitude: 139.7, latitude: 35.7, fresh: true, intensity: 3.2, pgaGal: 21.5 };
const stale: AutomaticStation = { ...fresh, id: "old", fresh: false };

function fakeMap() {
  const visibility = new Map<string, unknown>([["observation-station", "visible"], ["observation-user-location", "none"], ["station-reaction-fill", "visible"], ["observation-grid-major", "visible"]]);
  const writes: unknown[] = [];
  const flights: unknown[] = [];
  const map: AutomaticEarthquakeMap = {
    getLayer: (id) => (visibility.has(id) ? { id } : undefined),
    addLayer: (layer) => visibility.set(layer.id as string, (layer.layout as Record<string, unknown> | undefined)?.visibility ?? "visible"),
    removeLayer: (id) => visibility.delete(id),
    getSource: (id) => (id === HYP_STATION_SOURCE_ID ? { setData: (data) => writes.push(data) } : undefined),
    addSource: () => undefined,
    removeSource: () => undefined,
    getLayoutProperty: (id, name) => (name === "visibility" ? visibility.get(id) : undefined),
    setLayoutProperty: (id, name, value) => name === "visibility" && visibility.set(id, value),
    flyTo: (options) => flights.push(options),
  };
  return { map, visibility, writes, flights };
}

describe("automatic engine stations on the map", () => {
  it.each([
    ["intensity", "stationIcon", "shindo-3"],
    ["macroseismic-intensity", "stationMacroIcon", "csis-4"],
  ] as const)("gives fresh stations their %s value and icon, stale ones none", (mode, field, icon) => {
    const [own, old] = automaticStationFeatures([fresh, stale], mode, false).features.map((f) => f.properties);
    expect(own![field]).toBe(icon);
    expect(old!.stationIcon ?? old!.stationMacroIcon ?? null).toBeNull();
    expect(old!.hasDisplayData).toBe(false);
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
    expect([...fake.visibility].filter(([id]) => !id.startsWith("quorvel")).map(([id, v]) => `${id}=${v}`)).toEqual([
      "observation-station=none", "observation-user-location=none", "station-reaction-fill=none", "observation-grid-major=visible",
    ]);
    expect(fake.flights).toEqual([{ center: [104, 31], zoom: 5.5 }]);
    expect(fake.visibility.get(HYP_STATION_ICON_LAYER_ID)).toBe("visible");
    layer.update([fresh], false);
    expect(restored).toBe(1);
    expect(fake.visibility.get("observation-station")).toBe("visible");
    expect(fake.visibility.get("observation-user-location")).toBe("none");
    expect(fake.writes).toHaveLength(3);
    layer.dispose();
    expect(fake.visibility.has(HYP_STATION_ICON_LAYER_ID)).toBe(false);
  });
});
