import { describe, expect, it } from "vitest";
import { packAreaFile } from "../intensity-areas/packed-areas";
import { IntensityAreaSet } from "../intensity-areas/area-set";
import { regionalAreaAt } from "../../seismic/estimate/site-factors";
import { waveLayerIds, type WaveEvent } from "./eew-wave-layers";
import { createObservationEewOverlays, type ObservationOverlayMap } from "./observation-eew-overlays";

const ORIGIN_MS = Date.parse("2026-12-15T00:00:00Z");
const quake: WaveEvent = { id: "jp", latitude: 38.1, longitude: 142.4, depthKm: 40, magnitude: 7.1, originAt: "2026-12-15T00:00:00Z", lifecycleManaged: true };

function square(id: string, west: number, south: number) {
  const ring = [[west, south], [west + 1, south], [west + 1, south + 1], [west, south + 1], [west, south]];
  return { type: "Feature", id, properties: { code: id.slice(3), name: id, country: "JP", center: [west + 0.5, south + 0.5] }, geometry: { type: "Polygon", coordinates: [ring] } };
}

function fakeMap() {
  const layers = new Set<string>();
  const sources = new Map<string, unknown>();
  const eased: Record<string, unknown>[] = [];
  const renders = new Set<(event: Record<string, unknown>) => void>();
  const map: ObservationOverlayMap = {
    getLayer: (id) => (layers.has(id) ? { id } : undefined),
    addLayer: (layer) => layers.add(layer.id as string),
    removeLayer: (id) => layers.delete(id),
    getSource: (id) => (sources.has(id) ? { setData: (value: unknown) => sources.set(id, value) } : undefined),
    addSource: (id, source) => sources.set(id, source.data),
    removeSource: (id) => sources.delete(id),
    isSourceLoaded: () => true,
    hasImage: () => false,
    addImage: () => undefined,
    removeImage: () => undefined,
    setLayoutProperty: () => undefined,
    setFeatureState: () => undefined,
    getProjection: () => ({ name: "mercator" }),
    getStyle: () => ({ layers: [{ id: "observation-station", type: "circle", source: "observations" }] }),
    getCenter: () => ({ lng: 139, lat: 35 }),
    getZoom: () => 4,
    getBearing: () => 0,
    getPitch: () => 0,
    isMoving: () => false,
    stop: () => undefined,
    easeTo: (options) => eased.push(options),
    cameraForBounds: () => ({ center: [142.4, 38.1], zoom: 6.5 }),
    getCanvas: () => ({ clientWidth: 960, clientHeight: 600 }),
    on: (type: string, listener: (event: Record<string, unknown>) => void) => (type === "render" ? renders.add(listener) : undefined),
    off: (_type: string, listener: (event: Record<string, unknown>) => void) => renders.delete(listener),
  } as ObservationOverlayMap;
  return { map, layers, sources, eased, render: () => [...renders].forEach((listener) => listener({})) };
}

function setup(follow: boolean, current: WaveEvent[] = []) {
  const fake = fakeMap();
  let areaLoads = 0;
  let home = { center: [104, 35] as [number, number], zoom: 2.55, bearing: 0, pitch: 0 };
  let now = ORIGIN_MS + 20_000;
  let events: WaveEvent[] = current;
  const ticks: (() => void)[] = [];
  const areas = new IntensityAreaSet({ japan: packAreaFile({ type: "FeatureCollection", features: [square("JP-222", 140, 38)] }) });
  const overlays = createObservationEewOverlays(fake.map, {
    events: () => events,
    officialForecast: () => null,
    clock: () => now,
    intensityScale: () => "jma",
    areaRadiusKm: () => 1000,
    followEnabled: () => follow,
    homeCamera: () => home,
    focusPadding: { top: 100, right: 80, bottom: 100, left: 48 },
    surfaceArrivalStyle: () => "standard",
    catPWaveEnabled: () => false,
    epicenterIconUrl: "/icon.png",
    surfaceMarkers: () => ({ setLngLat: () => undefined, remove: () => undefined }),
    waveOptions: { requestFrame: () => 0, cancelFrame: () => undefined, loadIcon: () => Promise.reject(new Error("offline")), prefersReducedMotion: () => false },
    areaLoader: () => ((areaLoads += 1), { areas: Promise.resolve(areas), release: () => undefined }),
    setInterval: (callback) => ticks.push(callback),
    clearInterval: () => undefined,
  });
  return { ...fake, overlays, setHome: (next: typeof home) => (home = next), later: (ms: number) => (now += ms), setEvents: (next: WaveEvent[]) => ((events = next), overlays.refresh()), tick: () => ticks.forEach((t) => t()), areaLoads: () => areaLoads };
}

describe("warning overlays of the observation map", () => {
  it("draws the current warning's fronts, registers the areas and takes everything away on dispose", async () => {
    const page = setup(true);
    await Promise.resolve();
    await Promise.resolve();
    const ids = waveLayerIds();
    expect(page.layers.has(ids.sWave)).toBe(true);
    expect(page.layers.has("regional-intensity-fill")).toBe(true);
    expect(regionalAreaAt({ longitude: 140.5, latitude: 38.5 })?.japan).toBe(true);
    page.setEvents([quake]);
    expect(page.overlays.areas.getCameraContext()).toBeTruthy();
    page.overlays.dispose();
    expect([...page.layers]).toEqual([]);
    expect(regionalAreaAt({ longitude: 140.5, latitude: 38.5 })).toBeNull();
  });

  it("loads the areas after the first frame of a warning current at start, then fills them", async () => {
    const page = setup(true, [quake]);
    await Promise.resolve();
    expect(page.layers.has(waveLayerIds().sWave)).toBe(true);
    expect(page.areaLoads()).toBe(0);
    page.render();
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(page.areaLoads()).toBe(1);
    expect(page.layers.has("regional-intensity-fill")).toBe(true);
    page.overlays.dispose();
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("moves the camera to a new warning only when following is on (%s)", (follow, moves) => {
    const page = setup(follow);
    page.setEvents([quake]);
    page.tick();
    expect(page.eased.length).toBe(moves);
  });

  it("glides home to the view stored when the warning ends", () => {
    const page = setup(true);
    page.setEvents([quake]);
    page.setHome({ center: [121.5, 25], zoom: 5, bearing: 30, pitch: 40 });
    page.setEvents([]);
    page.later(1_000);
    page.tick();
    expect(page.eased.at(-1)).toMatchObject({ center: [121.5, 25], zoom: 5, bearing: 30, pitch: 40 });
  });

  it("keeps a round's station reactions in view, and none while paused", () => {
    const reaction = { samples: [{ id: "s1", longitude: 140, latitude: 36, intensity: 2, reactionIntensity: 2, reactionOnsetAt: ORIGIN_MS + 19_000 }] };
    const paused = setup(true);
    paused.overlays.setPaused(true);
    paused.overlays.updateReactions([reaction]);
    expect(paused.eased.length).toBe(0);
    const page = setup(true);
    page.overlays.updateReactions([reaction]);
    expect(page.eased.length).toBe(1);
  });
});
