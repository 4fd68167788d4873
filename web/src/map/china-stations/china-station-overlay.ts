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
import { createPoller } from "@/platform/poller";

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

export function createChinaStationOverlay(map: MapboxMap, stations: readonly ChinaStation[], options: ChinaOverlayOptions = {}): ChinaStationOverlay {
  const now = options.now ?? (() => Date.now());
  const hotspots = new HotspotIndex(options.hotspots ?? []);
  const byId = new Map<string, ChinaStation>();
  const hashes = new Map<string, number>();
  const written = new Map<string, string>();
  let fill: readonly ChinaStation[] = [];
  let mode: ChinaStationMode = "gray";
  let paused = false;
  let lastLabels = "";
  let lastEventRefresh = -Infinity;
  // Simulated values refresh on their own period, also while the window is hidden.
  const simulatedRefresh = createPoller(() => refresh(), { intervalMs: SIMULATED_REFRESH_MS, pauseWhenHidden: false, startAtOnce: false });
  let disposed = false;

  const collection = (): FeatureCollection<Point, ChinaProperties> => {
    byId.clear();
    for (const station of [...stations, ...fill]) byId.set(station.id, station);
    return { type: "FeatureCollection", features: [...byId.values()].map(stationFeature) };
  };

  const addLayers = () => {
    if (disposed) return;
    if (!map.getSource(CHINA_STATION_SOURCE)) map.addSource(CHINA_STATION_SOURCE, { type: "geojson", data: collection(), promoteId: "displayId" });
    if (!map.getSource(CHINA_STATION_LABEL_SOURCE)) map.addSource(CHINA_STATION_LABEL_SOURCE, { type: "geojson", data: { type: "FeatureCollection", features: [] } });
    if (!map.getLayer(CHINA_STATION_LAYER)) {
      map.addLayer({
        id: CHINA_STATION_LAYER,
        type: "circle",
        source: CHINA_STATION_SOURCE,
        paint: { ...STATION_DOT_PAINT, "circle-color": chinaColorExpression(mode) },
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
    written.clear();
    lastLabels = "";
    refresh();
  };

  const hashOf = (id: string) => {
    let hash = hashes.get(id);
    if (hash === undefined) {
      hash = fnv1a(id);
      hashes.set(id, hash);
    }
    return hash;
  };

  const renderedStations = (): ChinaStation[] => {
    if (!map.getLayer(CHINA_STATION_LAYER)) return [];
    const seen = new Set<string>();
    const found: ChinaStation[] = [];
    for (const feature of map.queryRenderedFeatures({ layers: [CHINA_STATION_LAYER] })) {
      const id = (feature.properties as { displayId?: string } | null)?.displayId;
      const station = id === undefined ? undefined : byId.get(id);
      if (!station || seen.has(station.id)) continue;
      seen.add(station.id);
      found.push(station);
    }
    return found;
  };

  const simulatedOf = (station: ChinaStation, atMs: number) => simulatedPga(hashOf(station.id), hotspots.weight(station), atMs);

  function refreshColours(rendered: readonly ChinaStation[], atMs: number): void {
    for (const station of rendered) {
      const colour = simulatedColor(simulatedOf(station, atMs));
      if (written.get(station.id) === colour) continue;
      written.set(station.id, colour);
      map.setFeatureState({ source: CHINA_STATION_SOURCE, id: station.id }, { simulatedColor: colour });
    }
  }

  function refreshLabels(rendered: readonly ChinaStation[], atMs: number): void {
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
              properties: { label: chinaStationLabel(station, mode, texts, mode === "simulated" ? simulatedOf(station, atMs) : null) },
            }));
    const data = { type: "FeatureCollection" as const, features };
    const text = JSON.stringify(data);
    if (text === lastLabels) return;
    lastLabels = text;
    source.setData(data);
  }

  function refresh(): void {
    if (disposed || !map.getLayer(CHINA_STATION_LAYER)) return;
    const frozen = paused && mode === "simulated";
    if (frozen) return;
    const atMs = now();
    const rendered = renderedStations();
    if (mode === "simulated") refreshColours(rendered, atMs);
    refreshLabels(rendered, atMs);
  }

  const onMapEvent = () => {
    const atMs = now();
    if (atMs - lastEventRefresh < SIMULATED_EVENT_GAP_MS) return;
    lastEventRefresh = atMs;
    refresh();
  };

  const restartTimer = () => {
    simulatedRefresh.stop();
    if (mode === "simulated" && !paused && !disposed) simulatedRefresh.start();
  };

  // A style still loading refuses new sources: try again on its next data event.
  const tryAddLayers = () => {
    try {
      addLayers();
    } catch {
      if (!disposed) map.once("styledata", tryAddLayers);
    }
  };
  map.on("style.load", tryAddLayers);
  map.on("idle", onMapEvent);
  map.on("moveend", onMapEvent);
  tryAddLayers();

  return {
    setFillStations(points) {
      fill = points.map((point) => ({ ...point, synthetic: true }));
      (map.getSource(CHINA_STATION_SOURCE) as GeoJSONSource | undefined)?.setData(collection());
      written.clear();
      refresh();
    },
    setMode(next) {
      mode = readChinaStationMode(next);
      if (map.getLayer(CHINA_STATION_LAYER)) map.setPaintProperty(CHINA_STATION_LAYER, "circle-color", chinaColorExpression(mode) as never);
      written.clear();
      restartTimer();
      refresh();
    },
    setPaused(next) {
      paused = next;
      restartTimer();
      if (!paused) refresh();
    },
    dispose() {
      disposed = true;
      simulatedRefresh.stop();
      map.off("style.load", tryAddLayers);
      map.off("styledata", tryAddLayers);
      map.off("idle", onMapEvent);
      map.off("moveend", onMapEvent);
      for (const layer of [CHINA_STATION_LABEL_LAYER, CHINA_STATION_LAYER]) if (map.getLayer(layer)) map.removeLayer(layer);
      for (const source of [CHINA_STATION_LABEL_SOURCE, CHINA_STATION_SOURCE]) if (map.getSource(source)) map.removeSource(source);
    },
  };
}
