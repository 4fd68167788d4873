import { describe, expect, it } from "vitest";
import { waveRadii } from "../../seismic/eew-intensity-estimate";
import { createEewWaveLayers, waveLayerIds, type WaveEvent, type WaveMap } from "./eew-wave-layers";
import { drawCross } from "./wave-images";
import { surfaceArrivalLabel, surfaceMarkerOptions } from "./surface-arrival-marker";

const ORIGIN_MS = Date.parse("2026-12-15T00:00:00Z");

function fakeMap(projection = "mercator") {
  const layers = new Map<string, { layer: Record<string, unknown>; before?: string; visibility?: unknown }>();
  const order: string[] = [];
  const data = new Map<string, unknown>();
  const states = new Map<string, Record<string, unknown>>();
  const images = new Set<string>();
  // Every change asked of the map: each one makes a real map draw a frame.
  const writes = { count: 0 };
  const map: WaveMap = {
    getLayer: (id) => layers.get(id),
    addLayer(layer, before) {
      layers.set(layer.id as string, { layer, before });
      const at = before ? order.indexOf(before) : -1;
      if (at >= 0) order.splice(at, 0, layer.id as string);
      else order.push(layer.id as string);
    },
    removeLayer: (id) => layers.delete(id),
    getSource: (id) => (data.has(id) ? { setData: (value) => (writes.count++, data.set(id, value)) } : undefined),
    addSource: (id, source) => data.set(id, source.data),
    removeSource: (id) => data.delete(id),
    isSourceLoaded: () => true,
    hasImage: (id) => images.has(id),
    addImage: (id) => images.add(id),
    removeImage: (id) => images.delete(id),
    setLayoutProperty: (id, name, value) => {
      writes.count++;
      const entry = layers.get(id);
      if (entry && name === "visibility") entry.visibility = value;
    },
    setFeatureState: ({ id }, state) => states.set(id, { ...states.get(id), ...state }),
    getProjection: () => ({ name: projection }),
  };
  return { map, layers, order, data, states, writes };
}

const quake: WaveEvent = { id: "cn", latitude: 35, longitude: 105, depthKm: 10, magnitude: 7, originAt: "2026-12-15T00:00:00Z", lifecycleManaged: true };

function setup(options: { projection?: string; reduced?: boolean; seconds?: number } = {}) {
  let now = ORIGIN_MS + (options.seconds ?? 20) * 1000;
  let blink = 0;
  const frames: (() => void)[] = [];
  const fake = fakeMap(options.projection);
  const controller = createEewWaveLayers(fake.map, "/icon.png", () => ({ setLngLat: () => undefined, remove: () => undefined }), {
    clock: () => now,
    blinkClock: () => blink,
    requestFrame: (callback) => frames.push(callback),
    cancelFrame: () => undefined,
    prefersReducedMotion: () => options.reduced ?? false,
    loadIcon: () => Promise.reject(new Error("offline")),
  });
  const step = (ms: number) => {
    now += ms;
    blink += ms;
    frames.splice(0).forEach((frame) => frame());
  };
  return { ...fake, controller, step, ids: waveLayerIds() };
}

describe("EEW wave layers", () => {
  it("puts the native layers below the first station layer", () => {
    const fake = fakeMap();
    fake.map.addLayer({ id: "observation-station" });
    createEewWaveLayers(fake.map, "/icon.png", () => ({ setLngLat: () => undefined, remove: () => undefined }), { requestFrame: () => 0, cancelFrame: () => undefined, loadIcon: () => new Promise(() => undefined) });
    expect(fake.layers.get("earthquake-eew-s-wave")!.before).toBe("observation-station");
    expect(fake.layers.get("earthquake-eew-geodesic-s-wave")!.before).toBeUndefined();
  });

  it("leaves the cat-ear source alone while the ears are off and the fronts grow", () => {
    const { controller, step, map, ids } = setup({ projection: "globe" });
    const written: string[] = [];
    const getSource = map.getSource;
    map.getSource = (id) => {
      const source = getSource(id);
      return source && { setData: (value: unknown) => (written.push(id), source.setData(value as never)) };
    };
    controller.setEvents([quake]);
    for (let frame = 0; frame < 20; frame += 1) step(200);
    expect(written.filter((id) => id === ids.geodesicSource).length).toBeGreaterThan(5);
    expect(written.filter((id) => id === ids.earsSource)).toEqual([]);
  });

  it("turns the native circles geodesic when the S front reaches 1,000 km on a flat map", () => {
    const { controller, step } = setup({ seconds: 200 });
    controller.setEvents([quake]);
    expect(controller.mode()).toBe("native");
    let guard = 0;
    while (waveRadii(quake, ORIGIN_MS + (200 + guard) * 1000).sRadiusKm < 1000 && guard < 400) guard += 1;
    step((guard - 1) * 1000);
    expect(controller.mode()).toBe("native");
    step(1000);
    expect(controller.mode()).toBe("geodesic");
  });

  it("draws geodesic fronts on the globe from the start", () => {
    const { controller, data, ids, layers } = setup({ projection: "globe" });
    controller.setEvents([quake]);
    expect(controller.mode()).toBe("geodesic");
    const kinds = (data.get(ids.geodesicSource) as { features: { properties: { kind: string } }[] }).features.map((f) => f.properties.kind);
    expect(kinds).toContain("s");
    expect(kinds).toContain("p");
    expect(layers.get(ids.sWave)!.visibility).toBe("none");
    expect(layers.get(ids.geoS)!.visibility).toBe("visible");
  });

  it("blinks the epicentre every 500 ms, and not at all with reduced motion", () => {
    for (const reduced of [false, true]) {
      const { controller, step, states } = setup({ reduced });
      controller.setEvents([quake]);
      const seen = new Set<unknown>();
      for (let i = 0; i < 6; i += 1) {
        step(reduced ? 1000 : 250);
        seen.add(states.get("cn:epicenter")!.blinkOpacity);
      }
      expect([...seen].sort()).toEqual(reduced ? [1] : [0, 1]);
    }
  });

  it("gives two events badges 1 and 2 unless the view numbers them", () => {
    const { controller, data, ids } = setup();
    controller.setEvents([quake, { ...quake, id: "b", longitude: 110 }]);
    const numbers = () => (data.get(ids.nativeSource) as { features: { properties: Record<string, unknown> }[] }).features.filter((f) => f.properties.kind === "epicenter").map((f) => f.properties.cardNumber);
    expect(numbers()).toEqual(["1", "2"]);
    controller.setEvents([{ ...quake, id: "b", longitude: 110, cardNumber: 2 }]);
    expect(numbers()).toEqual(["2"]);
  });

  it("clears everything when no event is active", () => {
    const { controller, data, ids, layers } = setup();
    controller.setEvents([quake]);
    controller.setEvents([{ ...quake, originAt: "2026-12-14T00:00:00Z", lifecycleManaged: false }]);
    expect(controller.mode()).toBe("none");
    expect((data.get(ids.nativeSource) as { features: unknown[] }).features).toEqual([]);
    expect(layers.get(ids.epicenterGlow)!.visibility).toBe("none");
  });

  it("leaves a clear map alone when the list stays empty, and draws the next event", () => {
    const { controller, ids, layers, writes } = setup();
    const before = writes.count;
    for (let update = 0; update < 5; update += 1) controller.setEvents([]);
    expect(writes.count).toBe(before);
    controller.setEvents([quake]);
    expect(layers.get(ids.epicenterGlow)!.visibility).toBe("visible");
    controller.setEvents([]);
    expect(layers.get(ids.epicenterGlow)!.visibility).toBe("none");
  });

  it("draws a red-and-white cross for a failed icon", () => {
    const strokes: [string, number, number[][]][] = [];
    let path: number[][] = [];
    const context = {
      lineCap: "", strokeStyle: "", lineWidth: 0,
      beginPath: () => (path = []),
      moveTo: (x: number, y: number) => path.push([x, y]),
      lineTo: (x: number, y: number) => path.push([x, y]),
      stroke() { strokes.push([context.strokeStyle, context.lineWidth, path]); },
    };
    drawCross(context as unknown as CanvasRenderingContext2D);
    expect(strokes).toEqual([
      ["#FFFFFF", 13, [[18, 18], [46, 46], [46, 18], [18, 46]]],
      ["#E52D20", 7, [[18, 18], [46, 46], [46, 18], [18, 46]]],
    ]);
    expect(context.lineCap).toBe("round");
  });

  it("labels the surface-arrival marker with each pending phase", () => {
    const progress = { elapsedSeconds: 1, p: { arrivalSeconds: 2, progress: 0.5, arrived: false }, s: { arrivalSeconds: 4, progress: 0.25, arrived: false } };
    expect(surfaceArrivalLabel(progress)).toBe("P 波抵达地表 50%，S 波抵达地表 25%");
    expect(surfaceArrivalLabel({ ...progress, p: { arrivalSeconds: 2, progress: 1, arrived: true } })).toBe("S 波抵达地表 25%");
    expect(surfaceMarkerOptions("srev")).toMatchObject({ anchor: "center", offset: [0, 0] });
    expect(surfaceMarkerOptions("standard")).toMatchObject({ anchor: "left", offset: [24, 0] });
  });
});
