// The early-warning drawing shared by every map that shows warnings: P and S
// fronts (native circles animated through feature state while they are small
// on a flat map, geodesic rings otherwise), the blinking epicentre with its
// card number, the ears on the P front and the surface-arrival markers.
//
// The controller's state is one record (wave-drawing.ts, with the drawing
// and the frame loop); the layers and images are added by wave-layer-setup.ts
// and wave-images.ts.
import { isEventActive } from "../../seismic/eew-intensity-estimate";
import type { SurfaceMarkerFactory } from "./surface-arrival-marker";
import { addEpicentreIcon } from "./wave-images";
import { addWaveLayers } from "./wave-layer-setup";
import { waveLayerIds, type WaveLayerController, type WaveLayerOptions, type WaveMap } from "./wave-layer-types";
import { clearAll, clearMarkers, start, stopLoop, type WaveLayers } from "./wave-drawing";

export { waveLayerIds } from "./wave-layer-types";
export type { WaveAppearance, WaveEvent, WaveLayerController, WaveLayerOptions, WaveMap } from "./wave-layer-types";

function reducedMotionQuery(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function createWaveLayers(map: WaveMap, createSurfaceMarker: SurfaceMarkerFactory, options: WaveLayerOptions): WaveLayers {
  const ids = waveLayerIds(options.namespace);
  const appearance = options.appearance ?? "standard";
  return {
    map,
    ids,
    appearance,
    srev: appearance === "srev",
    allLayers: [],
    createSurfaceMarker,
    clock: options.clock ?? (() => Date.now()),
    blinkClock: options.blinkClock ?? (() => performance.now()),
    requestFrame: options.requestFrame ?? ((cb) => requestAnimationFrame(cb)),
    cancelFrame: options.cancelFrame ?? ((handle) => cancelAnimationFrame(handle)),
    reducedMotion: options.prefersReducedMotion ?? reducedMotionQuery,
    events: [],
    paused: false,
    disposed: false,
    frame: null,
    lastFrameAt: -Infinity,
    lastGeodesicAt: -Infinity,
    geodesicKey: "",
    nativeKey: "",
    mode: "none",
    surfaceStyle: "standard",
    catEars: false,
    markers: new Map(),
    emptySources: new Set([ids.nativeSource, ids.geodesicSource, ids.earsSource]),
    cleared: false,
  };
}

function dispose(layers: WaveLayers): void {
  if (layers.disposed) return;
  const { map, ids } = layers;
  stopLoop(layers);
  clearAll(layers);
  layers.disposed = true;
  for (const id of [...layers.allLayers].reverse()) if (map.getLayer(id)) map.removeLayer(id);
  for (const id of [ids.nativeSource, ids.geodesicSource, ids.earsSource]) if (map.getSource(id)) map.removeSource(id);
}

export function createEewWaveLayers(
  map: WaveMap,
  epicentreIconUrl: string,
  createSurfaceMarker: SurfaceMarkerFactory,
  options: WaveLayerOptions = {},
): WaveLayerController {
  const layers = createWaveLayers(map, createSurfaceMarker, options);
  // Images: the icon (or the cross) once; badges once per number, as drawn.
  if (!layers.srev) addEpicentreIcon(map, layers.ids, epicentreIconUrl, options.loadIcon, () => layers.disposed);
  layers.allLayers = addWaveLayers(map, layers.ids, layers.appearance);
  clearAll(layers);

  return {
    setEvents(next) {
      if (layers.disposed) return;
      const now = layers.clock();
      layers.events = next.filter((event) => isEventActive(event, now));
      if (layers.events.length === 0) {
        clearAll(layers);
        stopLoop(layers);
        return;
      }
      start(layers);
    },
    setEvent(event) {
      this.setEvents(event ? [event] : []);
    },
    setPaused(value) {
      layers.paused = value;
      if (value) stopLoop(layers);
      else {
        layers.geodesicKey = layers.nativeKey = "";
        start(layers);
      }
    },
    setSurfaceArrivalStyle(style) {
      if (style === layers.surfaceStyle) return;
      layers.surfaceStyle = style;
      clearMarkers(layers);
      if (!layers.paused) start(layers);
    },
    setCatPWaveEnabled(enabled) {
      layers.catEars = enabled;
      layers.geodesicKey = "";
      if (!layers.paused) start(layers);
    },
    mode: () => layers.mode,
    dispose: () => dispose(layers),
  };
}
