import { describe, expect, it } from "vitest";
import { frameAfterRefresh } from "./hazards-data";
import { placeRadarLayer, RADAR_ID, type RadarMap } from "./hazards-radar";

function fakeMap() {
  const log: string[] = [];
  const sources = new Map<string, Record<string, unknown>>();
  const layers = new Map<string, Record<string, unknown>>();
  const map: RadarMap = {
    getLayer: (id) => layers.get(id),
    getSource: (id) => sources.get(id),
    removeLayer: (id) => (log.push(`remove layer ${id}`), layers.delete(id)),
    removeSource: (id) => (log.push(`remove source ${id}`), sources.delete(id)),
    addSource: (id, source) => (log.push(`add source ${(source.tiles as string[])[0]}`), sources.set(id, source)),
    addLayer: (layer, before) => (log.push(`add layer ${JSON.stringify((layer as { paint: unknown }).paint)} before ${before}`), layers.set(layer.id as string, layer)),
    getStyle: () => ({ layers: [{ id: "land", type: "fill" }, { id: "place-labels", type: "symbol" }] }),
  };
  return { map, log };
}

const manifest = {
  host: "https://tiles.example",
  generated: 1,
  frames: [10, 20, 30].map((time) => ({ time, path: `/radar/${time}` })),
};

describe("the radar layer", () => {
  it("replaces the layer for a new opacity and keeps the selected frame", () => {
    const { map, log } = fakeMap();
    const look = { radarOpacity: 0.82, smoothRadar: true, showSnowColors: true };
    placeRadarLayer(map, manifest, 1, look);
    log.length = 0;
    placeRadarLayer(map, manifest, 1, { ...look, radarOpacity: 0.6 });
    expect(log).toEqual([
      `remove layer ${RADAR_ID}`,
      `remove source ${RADAR_ID}`,
      "add source https://tiles.example/radar/20/512/{z}/{x}/{y}/2/1_1.png",
      'add layer {"raster-opacity":0.6,"raster-fade-duration":120,"raster-resampling":"linear"} before place-labels',
    ]);
    // A refresh while the user looks at that older frame keeps it too.
    expect(frameAfterRefresh([...manifest.frames, { time: 40, path: "/radar/40" }], manifest.frames[1]!, true)).toBe(1);
  });

  it("draws nothing without a manifest", () => {
    const { map, log } = fakeMap();
    placeRadarLayer(map, null, 0, { radarOpacity: 1, smoothRadar: false, showSnowColors: false });
    expect(log).toEqual([]);
  });
});
