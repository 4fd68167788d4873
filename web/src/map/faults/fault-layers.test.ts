import { describe, expect, it } from "vitest";
import type { FeatureCollection } from "geojson";
import { createFaultLayers, FAULT_LAYER_IDS, faultInsertionPoint, type FaultMap } from "./fault-layers";

// A map with a style's layer list, sources and "style.load" listeners.
function fakeMap(layers: { id: string; type: string; source?: string }[]) {
  const sources = new Map<string, { data: unknown; setData(data: unknown): void }>();
  const listeners = new Set<() => void>();
  const map: FaultMap = {
    getStyle: () => ({ layers }),
    getLayer: (id) => layers.find((layer) => layer.id === id),
    getSource: (id) => sources.get(id) as never,
    addSource: (id, source) => {
      const entry = { data: source.data, setData: (data: unknown) => (entry.data = data) };
      sources.set(id, entry);
    },
    addLayer: (layer, before) => {
      const index = before === undefined ? layers.length : layers.findIndex((entry) => entry.id === before);
      layers.splice(index, 0, { id: layer.id as string, type: layer.type as string, source: layer.source as string });
    },
    removeLayer: (id) => layers.splice(layers.findIndex((layer) => layer.id === id), 1),
    removeSource: (id) => sources.delete(id),
    on: (_type, listener) => listeners.add(listener),
    off: (_type, listener) => listeners.delete(listener),
  };
  return { map, layers, sources, reload: () => listeners.forEach((listener) => listener()), listeners };
}

const GEM: FeatureCollection = { type: "FeatureCollection", features: [{ type: "Feature", properties: { catalog_id: 1 }, geometry: { type: "LineString", coordinates: [[0, 0], [1, 1]] } }] };
const style = () => [
  { id: "land", type: "fill" },
  { id: "road-label", type: "symbol" },
  { id: "observation-station", type: "circle", source: "observations" },
];

describe("the fault-line layers", () => {
  it.each([
    ["the first symbol layer", [{ id: "land", type: "fill" }, { id: "road-label", type: "symbol" }, { id: "x", type: "circle", source: "observations" }], "road-label"],
    ["the first station layer", [{ id: "land", type: "fill" }, { id: "x", type: "circle", source: "observations" }, { id: "road-label", type: "symbol" }], "x"],
    ["the compliance boundary", [{ id: "map-compliance-boundary", type: "line" }, { id: "road-label", type: "symbol" }], "map-compliance-boundary"],
    ["nothing on a bare style", [{ id: "land", type: "fill" }], undefined],
  ])("go below %s", (_name, layers, expected) => {
    expect(faultInsertionPoint(layers)).toBe(expected);
  });

  it("adds both layers below the labels when on, fills the GEM lines once read, and follows the switch and style reloads", async () => {
    const fake = fakeMap(style());
    let enabled = true;
    let reads = 0;
    const faults = createFaultLayers(fake.map, {
      enabled: () => enabled,
      load: async () => {
        reads += 1;
        return GEM;
      },
    });
    expect(fake.layers.map((layer) => layer.id)).toEqual(["land", ...FAULT_LAYER_IDS, "road-label", "observation-station"]);
    await expect.poll(() => fake.sources.get("fault-zones-global")?.data).toBe(GEM);
    expect((fake.sources.get("fault-zones")?.data as FeatureCollection).features).toEqual([]);

    // A style reload drops everything the view added; the layers come back with the lines already read.
    fake.layers.splice(0, fake.layers.length, ...style());
    fake.sources.clear();
    fake.reload();
    expect(fake.layers.map((layer) => layer.id)).toEqual(["land", ...FAULT_LAYER_IDS, "road-label", "observation-station"]);
    expect(fake.sources.get("fault-zones-global")?.data).toBe(GEM);
    expect(reads).toBe(1);

    enabled = false;
    faults.refresh();
    expect([fake.layers.map((layer) => layer.id), [...fake.sources.keys()]]).toEqual([["land", "road-label", "observation-station"], []]);
    faults.dispose();
    expect(fake.listeners.size).toBe(0);
  });

  it("adds nothing while off", () => {
    const fake = fakeMap(style());
    createFaultLayers(fake.map, { enabled: () => false, load: async () => GEM });
    expect(fake.layers.map((layer) => layer.id)).toEqual(["land", "road-label", "observation-station"]);
  });
});
