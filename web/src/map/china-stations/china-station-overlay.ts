// The map controller of the Chinese station positions: one GeoJSON source of
// stations (and fill points), a dot layer coloured by the display mode, the
// simulated colours of rendered stations as feature state, and labels from
// zoom 9. The layers come back after a style load, above the others.

import type { GeoJSONSource, Map as MapboxMap } from "mapbox-gl";
import type { Feature, FeatureCollection, Point } from "geojson";
import { STATION_DOT_PAINT, stationLabelStyle } from "../station-layers";
import { stationFeedText } from "../station-feeds/feed-texts";
import {
  chinaBlue,
  chinaStationLabel,
  CHINA_GRAY,
  fnv1a,
  historicalColor,
  HotspotIndex,
  readChinaStationMode,
  simulatedColor,
  simulatedPga,
  type ChinaLabelTexts,
  type ChinaStation,
  type ChinaStationMode,
  type Hotspot,
} from "./china-station-model";
import { createPoller, type Poller } from "@/platform/poller";

export const CHINA_STATION_SOURCE = "developer-china-stations";
export const CHINA_STATION_LAYER = "developer-china-station-points";
export const CHINA_STATION_LABEL_SOURCE = "developer-china-station-labels";
export const CHINA_STATION_LABEL_LAYER = "developer-china-station-data-label";
export const CHINA_LABEL_MIN_ZOOM = 9;
export const SIMULATED_REFRESH_MS = 1_000;
export const SIMULATED_EVENT_GAP_MS = 500;

export interface ChinaStationOverlay {
  setFillStations(points: readonly ChinaStation[]): void;
  setMode(mode: unknown): void;
  setPaused(paused: boolean): void;
  dispose(): void;
}

export interface ChinaOverlayOptions {
  hotspots?: readonly Hotspot[];
  now?: () => number;
}

type ChinaProperties = {
  displayId: string;
  kind: "china-station-display";
  displayOnly: true;
  name: string;
  code: string;
  historicalPgaGal: number | null;
  synthetic: boolean;
  historicalColor: string;
};

const labelTexts = (): ChinaLabelTexts => ({
  historical: (value) => stationFeedText("stationFeeds.chinaHistorical", { value }),
  simulated: (value) => stationFeedText("stationFeeds.chinaSimulated", { value }),
  blue: stationFeedText("stationFeeds.chinaBlue"),
  gray: stationFeedText("stationFeeds.chinaGray"),
});

function stationFeature(station: ChinaStation): Feature<Point, ChinaProperties> {
  return {
    type: "Feature",
    geometry: { type: "Point", coordinates: [station.longitude, station.latitude] },
    properties: {
      displayId: station.id,
      kind: "china-station-display",
      displayOnly: true,
      name: station.name,
      code: `${station.network}.${station.code}`,
      historicalPgaGal: station.maxPgaGal,
      synthetic: station.synthetic === true,
      historicalColor: historicalColor(station),
    },
  };
}

export function chinaColorExpression(mode: ChinaStationMode): unknown {
  if (mode === "gray") return CHINA_GRAY;
  if (mode === "blue") return chinaBlue();
  if (mode === "historical-pga") return ["get", "historicalColor"];
  return ["coalesce", ["feature-state", "simulatedColor"], chinaBlue()];
}

// One overlay's state, shared by its operations below.
interface ChinaOverlayState {
  map: MapboxMap;
  stations: readonly ChinaStation[];
  now: () => number;
  hotspots: HotspotIndex;
  byId: Map<string, ChinaStation>;
  hashes: Map<string, number>;
  // The simulated colour last written to each station's feature state.
  written: Map<string, string>;
  fill: readonly ChinaStation[];
  mode: ChinaStationMode;
  paused: boolean;
  lastLabels: string;
  lastEventRefresh: number;
  simulatedRefresh: Poller;
  disposed: boolean;
}

function collection(state: ChinaOverlayState): FeatureCollection<Point, ChinaProperties> {
  state.byId.clear();
  for (const station of [...state.stations, ...state.fill]) state.byId.set(station.id, station);
  return { type: "FeatureCollection", features: [...state.byId.values()].map(stationFeature) };
}

function addLayers(state: ChinaOverlayState): void {
  const { map } = state;
  if (state.disposed) return;
  if (!map.getSource(CHINA_STATION_SOURCE)) map.addSource(CHINA_STATION_SOURCE, { type: "geojson", data: collection(state), promoteId: "displayId" });
  if (!map.getSource(CHINA_STATION_LABEL_SOURCE)) map.addSource(CHINA_STATION_LABEL_SOURCE, { type: "geojson", data: { type: "FeatureCollection", features: [] } });
  if (!map.getLayer(CHINA_STATION_LAYER)) {
    map.addLayer({
      id: CHINA_STATION_LAYER,
      type: "circle",
      source: CHINA_STATION_SOURCE,
      paint: { ...STATION_DOT_PAINT, "circle-color": chinaColorExpression(state.mode) },
    } as Parameters<MapboxMap["addLayer"]>[0]);
  }
  if (!map.getLayer(CHINA_STATION_LABEL_LAYER)) {
    map.addLayer({
      id: CHINA_STATION_LABEL_LAYER,
      type: "symbol",
      source: CHINA_STATION_LABEL_SOURCE,
      minzoom: CHINA_LABEL_MIN_ZOOM,
      ...stationLabelStyle(["get", "label"], 20, ["top", "bottom", "left", "right"]),
    } as Parameters<MapboxMap["addLayer"]>[0]);
  }
  state.written.clear();
  state.lastLabels = "";
  refresh(state);
}

function hashOf(state: ChinaOverlayState, id: string): number {
  let hash = state.hashes.get(id);
  if (hash === undefined) {
    hash = fnv1a(id);
    state.hashes.set(id, hash);
  }
  return hash;
}

function renderedStations(state: ChinaOverlayState): ChinaStation[] {
  if (!state.map.getLayer(CHINA_STATION_LAYER)) return [];
  const seen = new Set<string>();
  const found: ChinaStation[] = [];
  for (const feature of state.map.queryRenderedFeatures({ layers: [CHINA_STATION_LAYER] })) {
    const id = (feature.properties as { displayId?: string } | null)?.displayId;
    const station = id === undefined ? undefined : state.byId.get(id);
    if (!station || seen.has(station.id)) continue;
    seen.add(station.id);
    found.push(station);
  }
  return found;
}

function simulatedOf(state: ChinaOverlayState, station: ChinaStation, atMs: number): number {
  return simulatedPga(hashOf(state, station.id), state.hotspots.weight(station), atMs);
}

function refreshColours(state: ChinaOverlayState, rendered: readonly ChinaStation[], atMs: number): void {
  for (const station of rendered) {
    const colour = simulatedColor(simulatedOf(state, station, atMs));
    if (state.written.get(station.id) === colour) continue;
    state.written.set(station.id, colour);
    state.map.setFeatureState({ source: CHINA_STATION_SOURCE, id: station.id }, { simulatedColor: colour });
  }
}

function refreshLabels(state: ChinaOverlayState, rendered: readonly ChinaStation[], atMs: number): void {
  const { map, mode } = state;
  const source = map.getSource(CHINA_STATION_LABEL_SOURCE) as GeoJSONSource | undefined;
  if (!source) return;
  const texts = labelTexts();
  const features =
    map.getZoom() < CHINA_LABEL_MIN_ZOOM
      ? []
      : rendered
          .filter((station) => !station.synthetic)
          .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
          .map((station) => ({
            type: "Feature" as const,
            geometry: { type: "Point" as const, coordinates: [station.longitude, station.latitude] },
            properties: { label: chinaStationLabel(station, mode, texts, mode === "simulated" ? simulatedOf(state, station, atMs) : null) },
          }));
  const data = { type: "FeatureCollection" as const, features };
  const text = JSON.stringify(data);
  if (text === state.lastLabels) return;
  state.lastLabels = text;
  source.setData(data);
}

function refresh(state: ChinaOverlayState): void {
  if (state.disposed || !state.map.getLayer(CHINA_STATION_LAYER)) return;
  const frozen = state.paused && state.mode === "simulated";
  if (frozen) return;
  const atMs = state.now();
  const rendered = renderedStations(state);
  if (state.mode === "simulated") refreshColours(state, rendered, atMs);
  refreshLabels(state, rendered, atMs);
}

function restartTimer(state: ChinaOverlayState): void {
  state.simulatedRefresh.stop();
  if (state.mode === "simulated" && !state.paused && !state.disposed) state.simulatedRefresh.start();
}

export function createChinaStationOverlay(map: MapboxMap, stations: readonly ChinaStation[], options: ChinaOverlayOptions = {}): ChinaStationOverlay {
  const state: ChinaOverlayState = {
    map,
    stations,
    now: options.now ?? (() => Date.now()),
    hotspots: new HotspotIndex(options.hotspots ?? []),
    byId: new Map(),
    hashes: new Map(),
    written: new Map(),
    fill: [],
    mode: "gray",
    paused: false,
    lastLabels: "",
    lastEventRefresh: -Infinity,
    // Simulated values refresh on their own period, also while the window is hidden.
    simulatedRefresh: createPoller(() => refresh(state), { intervalMs: SIMULATED_REFRESH_MS, pauseWhenHidden: false, startAtOnce: false }),
    disposed: false,
  };

  const onMapEvent = () => {
    const atMs = state.now();
    if (atMs - state.lastEventRefresh < SIMULATED_EVENT_GAP_MS) return;
    state.lastEventRefresh = atMs;
    refresh(state);
  };

  // A style still loading refuses new sources: try again on its next data event.
  const tryAddLayers = () => {
    try {
      addLayers(state);
    } catch {
      if (!state.disposed) map.once("styledata", tryAddLayers);
    }
  };
  map.on("style.load", tryAddLayers);
  map.on("idle", onMapEvent);
  map.on("moveend", onMapEvent);
  tryAddLayers();

  return {
    setFillStations(points) {
      state.fill = points.map((point) => ({ ...point, synthetic: true }));
      (map.getSource(CHINA_STATION_SOURCE) as GeoJSONSource | undefined)?.setData(collection(state));
      state.written.clear();
      refresh(state);
    },
    setMode(next) {
      state.mode = readChinaStationMode(next);
      if (map.getLayer(CHINA_STATION_LAYER)) map.setPaintProperty(CHINA_STATION_LAYER, "circle-color", chinaColorExpression(state.mode) as never);
      state.written.clear();
      restartTimer(state);
      refresh(state);
    },
    setPaused(next) {
      state.paused = next;
      restartTimer(state);
      if (!state.paused) refresh(state);
    },
    dispose() {
      state.disposed = true;
      state.simulatedRefresh.stop();
      map.off("style.load", tryAddLayers);
      map.off("styledata", tryAddLayers);
      map.off("idle", onMapEvent);
      map.off("moveend", onMapEvent);
      for (const layer of [CHINA_STATION_LABEL_LAYER, CHINA_STATION_LAYER]) if (map.getLayer(layer)) map.removeLayer(layer);
      for (const source of [CHINA_STATION_LABEL_SOURCE, CHINA_STATION_SOURCE]) if (map.getSource(source)) map.removeSource(source);
    },
  };
}
