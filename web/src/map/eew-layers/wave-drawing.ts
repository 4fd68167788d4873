// Drawing the early-warning layers from one state record: the fronts as
// native circles (moved through feature state) or geodesic rings, the
// blinking epicentre with its card number, the cat ears and the
// surface-arrival markers, and the frame loop that redraws them while events
// are active.
import type { FeatureCollection } from "geojson";
import { isEventActive, surfaceArrivalProgress, waveRadii } from "../../seismic/eew-intensity-estimate";
import { metricColor } from "../../seismic/intensity-colors";
import { catEarRings, discPolygons, frontLines, radiusAtZoomZero } from "./wave-geometry";
import { createSurfaceArrivalMarker, type SurfaceArrivalStyle, type SurfaceMarker, type SurfaceMarkerFactory } from "./surface-arrival-marker";
import { drawBadge } from "./wave-images";
import { emptyCollection } from "./wave-layer-setup";
import { sColorOf, type WaveAppearance, type WaveEvent, type WaveLayerIds, type WaveMap } from "./wave-layer-types";

const GEODESIC_FROM_KM = 1000;
const BLINK_MS = 500;
const GEODESIC_INTERVAL_MS = 1000 / 15;

type WaveMode = "native" | "geodesic" | "none";

export interface WaveLayers {
  map: WaveMap;
  ids: WaveLayerIds;
  appearance: WaveAppearance;
  srev: boolean;
  allLayers: string[];
  createSurfaceMarker: SurfaceMarkerFactory;
  clock: () => number;
  blinkClock: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  reducedMotion: () => boolean;

  events: WaveEvent[];
  paused: boolean;
  disposed: boolean;
  frame: number | null;
  lastFrameAt: number;
  lastGeodesicAt: number;
  geodesicKey: string;
  nativeKey: string;
  mode: WaveMode;
  surfaceStyle: SurfaceArrivalStyle;
  catEars: boolean;
  markers: Map<string, SurfaceMarker>;
  // Sources known to hold nothing: writing an empty collection again would
  // make the map reload the source's tiles for nothing (the cat ears, off,
  // would otherwise be emptied again with every front update). Non-empty
  // writes are already skipped by the callers' keys.
  emptySources: Set<string>;
  // Whether the map shows nothing of these layers. The page hands its (often
  // empty) list of events over on every update of its data: clearing again what
  // is already clear would make the map draw a new frame each time for nothing.
  cleared: boolean;
}

function show(layers: WaveLayers, ids: string[], visible: boolean): void {
  for (const id of ids) if (layers.map.getLayer(id)) layers.map.setLayoutProperty(id, "visibility", visible ? "visible" : "none");
}

function setData(layers: WaveLayers, source: string, data: FeatureCollection): void {
  const empty = data.features.length === 0;
  if (empty && layers.emptySources.has(source)) return;
  if (empty) layers.emptySources.add(source);
  else layers.emptySources.delete(source);
  layers.map.getSource(source)?.setData(data);
}

export function clearMarkers(layers: WaveLayers): void {
  for (const marker of layers.markers.values()) marker.remove();
  layers.markers.clear();
}

export function clearAll(layers: WaveLayers): void {
  if (layers.cleared) return;
  const { ids } = layers;
  layers.cleared = true;
  show(layers, layers.allLayers, false);
  setData(layers, ids.nativeSource, emptyCollection());
  setData(layers, ids.geodesicSource, emptyCollection());
  setData(layers, ids.earsSource, emptyCollection());
  layers.nativeKey = layers.geodesicKey = "";
  layers.mode = "none";
  clearMarkers(layers);
}

function blinkValue(layers: WaveLayers): number {
  if (layers.reducedMotion()) return 1;
  const on = Math.floor(layers.blinkClock() / BLINK_MS) % 2 === 0;
  return on ? 1 : layers.srev ? 0.25 : 0;
}

function cardNumberOf(layers: WaveLayers, event: WaveEvent, index: number): string | undefined {
  if (typeof event.cardNumber === "number" && Number.isFinite(event.cardNumber)) return String(event.cardNumber);
  return layers.events.length > 1 ? String(index + 1) : undefined;
}

// A card number's badge image, once per number.
function ensureBadge(layers: WaveLayers, number: string): void {
  const id = `${layers.ids.badge}-${number}`;
  if (layers.map.hasImage(id)) return;
  const data = drawBadge(number);
  if (data) layers.map.addImage(id, data, { pixelRatio: 2 });
}

function drawNative(layers: WaveLayers, now: number, blinkOpacity: number): void {
  const { ids } = layers;
  const features: FeatureCollection["features"] = [];
  const states: [string, Record<string, unknown>][] = [];
  const keyParts: string[] = [];
  layers.events.forEach((event, index) => {
    const radii = waveRadii(event, now);
    const sColor = sColorOf(event);
    const colors = { s: sColor, p: event.waveColors?.p ?? "#FFFFFF", epicenter: event.waveColors?.epicenter ?? sColor };
    const number = cardNumberOf(layers, event, index);
    if (number) ensureBadge(layers, number);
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
  if (key !== layers.nativeKey) {
    setData(layers, ids.nativeSource, { type: "FeatureCollection", features });
    layers.nativeKey = key;
  }
  for (const [id, state] of states) layers.map.setFeatureState({ source: ids.nativeSource, id }, state);
}

type Front = { event: WaveEvent; radii: ReturnType<typeof waveRadii> };

function geodesicFeatures(fronts: Front[], blink: number): FeatureCollection["features"] {
  const features: FeatureCollection["features"] = [];
  for (const { event, radii } of fronts) {
    const sColor = sColorOf(event);
    if (radii.sAvailable && radii.sRadiusKm > 0) {
      for (const polygon of discPolygons(event.longitude, event.latitude, radii.sRadiusKm)) {
        features.push({ type: "Feature", geometry: { type: "Polygon", coordinates: [polygon] }, properties: { kind: "s-fill", color: sColor } });
      }
      features.push({ type: "Feature", geometry: { type: "MultiLineString", coordinates: frontLines(event.longitude, event.latitude, radii.sRadiusKm) }, properties: { kind: "s", color: sColor, blink } });
    }
    if (radii.pAvailable && radii.pRadiusKm > 0) {
      features.push({ type: "Feature", geometry: { type: "MultiLineString", coordinates: frontLines(event.longitude, event.latitude, radii.pRadiusKm) }, properties: { kind: "p", color: event.waveColors?.p ?? "#FFFFFF", blink } });
    }
  }
  return features;
}

function earFeatures(fronts: Front[]): FeatureCollection["features"] {
  const ears: FeatureCollection["features"] = [];
  for (const { event, radii } of fronts) {
    for (const ring of catEarRings(event.longitude, event.latitude, radii.pRadiusKm)) {
      ears.push({ type: "Feature", geometry: { type: "LineString", coordinates: ring }, properties: {} });
    }
  }
  return ears;
}

function drawGeodesic(layers: WaveLayers, now: number, blinkOpacity: number, force: boolean): void {
  const { ids, map } = layers;
  const interval = layers.reducedMotion() ? 1000 : GEODESIC_INTERVAL_MS;
  if (!force && now - layers.lastGeodesicAt < interval) return;
  const geodesic = layers.mode === "geodesic";
  const fronts = layers.events.map((event) => ({ event, radii: waveRadii(event, now) }));
  const key =
    `${layers.mode}|${layers.catEars}|${blinkOpacity}|` +
    fronts.map(({ event, radii }) => `${event.id}:${radii.pRadiusKm.toFixed(3)}:${radii.sRadiusKm.toFixed(3)}:${sColorOf(event)}`).join(";");
  if (key === layers.geodesicKey) return;
  if (geodesic && !map.isSourceLoaded(ids.geodesicSource)) return;
  layers.lastGeodesicAt = now;
  layers.geodesicKey = key;
  if (geodesic) setData(layers, ids.geodesicSource, { type: "FeatureCollection", features: geodesicFeatures(fronts, layers.srev ? blinkOpacity : 1) });
  const ears = layers.catEars && layers.appearance === "standard" ? earFeatures(fronts) : [];
  if (map.isSourceLoaded(ids.earsSource)) setData(layers, ids.earsSource, { type: "FeatureCollection", features: ears });
}

function chooseMode(layers: WaveLayers, now: number): "native" | "geodesic" {
  if (layers.appearance !== "standard" || layers.map.getProjection?.()?.name === "globe") return "geodesic";
  // The S front decides: the P front is always ahead of it.
  const wide = layers.events.some((event) => waveRadii(event, now).sRadiusKm >= GEODESIC_FROM_KM);
  return wide ? "geodesic" : "native";
}

function updateMarkers(layers: WaveLayers, now: number): void {
  const { markers, surfaceStyle } = layers;
  const seen = new Set<string>();
  if (!(layers.srev && surfaceStyle === "standard")) {
    for (const event of layers.events) {
      const progress = surfaceArrivalProgress(event, now);
      const done = surfaceStyle === "srev" ? progress.s.arrived : progress.p.arrived && progress.s.arrived;
      if (done || (progress.p.arrivalSeconds === null && progress.s.arrivalSeconds === null)) continue;
      seen.add(event.id);
      let marker = markers.get(event.id);
      if (!marker) {
        marker = createSurfaceArrivalMarker(layers.createSurfaceMarker, surfaceStyle);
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
}

function switchMode(layers: WaveLayers, next: "native" | "geodesic"): void {
  const { ids } = layers;
  show(layers, [ids.sGlow, ids.sWave, ids.pWave], next === "native");
  show(layers, [ids.epicenterGlow, ...(layers.srev ? [] : [ids.epicenter]), ids.epicenterNumber], true);
  show(layers, [ids.geoFill, ids.geoGlow, ids.geoS, ids.geoP], next === "geodesic");
  show(layers, [ids.earsGlow, ids.ears], true);
  if (next === "native") setData(layers, ids.geodesicSource, emptyCollection());
  layers.mode = next;
}

function draw(layers: WaveLayers, force: boolean): void {
  const now = layers.clock();
  layers.events = layers.events.filter((event) => isEventActive(event, now));
  if (layers.events.length === 0) {
    clearAll(layers);
    stopLoop(layers);
    return;
  }
  layers.cleared = false;
  const next = chooseMode(layers, now);
  if (next !== layers.mode) {
    switchMode(layers, next);
    force = true;
  }
  const blinkOpacity = blinkValue(layers);
  drawNative(layers, now, blinkOpacity);
  drawGeodesic(layers, now, blinkOpacity, force);
  updateMarkers(layers, now);
}

export function stopLoop(layers: WaveLayers): void {
  if (layers.frame !== null) layers.cancelFrame(layers.frame);
  layers.frame = null;
}

function loop(layers: WaveLayers): void {
  layers.frame = null;
  if (layers.paused || layers.disposed) return;
  const t = layers.blinkClock();
  const interval = layers.reducedMotion() ? 1000 : 1000 / 60;
  if (t - layers.lastFrameAt >= interval - 0.5) {
    layers.lastFrameAt = t;
    draw(layers, false);
    if (layers.events.length === 0) return;
  }
  layers.frame = layers.requestFrame(() => loop(layers));
}

export function start(layers: WaveLayers): void {
  if (layers.paused || layers.disposed) return;
  layers.lastFrameAt = -Infinity;
  draw(layers, true);
  if (layers.events.length > 0 && layers.frame === null) layers.frame = layers.requestFrame(() => loop(layers));
}
