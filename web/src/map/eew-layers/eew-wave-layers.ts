// The early-warning drawing shared by every map that shows warnings: P and S
// fronts (native circles animated through feature state while they are small
// on a flat map, geodesic rings otherwise), the blinking epicentre with its
// card number, the ears on the P front and the surface-arrival markers.
import type { FeatureCollection } from "geojson";
import {
  isEventActive,
  surfaceArrivalProgress,
  waveRadii,
  type EstimateEvent,
} from "../../seismic/eew-intensity-estimate";
import { metricColor } from "../../seismic/intensity-colors";
import { catEarRings, discPolygons, frontLines, radiusAtZoomZero } from "./wave-geometry";
import { createSurfaceArrivalMarker, type SurfaceArrivalStyle, type SurfaceMarker, type SurfaceMarkerFactory } from "./surface-arrival-marker";

export type WaveAppearance = "standard" | "srev" | "subdued";

export interface WaveEvent extends EstimateEvent {
  cardNumber?: number | null;
  waveColors?: { p: string; s: string; epicenter?: string } | null;
}

// What the controller needs of the map (a subset of the map library's map).
export interface WaveMap {
  getLayer(id: string): unknown;
  addLayer(layer: Record<string, unknown>, beforeId?: string): unknown;
  removeLayer(id: string): unknown;
  getSource(id: string): { setData(data: FeatureCollection): unknown } | undefined;
  addSource(id: string, source: Record<string, unknown>): unknown;
  removeSource(id: string): unknown;
  isSourceLoaded(id: string): boolean;
  hasImage(id: string): boolean;
  addImage(id: string, image: ImageData | HTMLCanvasElement | { width: number; height: number; data: Uint8ClampedArray }, options?: Record<string, unknown>): unknown;
  removeImage(id: string): unknown;
  setLayoutProperty(layer: string, name: string, value: unknown): unknown;
  setFeatureState(feature: { source: string; id: string }, state: Record<string, unknown>): unknown;
  getProjection?(): { name: string } | undefined;
}

export interface WaveLayerOptions {
  namespace?: string;
  clock?: () => number;
  blinkClock?: () => number;
  appearance?: WaveAppearance;
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
  prefersReducedMotion?: () => boolean;
  // Draws the epicentre image into a 64 × 64 canvas; rejects when it cannot load.
  loadIcon?: (url: string) => Promise<CanvasImageSource>;
}

export interface WaveLayerController {
  setEvents(events: WaveEvent[]): void;
  setEvent(event: WaveEvent | null): void;
  setPaused(paused: boolean): void;
  setSurfaceArrivalStyle(style: SurfaceArrivalStyle): void;
  setCatPWaveEnabled(enabled: boolean): void;
  // Which fronts are drawn now (for tests and diagnostics).
  mode(): "native" | "geodesic" | "none";
  dispose(): void;
}

const STATION_LAYERS = [
  "observation-station",
  "observation-snet-station",
  "observation-kma-pews-station",
  "observation-wolfx-seis-station",
  "observation-own-station-independent",
  "observation-user-location",
  "quorvel-automatic-earthquake-stations",
  "quorvel-hyp-earthquake-stations",
  "developer-china-station-points",
];
const HALO_LAYER = "observation-earthquake-halo";
const GEODESIC_FROM_KM = 1000;
const BLINK_MS = 500;
const GEODESIC_INTERVAL_MS = 1000 / 15;

export function waveLayerIds(namespace = "") {
  const p = (id: string) => (namespace ? `${namespace}-${id}` : id);
  return {
    nativeSource: p("earthquake-eew-native"),
    geodesicSource: p("earthquake-eew-geodesic"),
    earsSource: p("earthquake-eew-cat-ears"),
    icon: p("earthquake-eew-epicenter-icon"),
    badge: p("earthquake-eew-epicenter-number-badge"),
    sGlow: p("earthquake-eew-s-glow"),
    sWave: p("earthquake-eew-s-wave"),
    pWave: p("earthquake-eew-p-wave"),
    epicenterGlow: p("earthquake-eew-epicenter-glow"),
    epicenter: p("earthquake-eew-epicenter"),
    epicenterNumber: p("earthquake-eew-epicenter-number"),
    geoFill: p("earthquake-eew-geodesic-s-fill"),
    geoGlow: p("earthquake-eew-geodesic-s-glow"),
    geoS: p("earthquake-eew-geodesic-s-wave"),
    geoP: p("earthquake-eew-geodesic-p-wave"),
    earsGlow: p("earthquake-eew-cat-ears-glow"),
    ears: p("earthquake-eew-cat-ears"),
  };
}

export function sColorOf(event: WaveEvent): string {
  return event.waveColors?.s ?? metricColor("magnitude", event.magnitude, "#F63C1A");
}

// ---------------------------------------------------------------- images

const CROSS_SIZE = 64;

// The epicentre cross drawn when the icon cannot be loaded.
export function drawCross(context: CanvasRenderingContext2D): void {
  context.lineCap = "round";
  for (const [color, width] of [["#FFFFFF", 13], ["#E52D20", 7]] as const) {
    context.strokeStyle = color;
    context.lineWidth = width;
    context.beginPath();
    context.moveTo(18, 18);
    context.lineTo(46, 46);
    context.moveTo(46, 18);
    context.lineTo(18, 46);
    context.stroke();
  }
}

function canvas(width: number, height: number): HTMLCanvasElement {
  const element = document.createElement("canvas");
  element.width = width;
  element.height = height;
  return element;
}

function imageData(element: HTMLCanvasElement): ImageData | null {
  return element.getContext("2d")?.getImageData(0, 0, element.width, element.height) ?? null;
}

// The card number badge at pixel ratio 2.
export function drawBadge(text: string): ImageData | null {
  const measure = canvas(1, 1).getContext("2d");
  if (!measure) return null;
  measure.font = "bold 14px sans-serif";
  const width = Math.max(24, Math.ceil(measure.measureText(text).width) + 10);
  const height = 20;
  const element = canvas(width * 2, height * 2);
  const context = element.getContext("2d");
  if (!context) return null;
  context.scale(2, 2);
  context.beginPath();
  context.roundRect(0.5, 0.5, width - 1, height - 1, 3);
  context.fillStyle = "rgba(23, 30, 40, 0.9)";
  context.fill();
  context.lineWidth = 1;
  context.strokeStyle = "rgba(255, 255, 255, 0.6)";
  context.stroke();
  context.font = "bold 14px sans-serif";
  context.fillStyle = "#FFFFFF";
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.fillText(text, width / 2, height / 2 + 0.5);
  return imageData(element);
}

function defaultLoadIcon(url: string): Promise<CanvasImageSource> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("icon"));
    image.src = url;
  });
}

// ---------------------------------------------------------------- controller

const emptyCollection = (): FeatureCollection => ({ type: "FeatureCollection", features: [] });

function reducedMotionQuery(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function createEewWaveLayers(
  map: WaveMap,
  epicentreIconUrl: string,
  createSurfaceMarker: SurfaceMarkerFactory,
  options: WaveLayerOptions = {},
): WaveLayerController {
  const ids = waveLayerIds(options.namespace);
  const clock = options.clock ?? (() => Date.now());
  const blinkClock = options.blinkClock ?? (() => performance.now());
  const appearance = options.appearance ?? "standard";
  const requestFrame = options.requestFrame ?? ((cb) => requestAnimationFrame(cb));
  const cancelFrame = options.cancelFrame ?? ((handle) => cancelAnimationFrame(handle));
  const reducedMotion = options.prefersReducedMotion ?? reducedMotionQuery;
  let events: WaveEvent[] = [];
  let paused = false;
  let disposed = false;
  let frame: number | null = null;
  let lastFrameAt = -Infinity;
  let lastGeodesicAt = -Infinity;
  let geodesicKey = "";
  let nativeKey = "";
  let mode: "native" | "geodesic" | "none" = "none";
  let surfaceStyle: SurfaceArrivalStyle = "standard";
  let catEars = false;
  const markers = new Map<string, SurfaceMarker>();

  const before = (candidates: string[]) => candidates.find((id) => map.getLayer(id));
  const nativeBefore = before([HALO_LAYER]) ?? before(STATION_LAYERS);
  const topBefore = before([HALO_LAYER]);

  // Images: the icon (or the cross) once; badges once per number.
  if (appearance !== "srev" && !map.hasImage(ids.icon)) {
    const element = canvas(CROSS_SIZE, CROSS_SIZE);
    const context = element.getContext("2d");
    const place = (data: ImageData | null) => {
      if (disposed || !data) return;
      if (map.hasImage(ids.icon)) map.removeImage(ids.icon);
      map.addImage(ids.icon, data, { pixelRatio: 1 });
    };
    (options.loadIcon ?? defaultLoadIcon)(epicentreIconUrl)
      .then((image) => {
        context?.drawImage(image, 0, 0, CROSS_SIZE, CROSS_SIZE);
        place(imageData(element));
      })
      .catch(() => {
        if (context) drawCross(context);
        place(imageData(element));
      });
  }
  const badgeId = (number: string) => `${ids.badge}-${number}`;
  const ensureBadge = (number: string) => {
    const id = badgeId(number);
    if (map.hasImage(id)) return;
    const data = drawBadge(number);
    if (data) map.addImage(id, data, { pixelRatio: 2 });
  };

  const radiusExpression = ["interpolate", ["exponential", 2], ["zoom"],
    0, ["coalesce", ["feature-state", "radiusAtZoomZero"], ["get", "radiusAtZoomZero"]],
    24, ["*", 2 ** 24, ["coalesce", ["feature-state", "radiusAtZoomZero"], ["get", "radiusAtZoomZero"]]]];
  const blink = ["coalesce", ["feature-state", "blinkOpacity"], ["get", "blinkOpacity"], 1];
  const circle = (id: string, kind: string, paint: Record<string, unknown>) =>
    map.addLayer({
      id, type: "circle", source: ids.nativeSource, filter: ["==", ["get", "kind"], kind],
      paint: { "circle-pitch-scale": "map", "circle-pitch-alignment": "map", "circle-radius": radiusExpression, ...paint },
    }, nativeBefore);

  map.addSource(ids.nativeSource, { type: "geojson", data: emptyCollection(), promoteId: "featureId" });
  map.addSource(ids.geodesicSource, { type: "geojson", data: emptyCollection() });
  map.addSource(ids.earsSource, { type: "geojson", data: emptyCollection() });
  // The four circle layers take their radius, colours and opacity per feature,
  // even where the value is the same for every feature, so that they share one
  // shader program: a software renderer builds each program's pipeline on its
  // first draw (about 100 ms on a loaded machine), and three programs held the
  // first fronts back by three such draws.
  const perFeature = (value: unknown) => ["case", ["has", "kind"], value, value];
  const clear = perFeature("rgba(0,0,0,0)");
  circle(ids.sGlow, "s", { "circle-color": clear, "circle-opacity": perFeature(1), "circle-stroke-color": ["get", "color"], "circle-stroke-width": 8, "circle-stroke-opacity": 0.22, "circle-blur": 0.12 });
  circle(ids.sWave, "s", { "circle-color": ["get", "color"], "circle-opacity": perFeature(0.13), "circle-stroke-color": ["get", "color"], "circle-stroke-width": 2.5, "circle-stroke-opacity": 0.96 });
  circle(ids.pWave, "p", { "circle-color": clear, "circle-opacity": perFeature(1), "circle-stroke-color": ["get", "color"], "circle-stroke-width": 1.8, "circle-stroke-opacity": 0.9 });
  const srev = appearance === "srev";
  // The glow lies on the map like the fronts and the epicentre mark.
  map.addLayer({
    id: ids.epicenterGlow, type: "circle", source: ids.nativeSource, filter: ["==", ["get", "kind"], "epicenter"],
    paint: srev
      ? { "circle-pitch-scale": "map", "circle-pitch-alignment": "map", "circle-radius": perFeature(4), "circle-color": ["get", "color"], "circle-opacity": ["*", 1, blink], "circle-opacity-transition": { duration: 0 }, "circle-stroke-color": clear }
      : { "circle-pitch-scale": "map", "circle-pitch-alignment": "map", "circle-radius": perFeature(21), "circle-color": ["get", "color"], "circle-opacity": ["*", 0.52, blink], "circle-blur": 0.72, "circle-stroke-color": clear },
  }, nativeBefore);
  if (!srev) {
    map.addLayer({
      id: ids.epicenter, type: "symbol", source: ids.nativeSource, filter: ["==", ["get", "kind"], "epicenter"],
      layout: { "icon-image": ids.icon, "icon-size": ["interpolate", ["linear"], ["zoom"], 0, 0.45, 5, 0.65, 8, 0.75], "icon-rotation-alignment": "map", "icon-pitch-alignment": "map", "icon-allow-overlap": true, "icon-ignore-placement": true },
      paint: { "icon-opacity": blink },
    }, nativeBefore);
  }
  map.addLayer({
    id: ids.epicenterNumber, type: "symbol", source: ids.nativeSource, filter: ["all", ["==", ["get", "kind"], "epicenter"], ["has", "cardNumber"]],
    layout: { "icon-image": ["concat", `${ids.badge}-`, ["get", "cardNumber"]], "icon-anchor": "left", "icon-offset": [25, -22], "icon-allow-overlap": true, "icon-ignore-placement": true },
  }, nativeBefore);
  const geoBlink = ["coalesce", ["get", "blink"], 1];
  const subdued = appearance === "subdued";
  map.addLayer({ id: ids.geoFill, type: "fill", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "s-fill"],
    paint: { "fill-color": ["get", "color"], "fill-opacity": srev ? 0 : subdued ? 0.05 : 0.13, "fill-antialias": false } }, topBefore);
  map.addLayer({ id: ids.geoGlow, type: "line", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "s"],
    paint: { "line-color": ["get", "color"], "line-width": 8, "line-opacity": appearance === "standard" ? 0.22 : 0, "line-blur": 3 } }, topBefore);
  map.addLayer({ id: ids.geoS, type: "line", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "s"],
    paint: { "line-color": ["get", "color"], "line-width": srev ? 1.5 : 2.5, "line-opacity": ["*", subdued ? 0.55 : 0.96, geoBlink], ...(subdued ? { "line-dasharray": [3, 3] } : {}) } }, topBefore);
  map.addLayer({ id: ids.geoP, type: "line", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "p"],
    paint: { "line-color": ["get", "color"], "line-width": srev ? 1.2 : 1.8, "line-opacity": ["*", subdued ? 0.55 : 0.9, geoBlink], ...(subdued ? { "line-dasharray": [3, 3] } : {}) } }, topBefore);
  map.addLayer({ id: ids.earsGlow, type: "line", source: ids.earsSource, paint: { "line-color": "#D9F3FF", "line-width": 7, "line-opacity": 0.28, "line-blur": 2.5 } }, topBefore);
  map.addLayer({ id: ids.ears, type: "line", source: ids.earsSource, paint: { "line-color": "#F4FBFF", "line-width": 2.2, "line-opacity": 0.96 } }, topBefore);

  const allLayers = [ids.sGlow, ids.sWave, ids.pWave, ids.epicenterGlow, ...(srev ? [] : [ids.epicenter]), ids.epicenterNumber, ids.geoFill, ids.geoGlow, ids.geoS, ids.geoP, ids.earsGlow, ids.ears];
  const show = (layers: string[], visible: boolean) => {
    for (const id of layers) if (map.getLayer(id)) map.setLayoutProperty(id, "visibility", visible ? "visible" : "none");
  };
  // Sources known to hold nothing: writing an empty collection again would
  // make the map reload the source's tiles for nothing (the cat ears, off,
  // would otherwise be emptied again with every front update). Non-empty
  // writes are already skipped by the callers' keys.
  const emptySources = new Set<string>([ids.nativeSource, ids.geodesicSource, ids.earsSource]);
  const setData = (source: string, data: FeatureCollection) => {
    const empty = data.features.length === 0;
    if (empty && emptySources.has(source)) return;
    if (empty) emptySources.add(source);
    else emptySources.delete(source);
    map.getSource(source)?.setData(data);
  };

  // Whether the map shows nothing of these layers. The page hands its (often
  // empty) list of events over on every update of its data: clearing again what
  // is already clear would make the map draw a new frame each time for nothing.
  let cleared = false;
  const clearAll = () => {
    if (cleared) return;
    cleared = true;
    show(allLayers, false);
    setData(ids.nativeSource, emptyCollection());
    setData(ids.geodesicSource, emptyCollection());
    setData(ids.earsSource, emptyCollection());
    nativeKey = geodesicKey = "";
    mode = "none";
    for (const marker of markers.values()) marker.remove();
    markers.clear();
  };

  const blinkValue = (): number => {
    if (reducedMotion()) return 1;
    const on = Math.floor(blinkClock() / BLINK_MS) % 2 === 0;
    return on ? 1 : srev ? 0.25 : 0;
  };

  const cardNumberOf = (event: WaveEvent, index: number): string | undefined => {
    if (typeof event.cardNumber === "number" && Number.isFinite(event.cardNumber)) return String(event.cardNumber);
    return events.length > 1 ? String(index + 1) : undefined;
  };

  const drawNative = (now: number, blinkOpacity: number) => {
    const features: FeatureCollection["features"] = [];
    const states: [string, Record<string, unknown>][] = [];
    const keyParts: string[] = [];
    events.forEach((event, index) => {
      const radii = waveRadii(event, now);
      const sColor = sColorOf(event);
      const colors = { s: sColor, p: event.waveColors?.p ?? "#FFFFFF", epicenter: event.waveColors?.epicenter ?? sColor };
      const number = cardNumberOf(event, index);
      if (number) ensureBadge(number);
      for (const kind of ["s", "p", "epicenter"] as const) {
        const featureId = `${event.id}:${kind}`;
        const radius = kind === "epicenter" ? 0 : radiusAtZoomZero(kind === "s" ? radii.sRadiusKm : radii.pRadiusKm, event.latitude);
        const properties: Record<string, unknown> = { featureId, kind, color: colors[kind], radiusAtZoomZero: radius, blinkOpacity };
        if (kind === "epicenter" && number) properties.cardNumber = number;
        features.push({ type: "Feature", id: featureId, geometry: { type: "Point", coordinates: [event.longitude, event.latitude] }, properties });
        states.push([featureId, { radiusAtZoomZero: radius, blinkOpacity }]);
      }
      keyParts.push(`${event.id}|${event.longitude}|${event.latitude}|${colors.s}|${colors.p}|${colors.epicenter}|${number ?? ""}`);
    });
    const key = keyParts.join(";");
    if (key !== nativeKey) {
      setData(ids.nativeSource, { type: "FeatureCollection", features });
      nativeKey = key;
    }
    for (const [id, state] of states) map.setFeatureState({ source: ids.nativeSource, id }, state);
  };

  const drawGeodesic = (now: number, blinkOpacity: number, force: boolean) => {
    const interval = reducedMotion() ? 1000 : GEODESIC_INTERVAL_MS;
    if (!force && now - lastGeodesicAt < interval) return;
    const geodesic = mode === "geodesic";
    const fronts = events.map((event) => ({ event, radii: waveRadii(event, now) }));
    const key = `${mode}|${catEars}|${blinkOpacity}|` + fronts.map(({ event, radii }) => `${event.id}:${radii.pRadiusKm.toFixed(3)}:${radii.sRadiusKm.toFixed(3)}:${sColorOf(event)}`).join(";");
    if (key === geodesicKey) return;
    if (geodesic && !map.isSourceLoaded(ids.geodesicSource)) return;
    lastGeodesicAt = now;
    geodesicKey = key;
    if (geodesic) {
      const features: FeatureCollection["features"] = [];
      for (const { event, radii } of fronts) {
        const sColor = sColorOf(event);
        if (radii.sAvailable && radii.sRadiusKm > 0) {
          for (const polygon of discPolygons(event.longitude, event.latitude, radii.sRadiusKm)) {
            features.push({ type: "Feature", geometry: { type: "Polygon", coordinates: [polygon] }, properties: { kind: "s-fill", color: sColor } });
          }
          features.push({ type: "Feature", geometry: { type: "MultiLineString", coordinates: frontLines(event.longitude, event.latitude, radii.sRadiusKm) }, properties: { kind: "s", color: sColor, blink: srev ? blinkOpacity : 1 } });
        }
        if (radii.pAvailable && radii.pRadiusKm > 0) {
          features.push({ type: "Feature", geometry: { type: "MultiLineString", coordinates: frontLines(event.longitude, event.latitude, radii.pRadiusKm) }, properties: { kind: "p", color: event.waveColors?.p ?? "#FFFFFF", blink: srev ? blinkOpacity : 1 } });
        }
      }
      setData(ids.geodesicSource, { type: "FeatureCollection", features });
    }
    const ears: FeatureCollection["features"] = [];
    if (catEars && appearance === "standard") {
      for (const { event, radii } of fronts) {
        for (const ring of catEarRings(event.longitude, event.latitude, radii.pRadiusKm)) {
          ears.push({ type: "Feature", geometry: { type: "LineString", coordinates: ring }, properties: {} });
        }
      }
    }
    if (map.isSourceLoaded(ids.earsSource)) setData(ids.earsSource, { type: "FeatureCollection", features: ears });
  };

  const chooseMode = (now: number): "native" | "geodesic" => {
    if (appearance !== "standard" || map.getProjection?.()?.name === "globe") return "geodesic";
    // The S front decides: the P front is always ahead of it.
    const wide = events.some((event) => waveRadii(event, now).sRadiusKm >= GEODESIC_FROM_KM);
    return wide ? "geodesic" : "native";
  };

  const updateMarkers = (now: number) => {
    const seen = new Set<string>();
    if (!(srev && surfaceStyle === "standard")) {
      for (const event of events) {
        const progress = surfaceArrivalProgress(event, now);
        const done = surfaceStyle === "srev" ? progress.s.arrived : progress.p.arrived && progress.s.arrived;
        if (done || (progress.p.arrivalSeconds === null && progress.s.arrivalSeconds === null)) continue;
        seen.add(event.id);
        let marker = markers.get(event.id);
        if (!marker) {
          marker = createSurfaceArrivalMarker(createSurfaceMarker, surfaceStyle);
          markers.set(event.id, marker);
        }
        marker.update([event.longitude, event.latitude], progress, metricColor("magnitude", event.magnitude, "#F63C1A"));
      }
    }
    for (const [id, marker] of markers) {
      if (!seen.has(id)) {
        marker.remove();
        markers.delete(id);
      }
    }
  };

  const draw = (force: boolean) => {
    const now = clock();
    events = events.filter((event) => isEventActive(event, now));
    if (events.length === 0) {
      clearAll();
      stopLoop();
      return;
    }
    cleared = false;
    const next = chooseMode(now);
    if (next !== mode) {
      show([ids.sGlow, ids.sWave, ids.pWave], next === "native");
      show([ids.epicenterGlow, ...(srev ? [] : [ids.epicenter]), ids.epicenterNumber], true);
      show([ids.geoFill, ids.geoGlow, ids.geoS, ids.geoP], next === "geodesic");
      show([ids.earsGlow, ids.ears], true);
      if (next === "native") setData(ids.geodesicSource, emptyCollection());
      mode = next;
      force = true;
    }
    const blinkOpacity = blinkValue();
    drawNative(now, blinkOpacity);
    drawGeodesic(now, blinkOpacity, force);
    updateMarkers(now);
  };

  function stopLoop() {
    if (frame !== null) cancelFrame(frame);
    frame = null;
  }

  const loop = () => {
    frame = null;
    if (paused || disposed) return;
    const t = blinkClock();
    const interval = reducedMotion() ? 1000 : 1000 / 60;
    if (t - lastFrameAt >= interval - 0.5) {
      lastFrameAt = t;
      draw(false);
      if (events.length === 0) return;
    }
    frame = requestFrame(loop);
  };

  const start = () => {
    if (paused || disposed) return;
    lastFrameAt = -Infinity;
    draw(true);
    if (events.length > 0 && frame === null) frame = requestFrame(loop);
  };

  clearAll();

  return {
    setEvents(next) {
      if (disposed) return;
      const now = clock();
      events = next.filter((event) => isEventActive(event, now));
      if (events.length === 0) {
        clearAll();
        stopLoop();
        return;
      }
      start();
    },
    setEvent(event) {
      this.setEvents(event ? [event] : []);
    },
    setPaused(value) {
      paused = value;
      if (value) stopLoop();
      else {
        geodesicKey = nativeKey = "";
        start();
      }
    },
    setSurfaceArrivalStyle(style) {
      if (style === surfaceStyle) return;
      surfaceStyle = style;
      for (const marker of markers.values()) marker.remove();
      markers.clear();
      if (!paused) start();
    },
    setCatPWaveEnabled(enabled) {
      catEars = enabled;
      geodesicKey = "";
      if (!paused) start();
    },
    mode: () => mode,
    dispose() {
      if (disposed) return;
      stopLoop();
      clearAll();
      disposed = true;
      for (const id of [...allLayers].reverse()) if (map.getLayer(id)) map.removeLayer(id);
      for (const id of [ids.nativeSource, ids.geodesicSource, ids.earsSource]) if (map.getSource(id)) map.removeSource(id);
    },
  };
}
