// The ocean page's layers on the shared map: the coloured coast segments of
// the shown areas (source "tsunami-coasts", layers "tsunami-line" and
// "tsunami-selected"), their blinking, and the observed-height markers.

import type { Map as MapboxMap } from "mapbox-gl";
import type { CoastFeature } from "@/tsunami/tsunami-details";
import { GLOBE_COLUMN_LAYER, GLOBE_COLUMN_SOURCE } from "./globe-columns";
import { createTimer } from "@/platform/timers";

const COAST_SOURCE = "tsunami-coasts";
const LINE_LAYER = "tsunami-line";
const SELECTED_LAYER = "tsunami-selected";
const BLINK_VISIBLE_MS = 3_000;
const BLINK_HIDDEN_MS = 500;
const COAST_FILE = "/map-data/japan-tsunami-coasts.json";
const MAX_COAST_BYTES = 8 * 1024 * 1024;

export const JAPAN_VIEW = { center: [139, 36] as [number, number], zoom: 4.4, bearing: 0, pitch: 0 };

export async function loadCoasts(fetcher: typeof fetch = fetch): Promise<{ features: unknown[] }> {
  const response = await fetcher(COAST_FILE);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const text = await response.text();
  if (text.length > MAX_COAST_BYTES) throw new Error("Coast file too large");
  const value = JSON.parse(text) as { features?: unknown };
  if (!value || !Array.isArray(value.features)) throw new Error("Invalid coast file");
  return { features: value.features };
}

function collection(features: CoastFeature[]) {
  return { type: "FeatureCollection" as const, features } as unknown as GeoJSON.FeatureCollection;
}

export interface CoastLayers {
  setFeatures(features: CoastFeature[]): void;
  setSelected(code: string | null): void;
  setBlinking(on: boolean): void;
  dispose(): void;
}

function firstLabelLayer(map: MapboxMap): string | undefined {
  return map.getStyle()?.layers?.find((layer) => layer.type === "symbol")?.id;
}

export function installCoastLayers(map: MapboxMap): CoastLayers {
  const blinkTimer = createTimer();
  let visible = true;
  const before = firstLabelLayer(map);
  map.addSource(COAST_SOURCE, { type: "geojson", data: collection([]) });
  map.addLayer(
    {
      id: SELECTED_LAYER,
      type: "line",
      source: COAST_SOURCE,
      filter: ["==", ["get", "code"], ""],
      layout: { "line-cap": "round", "line-join": "round" },
      paint: { "line-color": "#ffffff", "line-width": 10, "line-opacity": 0.95 },
    },
    before,
  );
  map.addLayer(
    {
      id: LINE_LAYER,
      type: "line",
      source: COAST_SOURCE,
      layout: { "line-cap": "round", "line-join": "round" },
      paint: {
        "line-color": ["get", "colour"],
        "line-width": ["interpolate", ["linear"], ["zoom"], 3, 3, 7, 7],
      },
    },
    before,
  );

  const show = (on: boolean) => {
    visible = on;
    if (map.getLayer(LINE_LAYER)) map.setLayoutProperty(LINE_LAYER, "visibility", on ? "visible" : "none");
  };
  const stopBlink = () => {
    blinkTimer.cancel();
    show(true);
  };
  const step = () => {
    show(!visible);
    blinkTimer.start(visible ? BLINK_VISIBLE_MS : BLINK_HIDDEN_MS, step);
  };

  return {
    setFeatures(features) {
      (map.getSource(COAST_SOURCE) as { setData?: (data: unknown) => void } | undefined)?.setData?.(collection(features));
    },
    setSelected(code) {
      if (map.getLayer(SELECTED_LAYER)) map.setFilter(SELECTED_LAYER, ["==", ["get", "code"], code ?? ""]);
    },
    setBlinking(on) {
      if (!on) return stopBlink();
      if (blinkTimer.pending) return;
      show(true);
      blinkTimer.start(BLINK_VISIBLE_MS, step);
    },
    dispose() {
      stopBlink();
      for (const layer of [LINE_LAYER, SELECTED_LAYER]) if (map.getLayer(layer)) map.removeLayer(layer);
      if (map.getSource(COAST_SOURCE)) map.removeSource(COAST_SOURCE);
    },
  };
}

// The bounds of the given coast features, or null when none has points.
export function featureBounds(features: CoastFeature[]): [[number, number], [number, number]] | null {
  let west = Infinity;
  let south = Infinity;
  let east = -Infinity;
  let north = -Infinity;
  for (const feature of features) {
    const lines = (feature.geometry as { coordinates?: number[][][] } | null)?.coordinates ?? [];
    for (const line of lines) {
      for (const [x, y] of line) {
        if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
        west = Math.min(west, x!);
        east = Math.max(east, x!);
        south = Math.min(south, y!);
        north = Math.max(north, y!);
      }
    }
  }
  return west <= east ? [[west, south], [east, north]] : null;
}

export interface GlobeColumnLayer {
  set(data: unknown): void;
  dispose(): void;
}

// The 3-D observed-height columns of the globe (see globe-columns.ts).
export function installGlobeColumns(map: MapboxMap): GlobeColumnLayer {
  map.addSource(GLOBE_COLUMN_SOURCE, { type: "geojson", data: collection([]) });
  map.addLayer({
    id: GLOBE_COLUMN_LAYER,
    type: "fill-extrusion",
    source: GLOBE_COLUMN_SOURCE,
    paint: {
      "fill-extrusion-color": ["get", "colour"],
      "fill-extrusion-base": ["get", "base"],
      "fill-extrusion-height": ["get", "height"],
      "fill-extrusion-opacity": 0.92,
    },
  });
  return {
    set(data) {
      (map.getSource(GLOBE_COLUMN_SOURCE) as { setData?: (value: unknown) => void } | undefined)?.setData?.(data);
    },
    dispose() {
      if (map.getLayer(GLOBE_COLUMN_LAYER)) map.removeLayer(GLOBE_COLUMN_LAYER);
      if (map.getSource(GLOBE_COLUMN_SOURCE)) map.removeSource(GLOBE_COLUMN_SOURCE);
    },
  };
}
