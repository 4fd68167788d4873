// The one shared map of a page. Views acquire it with a lease, which undoes
// exactly what the view added; after the last release the map lives on for
// 250 ms so that a route change back to a map view reuses its WebGL context.
//
// Contract:
// - `acquireObservationMap` calls run one after another; each settles before
//   the next starts. A configuration error fails before any map exists.
// - The style must load within 30 s ("地图底图加载超时，…"); an aborted signal
//   fails with an AbortError "Map loading cancelled". Either way the map and
//   its host are removed.
// - A lease's `release` runs once; later calls do nothing.

import type { IControl, Map as MapboxMap } from "mapbox-gl";
import { setMapMemoryProvider } from "@/diagnostics/diagnostics";
import type { MapMemorySnapshot } from "@/platform/contracts";
import { serviceAddresses } from "@/platform/service-config";
import { applyBasemapTheme, colorAppLabelLayer, type BasemapTheme } from "./basemap-theme";
import { defaultMapOptions, MISSING_TOKEN_ERROR, type MapCamera, type MapConfiguration, type ProjectionMode } from "./map-configuration";
import { translateText } from "@/i18n/text-tables";
import { addFoundationLayers, removeFoundationLayers } from "./station-layers";
import { registerIntensityIcons } from "@/seismic/intensity-icons";
import { addComplianceLayers, applyStylePatches, raiseComplianceBoundary } from "./style-patches";
import { installTileRetry } from "./tile-retry";
import { createTimer, type Timer } from "@/platform/timers";

export { moveBelowBoundaries, raiseComplianceBoundary } from "./style-patches";
export { NIED_POLL_INTERVAL_MS } from "./map-configuration";

export type MapboxLibrary = typeof import("mapbox-gl").default;

export const STYLE_LOAD_TIMEOUT_MS = 30_000;
export const DISPOSAL_GRACE_MS = 250;
export const MAP_LOADING_CANCELLED = "Map loading cancelled";
export const MAP_FOUNDATION = "comprehensive-observation";

export interface StyleResult {
  worldviewLayerCount: number;
  foundationLayerCount: number;
}

export interface AcquireOptions {
  container: HTMLElement;
  runtimeConfig: MapConfiguration;
  workerCount?: number;
  signal?: AbortSignal;
  projectionMode: ProjectionMode;
  initialCamera?: Partial<MapCamera>;
  maxTileCacheSize: number;
  lowPerformanceMode?: boolean;
  onBasemapStyleApplied?: (result: StyleResult) => void;
  // The distinct source error messages joined by line breaks, or null when none is left.
  onSourceErrors?: (messages: string | null) => void;
  // The intensity icons' failure text (their own error or `mapPage.iconsError`), or null once they are there.
  onIconsError?: (message: string | null) => void;
  // The intensity icons are decoded and added once this settles: a page that
  // draws something else first (a warning current at opening) holds them back.
  iconsWhen?: Promise<void>;
}

export interface MapLease {
  map: MapboxMap;
  mapboxgl: MapboxLibrary;
  release: () => void;
  instanceId: string;
  styleResult: StyleResult;
}

interface SharedInstance {
  map: MapboxMap;
  host: HTMLDivElement;
  mapboxgl: MapboxLibrary;
  styleResult: StyleResult;
  styleUrl: string;
  accessToken: string;
  complianceGeoJsonUrl: string | null;
  lowPerformanceMode: boolean;
  instanceId: string;
  undo: (() => void)[];
  leased: boolean;
  // Ends the current lease (a second view taking the map ends the first one's).
  endCurrentLease: (() => void) | null;
  disposalTimer: Timer;
  // Counts icon registrations, so that only the latest one reports.
  iconRound: number;
  iconsListener: ((message: string | null) => void) | null;
}

let shared: SharedInstance | null = null;
let instanceNumber = 0;
let acquisitionChain: Promise<unknown> = Promise.resolve();
let libraryPromise: Promise<MapboxLibrary> | null = null;

// ------------------------------------------------------------ library loading

export function addMapPreconnect(doc: Document = document): void {
  if (doc.head.querySelector("link[data-quorvel-mapbox-preconnect]")) return;
  const link = doc.createElement("link");
  link.rel = "preconnect";
  link.href = serviceAddresses.mapboxApi;
  link.crossOrigin = "anonymous";
  link.dataset.quorvelMapboxPreconnect = "";
  doc.head.appendChild(link);
}

function loadMapLibrary(): Promise<MapboxLibrary> {
  addMapPreconnect();
  libraryPromise ??= import("./mapbox-library").then((module) => module.default).catch((error: unknown) => {
    libraryPromise = null;
    throw error;
  });
  return libraryPromise;
}

// ------------------------------------------------------------ creation

function abortError(): DOMException {
  return new DOMException(MAP_LOADING_CANCELLED, "AbortError");
}

function createHost(): HTMLDivElement {
  const host = document.createElement("div");
  host.className = "shared-mapbox-host map-loading-surface";
  host.style.width = "100%";
  host.style.height = "100%";
  return host;
}

function waitForStyle(map: MapboxMap, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    let settled = false;
    const finish = (error?: unknown) => {
      if (settled) return;
      settled = true;
      timer.cancel();
      signal?.removeEventListener("abort", onAbort);
      map.off("style.load", onLoad);
      if (error) reject(error);
      else resolve();
    };
    const onLoad = () => finish();
    const onAbort = () => finish(abortError());
    const timer = createTimer();
    timer.start(STYLE_LOAD_TIMEOUT_MS, () => finish(new Error(translateText("mapPage.styleTimeout"))));
    if (signal?.aborted) return onAbort();
    signal?.addEventListener("abort", onAbort);
    map.on("style.load", onLoad);
  });
}

// Resizes the map once per frame at most, and only for a real change of size.
function observeHostSize(map: MapboxMap, host: HTMLElement): () => void {
  let frame: number | null = null;
  let last = { width: host.clientWidth, height: host.clientHeight };
  const observer = new ResizeObserver(() => {
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      const size = { width: host.clientWidth, height: host.clientHeight };
      if (size.width === 0 || size.height === 0 || (size.width === last.width && size.height === last.height)) return;
      last = size;
      map.resize();
    });
  });
  observer.observe(host);
  return () => {
    observer.disconnect();
    if (frame !== null) cancelAnimationFrame(frame);
  };
}

async function createSharedMap(options: AcquireOptions): Promise<SharedInstance> {
  const config = options.runtimeConfig;
  if (!config.accessToken) throw new Error(config.configurationError ?? translateText(MISSING_TOKEN_ERROR));
  const mapboxgl = await loadMapLibrary();
  if (options.signal?.aborted) throw abortError();
  mapboxgl.accessToken = config.accessToken;
  (mapboxgl as unknown as { workerCount: number }).workerCount = options.workerCount ?? 1;

  const host = createHost();
  options.container.appendChild(host);
  const defaults = defaultMapOptions(options.projectionMode, options.initialCamera);
  let map: MapboxMap;
  try {
    map = new mapboxgl.Map({
      container: host,
      style: config.styleUrl,
      ...defaults,
      projection: defaults.projection,
      antialias: false,
      fadeDuration: 0,
      collectResourceTiming: false,
      maxTileCacheSize: options.maxTileCacheSize,
      language: "zh-Hans",
      worldview: "CN",
      attributionControl: false,
      performanceMetricsCollection: false,
    } as never);
  } catch (error) {
    host.remove();
    throw error;
  }

  const instance: SharedInstance = {
    map,
    host,
    mapboxgl,
    styleResult: { worldviewLayerCount: 0, foundationLayerCount: 0 },
    styleUrl: config.styleUrl,
    accessToken: config.accessToken,
    complianceGeoJsonUrl: config.complianceGeoJsonUrl,
    lowPerformanceMode: options.lowPerformanceMode ?? false,
    instanceId: `mapbox-shared-${++instanceNumber}`,
    undo: [],
    leased: false,
    endCurrentLease: null,
    disposalTimer: createTimer(),
    iconRound: 0,
    iconsListener: null,
  };

  let theme: BasemapTheme | null = null;
  const onStyleLoad = () => {
    theme?.dispose();
    theme = applyBasemapTheme(map);
    const { worldviewLayerCount } = applyStylePatches(map);
    const foundationLayerCount = addFoundationLayers(map);
    registerMapIcons(instance, options.iconsWhen);
    addComplianceLayers(map, config.complianceGeoJsonUrl);
    instance.styleResult = { worldviewLayerCount, foundationLayerCount };
    options.onBasemapStyleApplied?.(instance.styleResult);
  };
  map.on("style.load", onStyleLoad);
  instance.undo.push(() => {
    map.off("style.load", onStyleLoad);
    theme?.dispose();
    theme = null;
  });
  instance.undo.push(installTileRetry(map));
  instance.undo.push(observeHostSize(map, host));

  try {
    await waitForStyle(map, options.signal);
  } catch (error) {
    destroyInstance(instance);
    throw error;
  }
  return instance;
}

// The intensity icons go wherever the foundation layers go (every lease and
// style load). A failure leaves the stations as dots and is told to the view.
function registerMapIcons(instance: SharedInstance, when: Promise<void> = Promise.resolve()): void {
  const round = ++instance.iconRound;
  const current = () => round === instance.iconRound;
  const report = (message: string | null) => {
    if (current()) instance.iconsListener?.(message);
  };
  // A later round (a new lease or style) registers for itself.
  when.then(() => (current() ? registerIntensityIcons(instance.map) : undefined)).then(
    () => report(null),
    (error: unknown) => report(error instanceof Error && error.message ? error.message : translateText("mapPage.iconsError")),
  );
}

function destroyInstance(instance: SharedInstance): void {
  instance.disposalTimer.cancel();
  for (const undo of instance.undo.splice(0).reverse()) undo();
  try {
    instance.map.remove();
  } catch {
    // A map whose context was lost still lets go of its host below.
  }
  instance.host.remove();
  instance.mapboxgl.clearPrewarmedResources?.();
  if (shared === instance) shared = null;
}

function builtWith(instance: SharedInstance, options: AcquireOptions): boolean {
  const config = options.runtimeConfig;
  return (
    instance.styleUrl === config.styleUrl &&
    instance.accessToken === config.accessToken &&
    instance.complianceGeoJsonUrl === config.complianceGeoJsonUrl &&
    instance.lowPerformanceMode === (options.lowPerformanceMode ?? false)
  );
}

// ------------------------------------------------------------ projection

export function applyProjection(map: MapboxMap, mode: ProjectionMode): void {
  const globe = mode === "globe";
  map.setProjection(globe ? "globe" : "mercator");
  for (const handler of [map.dragRotate, map.touchZoomRotate]) {
    if (!handler) continue;
    if (globe) handler.enable();
    else handler.disable();
  }
  if (globe) map.touchPitch?.enable();
  else map.touchPitch?.disable();
  if (globe) {
    map.touchZoomRotate?.enableRotation?.();
    map.setFog({ color: "#010103", "high-color": "#020207", "space-color": "#000000", "horizon-blend": 0.06, "star-intensity": 0.38 });
  } else {
    map.setFog(null as never);
  }
  map.setRenderWorldCopies(true);
}

// ------------------------------------------------------------ source errors

function followSourceErrors(map: MapboxMap, report: (messages: string | null) => void): { error: (e: unknown) => void; data: (e: unknown) => void } {
  const messages = new Map<string, string>();
  const publish = () => {
    const distinct = [...new Set(messages.values())];
    report(distinct.length ? distinct.join("\n") : null);
  };
  return {
    error: (event) => {
      const { sourceId, error } = event as { sourceId?: string; error?: { message?: string } };
      if (!sourceId || !error?.message) return;
      // Named by its source: the message alone is often just the failing address.
      messages.set(sourceId, `${sourceId}: ${error.message}`);
      publish();
    },
    data: (event) => {
      const { sourceId, isSourceLoaded, tile } = event as { sourceId?: string; isSourceLoaded?: boolean; tile?: unknown };
      if (!sourceId || !messages.has(sourceId) || !(isSourceLoaded || tile)) return;
      if (!map.isSourceLoaded(sourceId) && !tile) return;
      messages.delete(sourceId);
      publish();
    },
  };
}

// ------------------------------------------------------------ leases

interface LeaseRecord {
  handlers: { method: "on" | "once"; args: unknown[] }[];
  controls: IControl[];
}

function leasedMap(map: MapboxMap, record: LeaseRecord): MapboxMap {
  return new Proxy(map, {
    get(target, property, receiver) {
      const value = Reflect.get(target, property, receiver);
      if (typeof value !== "function") return value;
      if (property === "addLayer") {
        return (layer: { id: string }, before?: string) => {
          target.addLayer(layer as never, before);
          colorAppLabelLayer(target, layer.id);
          return receiver;
        };
      }
      if (property === "on" || property === "once") {
        return (...args: unknown[]) => {
          const result = (target[property] as (...a: unknown[]) => unknown)(...args);
          // A promise form of `once` (no listener) has nothing to remove later.
          if (typeof args[args.length - 1] === "function") record.handlers.push({ method: property, args });
          return result === target ? receiver : result;
        };
      }
      if (property === "addControl") {
        return (control: IControl, position?: never) => {
          target.addControl(control, position);
          record.controls.push(control);
          return receiver;
        };
      }
      return value.bind(target);
    },
  });
}

function snapshotIds(map: MapboxMap) {
  const style = map.getStyle();
  return {
    layers: new Set((style?.layers ?? []).map((layer) => layer.id)),
    sources: new Set(Object.keys(style?.sources ?? {})),
    images: new Set(map.listImages()),
  };
}

function startLease(instance: SharedInstance, options: AcquireOptions): MapLease {
  const { map, host } = instance;
  instance.disposalTimer.cancel();
  instance.leased = true;

  instance.styleResult.foundationLayerCount = addFoundationLayers(map);
  instance.iconsListener = options.onIconsError ?? null;
  registerMapIcons(instance, options.iconsWhen);
  raiseComplianceBoundary(map);
  options.container.appendChild(host);
  for (const element of [options.container, host]) {
    element.dataset.mapFoundation = MAP_FOUNDATION;
    element.dataset.mapInstanceId = instance.instanceId;
  }
  const defaults = defaultMapOptions(options.projectionMode, options.initialCamera);
  map.stop();
  applyProjection(map, options.projectionMode);
  map.setMinZoom(defaults.minZoom);
  map.setMaxZoom(defaults.maxZoom);
  map.jumpTo({ center: defaults.center, zoom: defaults.zoom, bearing: defaults.bearing, pitch: defaults.pitch });
  map.resize();

  const present = snapshotIds(map);
  const record: LeaseRecord = { handlers: [], controls: [] };
  const proxy = leasedMap(map, record);
  if (options.onSourceErrors) {
    const follower = followSourceErrors(map, options.onSourceErrors);
    proxy.on("error", follower.error as never);
    proxy.on("sourcedata", follower.data as never);
  }

  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    instance.endCurrentLease = null;
    endLease(instance, options.container, present, record);
  };
  instance.endCurrentLease = release;
  return { map: proxy, mapboxgl: instance.mapboxgl, release, instanceId: instance.instanceId, styleResult: { ...instance.styleResult } };
}

function endLease(instance: SharedInstance, container: HTMLElement, present: ReturnType<typeof snapshotIds>, record: LeaseRecord): void {
  const { map, host } = instance;
  const quietly = (action: () => void) => {
    try {
      action();
    } catch {
      // The view may have removed it itself.
    }
  };
  quietly(() => map.stop());
  quietly(() => (map.getCanvas().style.cursor = ""));
  for (const { args } of record.handlers.reverse()) quietly(() => (map.off as (...a: unknown[]) => unknown)(...args));
  for (const control of record.controls.reverse()) quietly(() => map.removeControl(control));
  const now = snapshotIds(map);
  for (const id of [...now.layers].reverse()) if (!present.layers.has(id)) quietly(() => map.removeLayer(id));
  removeFoundationLayers(map);
  for (const id of now.sources) if (!present.sources.has(id) && map.getSource(id)) quietly(() => map.removeSource(id));
  for (const id of now.images) if (!present.images.has(id)) quietly(() => map.removeImage(id));
  host.remove();
  delete container.dataset.mapFoundation;
  delete container.dataset.mapInstanceId;
  instance.leased = false;
  instance.iconsListener = null;
  instance.disposalTimer.start(DISPOSAL_GRACE_MS, () => {
    if (!instance.leased) destroyInstance(instance);
  });
}

async function acquire(options: AcquireOptions): Promise<MapLease> {
  if (options.signal?.aborted) throw abortError();
  if (options.runtimeConfig.configurationError || !options.runtimeConfig.accessToken) {
    throw new Error(options.runtimeConfig.configurationError ?? translateText(MISSING_TOKEN_ERROR));
  }
  shared?.endCurrentLease?.();
  if (shared && !builtWith(shared, options)) destroyInstance(shared);
  shared ??= await createSharedMap(options);
  if (options.signal?.aborted) throw abortError();
  return startLease(shared, options);
}

export function acquireObservationMap(options: AcquireOptions): Promise<MapLease> {
  const result = acquisitionChain.then(() => acquire(options));
  acquisitionChain = result.catch(() => undefined);
  return result;
}

// What the shared map is now (for diagnostics and tests).
export function sharedMapState(): { instanceId: string; leased: boolean; disposalPending: boolean } | null {
  if (!shared) return null;
  return { instanceId: shared.instanceId, leased: shared.leased, disposalPending: shared.disposalTimer.pending };
}

// The diagnostics' view of the shared map: whether a page holds it, its canvas
// size and how many maps this page has made.
export function mapMemorySnapshot(): MapMemorySnapshot | null {
  const state = sharedMapState();
  if (!state || !shared) return null;
  let canvasPixels = 0;
  try {
    const canvas = shared.map.getCanvas();
    canvasPixels = canvas.width * canvas.height;
  } catch {
    // a map being torn down has no canvas
  }
  return { active: state.leased, canvasPixels, instancesCreated: instanceNumber };
}

setMapMemoryProvider(mapMemorySnapshot);
