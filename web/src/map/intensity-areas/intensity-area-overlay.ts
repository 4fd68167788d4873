// The regional intensity fill on a map: loads the shared area set, keeps one
// GeoJSON source of the filled areas and recomputes their readings every
// second (short-circuited while nothing changed), changing only feature state
// when only the colours move.
import type { FeatureCollection } from "geojson";
import { isEventActive, setRegionalAreaLookup } from "../../seismic/eew-intensity-estimate";
import { requestJshisAt } from "../../seismic/estimate/site-factors";
import { greatCircleKm } from "../../seismic/eew-intensity-estimate";
import { JMA_CLASS_COLORS, levelColor, type DisplayScale } from "../../seismic/intensity-scales";
import { loadIntensityAreas, type AreaSetLease } from "./area-loader";
import { AreaReadings, CAMERA_INTENSITY, type AreaEvent, type AreaReading, type AreaStation, type OfficialForecast } from "./area-readings";
import type { IntensityAreaSet } from "./area-set";
import { createPoller } from "@/platform/poller";

export const AREA_SOURCE_ID = "regional-intensity-areas";
export const AREA_FILL_LAYER_ID = "regional-intensity-fill";
export const AREA_BORDER_LAYER_ID = "regional-intensity-border";
const RECOMPUTE_MS = 1000;
const UNCHANGED_MS = 10_000;
const ATTRIBUTION = "© 気象庁 · KOSTAT (ODbL) · 內政部 · Natural Earth";

export interface OverlayStatus {
  country: string;
  loading: boolean;
  error: boolean;
  demo: boolean;
  count: number;
  activeEew: boolean;
  dmdataCount: number;
  scale: DisplayScale;
}

export interface OverlayInputs {
  officialForecast: () => OfficialForecast | null;
  clock: () => number;
  intensityScale: () => DisplayScale;
  // 0 means unlimited.
  radiusKm: () => number;
  stations: () => readonly AreaStation[];
  events: () => readonly AreaEvent[];
  onStatus?: (status: OverlayStatus) => void;
  loader?: () => AreaSetLease;
  isHidden?: () => boolean;
}

export interface OverlayMap {
  getStyle(): { layers?: { id: string; type: string; source?: unknown; "source-layer"?: string }[] } | undefined;
  addSource(id: string, source: Record<string, unknown>): unknown;
  getSource(id: string): { setData(data: FeatureCollection): unknown } | undefined;
  removeSource(id: string): unknown;
  addLayer(layer: Record<string, unknown>, before?: string): unknown;
  getLayer(id: string): unknown;
  removeLayer(id: string): unknown;
  setFeatureState(feature: { source: string; id: string }, state: Record<string, unknown>): unknown;
  getCenter(): { lng: number; lat: number };
  on(type: string, listener: () => void): unknown;
  off(type: string, listener: () => void): unknown;
}

export interface CameraContext {
  atMs: number;
  areas: { center: [number, number]; intensity: number; bounds?: [number, number, number, number] }[];
  landmarks: [number, number][];
}

export interface IntensityAreaOverlay {
  start(map: OverlayMap): Promise<void>;
  update(): void;
  getCameraContext(): CameraContext;
  setPaused(paused: boolean): void;
  setEnabled(enabled: boolean): void;
  dispose(): void;
}

export function intensityAreaLegendGrades(scale: DisplayScale): { grade: string; color: string }[] {
  if (scale === "jma") {
    return (["7", "6+", "6-", "5+", "5-", "4", "3", "2", "1"] as const).map((grade) => ({ grade, color: JMA_CLASS_COLORS[grade] }));
  }
  return Array.from({ length: 12 }, (_, i) => 12 - i).map((level) => ({ grade: String(level), color: levelColor(level) }));
}

const PLACE_LABEL = /^(settlement|state|country)-.*-label$/;

// The first layer the fill must stay below.
export function areaInsertionPoint(layers: { id: string; type: string; source?: unknown; "source-layer"?: string }[]): string | undefined {
  const found = layers.find(
    (layer) =>
      layer.source === "observations" ||
      layer.id === "map-compliance-boundary" ||
      (layer.type === "symbol" && (layer["source-layer"] === "place_label" || PLACE_LABEL.test(layer.id))),
  );
  return (found ?? layers.find((layer) => layer.type === "symbol"))?.id;
}

function nearestCountry(areas: IntensityAreaSet, lng: number, lat: number, current: string): string {
  let country = current;
  let best = Infinity;
  for (const area of areas.areas) {
    const d = (area.center[0] - lng) ** 2 + (area.center[1] - lat) ** 2;
    if (d < best) {
      best = d;
      country = area.country;
    }
  }
  return country;
}

function areaFeatures(areas: IntensityAreaSet, readings: readonly AreaReading[]): FeatureCollection["features"] {
  const features: FeatureCollection["features"] = [];
  for (const reading of readings) {
    const area = areas.area(reading.id);
    if (!area) continue;
    features.push({
      type: "Feature",
      geometry: areas.geometry(area),
      properties: {
        areaId: area.id,
        code: area.code,
        name: area.name,
        country: area.country,
        color: reading.color,
        grade: reading.grade,
        ...(reading.forecastSource ? { forecastSource: reading.forecastSource } : {}),
      },
    });
  }
  return features;
}

// Site factors of the Japanese areas within reach of each active event, for the MMI scale.
function requestJapaneseSiteFactors(areas: IntensityAreaSet, active: readonly AreaEvent[], radius: number): void {
  for (const event of active) {
    if (areas.forecastSiteAt(event.longitude, event.latitude).japan) requestJshisAt({ longitude: event.longitude, latitude: event.latitude });
    for (const area of areas.areas) {
      if (!area.id.startsWith("JP-")) continue;
      if (radius > 0 && greatCircleKm(event.latitude, event.longitude, area.center[1], area.center[0]) > radius) continue;
      requestJshisAt({ longitude: area.center[0], latitude: area.center[1] });
    }
  }
}

// Replaces the source's areas when the set changed, else moves only the colours;
// returns what is shown now. Nothing changes before the source exists.
function showReadings(map: OverlayMap, areas: IntensityAreaSet, shown: Map<string, AreaReading>, readings: AreaReading[]): Map<string, AreaReading> {
  const source = map.getSource(AREA_SOURCE_ID);
  if (!source) return shown;
  const ids = readings.map((r) => r.id).join(",");
  const previousIds = [...shown.keys()].join(",");
  if (ids !== previousIds) {
    source.setData({ type: "FeatureCollection", features: areaFeatures(areas, readings) });
  } else {
    for (const reading of readings) {
      const before = shown.get(reading.id);
      if (before?.color !== reading.color || before?.grade !== reading.grade) {
        map.setFeatureState({ source: AREA_SOURCE_ID, id: reading.id }, { color: reading.color, grade: reading.grade });
      }
    }
  }
  return new Map(readings.map((r) => [r.id, r]));
}

function cameraContextOf(areas: IntensityAreaSet, readings: readonly AreaReading[], now: number): CameraContext {
  return {
    atMs: now,
    areas: readings.map((reading) => {
      const area = areas.area(reading.id)!;
      const [w, , e] = area.bbox;
      return { center: area.center, intensity: CAMERA_INTENSITY[reading.jmaClass], ...(e - w < 180 ? { bounds: area.bbox } : {}) };
    }),
    landmarks: areas.areas.map((area) => area.center),
  };
}

function readingsStatus(areas: IntensityAreaSet, readings: readonly AreaReading[], country: string, scale: DisplayScale, activeEew: boolean): Partial<OverlayStatus> {
  const inCountry = readings.filter((r) => areas.area(r.id)?.country === country);
  return {
    country,
    scale,
    activeEew,
    demo: readings.some((r) => r.mode === "demo"),
    count: inCountry.length,
    dmdataCount: readings.filter((r) => r.forecastSource === "dmdata").length,
  };
}

function addAreaLayers(target: OverlayMap): void {
  const before = areaInsertionPoint(target.getStyle()?.layers ?? []);
  target.addSource(AREA_SOURCE_ID, { type: "geojson", data: { type: "FeatureCollection", features: [] }, promoteId: "areaId", maxzoom: 10, tolerance: 0.9, attribution: ATTRIBUTION });
  target.addLayer({
    id: AREA_FILL_LAYER_ID, type: "fill", source: AREA_SOURCE_ID,
    paint: { "fill-color": ["coalesce", ["feature-state", "color"], ["get", "color"], "rgba(0,0,0,0)"], "fill-opacity": 0.82, "fill-antialias": false, "fill-opacity-transition": { duration: 180, delay: 0 } },
  }, before);
  const dmdata = ["==", ["get", "forecastSource"], "dmdata"];
  target.addLayer({
    id: AREA_BORDER_LAYER_ID, type: "line", source: AREA_SOURCE_ID,
    paint: { "line-color": "#f6f7fc", "line-opacity": 0.72, "line-width": ["interpolate", ["linear"], ["zoom"], 3, ["case", dmdata, 1.4, 0.35], 7, ["case", dmdata, 2.2, 0.85]] },
  }, before);
}

export function createIntensityAreaOverlay(inputs: OverlayInputs): IntensityAreaOverlay {
  let map: OverlayMap | null = null;
  let lease: AreaSetLease | null = null;
  let areas: IntensityAreaSet | null = null;
  let readingsOf: AreaReadings | null = null;
  const recomputeTimer = createPoller(() => recompute(), { intervalMs: RECOMPUTE_MS, pauseWhenHidden: false, startAtOnce: false });
  let paused = false;
  let enabled = true;
  let disposed = false;
  let releaseLookup: (() => void) | null = null;
  let country = "";
  let lastKey = "";
  let lastFullAt = -Infinity;
  let shown = new Map<string, AreaReading>();
  let status: OverlayStatus = { country: "", loading: false, error: false, demo: false, count: 0, activeEew: false, dmdataCount: 0, scale: inputs.intensityScale() };
  let context: CameraContext = { atMs: 0, areas: [], landmarks: [] };

  const report = (change: Partial<OverlayStatus>) => {
    status = { ...status, ...change };
    inputs.onStatus?.(status);
  };

  const pickCountry = () => {
    if (!map || !areas) return;
    const { lng, lat } = map.getCenter();
    country = nearestCountry(areas, lng, lat, country);
  };

  const setSource = (readings: AreaReading[]) => {
    if (!map || !areas) return;
    shown = showReadings(map, areas, shown, readings);
  };

  const recompute = (force = false) => {
    if (!map || !areas || !readingsOf || disposed) return;
    const now = inputs.clock();
    if (paused || !enabled || inputs.isHidden?.()) {
      if (shown.size > 0) setSource([]);
      lastKey = "";
      return;
    }
    const scale = inputs.intensityScale();
    const radius = inputs.radiusKm();
    const events = inputs.events();
    const official = inputs.officialForecast();
    const active = events.filter((event) => isEventActive(event, now));
    const key = JSON.stringify([country, scale, radius, official, active.map((e) => [e.id, e.revision, e.latitude, e.longitude, e.depthKm, e.regionalDepthKm, e.magnitude, e.jmaMaximumGrade, e.isTest, e.isDemo])]);
    const observed = active.length === 0 && !official;
    if (!force && !observed && key === lastKey && now - lastFullAt < UNCHANGED_MS) return;
    lastKey = key;
    lastFullAt = now;
    if (scale === "mmi") requestJapaneseSiteFactors(areas, active, radius);
    const readings = readingsOf.readings(inputs.stations(), events, now, scale, radius, official);
    setSource(readings);
    context = cameraContextOf(areas, readings, now);
    report(readingsStatus(areas, readings, country, scale, active.length > 0 || !!official));
  };

  const onMove = () => {
    pickCountry();
    recompute();
  };
  const onVisibility = () => recompute(true);

  return {
    async start(target) {
      map = target;
      report({ loading: true, error: false });
      lease = (inputs.loader ?? loadIntensityAreas)();
      try {
        areas = await lease.areas;
      } catch {
        report({ loading: false, error: true });
        return;
      }
      if (disposed) return;
      readingsOf = new AreaReadings(areas);
      const loaded = areas;
      releaseLookup = setRegionalAreaLookup((point) => loaded.forecastSiteAt(point.longitude, point.latitude));
      addAreaLayers(target);
      report({ loading: false });
      pickCountry();
      recompute(true);
      recomputeTimer.start();
      target.on("moveend", onMove);
      if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
    },
    update: () => recompute(true),
    getCameraContext: () => context,
    setPaused(value) {
      paused = value;
      recompute(true);
    },
    setEnabled(value) {
      enabled = value;
      recompute(true);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      recomputeTimer.stop();
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
      if (map) {
        map.off("moveend", onMove);
        for (const id of [AREA_BORDER_LAYER_ID, AREA_FILL_LAYER_ID]) if (map.getLayer(id)) map.removeLayer(id);
        if (map.getSource(AREA_SOURCE_ID)) map.removeSource(AREA_SOURCE_ID);
      }
      releaseLookup?.();
      releaseLookup = null;
      lease?.release();
    },
  };
}
