// Recolours the vendor's style to the application's palette, calms the road
// network, and follows the page's colour scheme without reloading the style.

import type { Map as MapboxMap } from "mapbox-gl";

type BasemapScheme = "dark" | "light";
type PaletteRole = "land" | "landuse" | "park" | "water" | "building" | "road" | "boundary" | "text" | "halo";

export const BASEMAP_PALETTES: Record<BasemapScheme, Record<PaletteRole, string>> = {
  dark: {
    land: "#282b2f",
    landuse: "#25282c",
    park: "#272a2e",
    water: "#181c22",
    building: "#2d3035",
    road: "#737a83",
    boundary: "#a8afb8",
    text: "#e3e7ec",
    halo: "#34383e",
  },
  light: {
    land: "#f1f2f3",
    landuse: "#e5e8e9",
    park: "#dfe7e1",
    water: "#ccd6df",
    building: "#d9dde1",
    road: "#ffffff",
    boundary: "#89939e",
    text: "#20242b",
    halo: "#ffffff",
  },
};

const APP_LABEL_LAYER_IDS = [
  "observation-station-label",
  "observation-snet-label",
  "observation-kma-pews-label",
  "observation-wolfx-seis-label",
  "developer-china-station-data-label",
  "ground-motion-values",
] as const;

export function appLabelColors(layerId: string, scheme: BasemapScheme): { text: string; halo: string } | null {
  if (!(APP_LABEL_LAYER_IDS as readonly string[]).includes(layerId)) return null;
  if (scheme === "light") return { text: BASEMAP_PALETTES.light.text, halo: BASEMAP_PALETTES.light.halo };
  if (layerId === "observation-wolfx-seis-label") return { text: "#f0f4f7", halo: "rgba(12, 18, 24, 0.95)" };
  if (layerId === "ground-motion-values") return { text: "#17212b", halo: "#ffffff" };
  return { text: "#c8cdd3", halo: "rgba(18, 23, 30, 0.94)" };
}

function documentScheme(root: Element = document.documentElement): BasemapScheme {
  return getComputedStyle(root).colorScheme.trim() === "light" ? "light" : "dark";
}

// A style layer as the theme reads it.
interface ThemedLayer {
  id: string;
  type: string;
  "source-layer"?: string;
  minzoom?: number;
  paint?: Record<string, unknown>;
  layout?: Record<string, unknown>;
}

function layerWords(layer: ThemedLayer): Set<string> {
  const text = `${layer.id} ${layer["source-layer"] ?? ""}`.toLowerCase();
  return new Set(text.split(/[^a-z0-9]+/).filter(Boolean));
}

const hasAny = (words: Set<string>, candidates: readonly string[]) => candidates.some((word) => words.has(word));

const TRANSPORT_WORDS = ["road", "bridge", "tunnel", "motorway", "highway", "street", "rail", "railway", "ferry", "aeroway", "transport"];
const WATER_WORDS = ["water", "waterway", "ocean", "river", "stream"];
const PARK_WORDS = ["park", "landcover", "national-park"];
const LANDUSE_WORDS = ["landuse", "structure", "aeroway"];

function isTransportLayer(layer: ThemedLayer): boolean {
  return hasAny(layerWords(layer), TRANSPORT_WORDS);
}

const TRANSPORT_MIN_ZOOM = 7;
const TRANSPORT_OPACITY_FACTOR = 0.6;

const scaled = (value: unknown) => (typeof value === "number" ? Math.round(value * TRANSPORT_OPACITY_FACTOR * 1e6) / 1e6 : value);

// The opacity a transport layer gets: numbers scaled, the output stops of
// zoom curves scaled; other expressions are left as the style wrote them.
export function scaledOpacity(value: unknown): unknown {
  if (value === undefined) return TRANSPORT_OPACITY_FACTOR;
  if (typeof value === "number") return scaled(value);
  if (!Array.isArray(value)) return value;
  const [operator] = value;
  if (operator === "interpolate" || operator === "interpolate-hcl" || operator === "interpolate-lab") {
    return value.map((item, index) => (index >= 3 && (index - 3) % 2 === 1 ? scaled(item) : item));
  }
  if (operator === "step") {
    return value.map((item, index) => (index >= 2 && index % 2 === 0 ? scaled(item) : item));
  }
  return value;
}

// The paint colours one style layer gets in a palette (property → colour).
export function themeColors(layer: ThemedLayer, palette: Record<PaletteRole, string>): Record<string, string> {
  const words = layerWords(layer);
  switch (layer.type) {
    case "background":
      return { "background-color": palette.land };
    case "fill": {
      if (hasAny(words, WATER_WORDS)) return { "fill-color": palette.water, "fill-outline-color": palette.water };
      if (hasAny(words, PARK_WORDS)) return { "fill-color": palette.park };
      if (words.has("building")) return { "fill-color": palette.building, "fill-outline-color": palette.building };
      if (hasAny(words, LANDUSE_WORDS)) return { "fill-color": palette.landuse };
      return { "fill-color": palette.land };
    }
    case "line": {
      if (hasAny(words, WATER_WORDS)) return { "line-color": palette.water };
      if (words.has("casing") || (words.has("boundary") && words.has("bg"))) return { "line-color": palette.land };
      if (words.has("admin") || words.has("boundary")) return { "line-color": palette.boundary };
      return { "line-color": palette.road };
    }
    case "symbol": {
      const colors: Record<string, string> = { "text-color": palette.text, "text-halo-color": palette.halo };
      if (layer.paint?.["icon-color"] !== undefined) colors["icon-color"] = palette.text;
      return colors;
    }
    case "fill-extrusion":
      return { "fill-extrusion-color": palette.building };
    default:
      return {};
  }
}

interface LayerOriginal {
  minzoom: number | undefined;
  maxzoom: number | undefined;
  zoomChanged: boolean;
  paint: Record<string, unknown>;
}

export interface BasemapTheme {
  // Recolours for the document's current scheme (also called by the observer).
  refresh(): void;
  // Stops following the scheme and gives every touched layer its own values back.
  dispose(): void;
}

function styleLayers(map: MapboxMap): ThemedLayer[] {
  return (map.getStyle()?.layers ?? []) as unknown as ThemedLayer[];
}

function tryOn(action: () => void): void {
  try {
    action();
  } catch {
    // A layer the style removed meanwhile keeps nothing to theme.
  }
}

const OPACITY_PROPERTIES_BY_TYPE: Record<string, readonly string[]> = {
  line: ["line-opacity"],
  fill: ["fill-opacity"],
  symbol: ["text-opacity", "icon-opacity"],
};

export function applyBasemapTheme(map: MapboxMap, root: Element = document.documentElement): BasemapTheme {
  const originals = new Map<string, LayerOriginal>();
  const originalOf = (layerId: string): LayerOriginal => {
    let original = originals.get(layerId);
    if (!original) {
      const full = map.getLayer(layerId) as unknown as { minzoom?: number; maxzoom?: number } | undefined;
      original = { minzoom: full?.minzoom, maxzoom: full?.maxzoom, zoomChanged: false, paint: {} };
      originals.set(layerId, original);
    }
    return original;
  };
  const remember = (layerId: string, property: string): unknown => {
    const original = originalOf(layerId);
    if (!(property in original.paint)) original.paint[property] = map.getPaintProperty(layerId, property as never);
    return original.paint[property];
  };

  for (const layer of styleLayers(map)) {
    if (!isTransportLayer(layer) || (APP_LABEL_LAYER_IDS as readonly string[]).includes(layer.id)) continue;
    for (const property of OPACITY_PROPERTIES_BY_TYPE[layer.type] ?? []) {
      const value = scaledOpacity(remember(layer.id, property));
      tryOn(() => map.setPaintProperty(layer.id, property as never, value as never));
    }
    const original = originalOf(layer.id);
    original.zoomChanged = true;
    tryOn(() => map.setLayerZoomRange(layer.id, Math.max(original.minzoom ?? 0, TRANSPORT_MIN_ZOOM), original.maxzoom ?? 24));
  }

  let appliedScheme: BasemapScheme | null = null;
  const refresh = () => {
    const scheme = documentScheme(root);
    if (scheme === appliedScheme) return;
    appliedScheme = scheme;
    const palette = BASEMAP_PALETTES[scheme];
    for (const layer of styleLayers(map)) {
      const appLabel = appLabelColors(layer.id, scheme);
      const colors = appLabel ? { "text-color": appLabel.text, "text-halo-color": appLabel.halo } : themeColors(layer, palette);
      for (const [property, color] of Object.entries(colors)) {
        if (!appLabel) remember(layer.id, property);
        tryOn(() => map.setPaintProperty(layer.id, property as never, color as never));
      }
    }
  };
  refresh();

  const observer = new MutationObserver(refresh);
  observer.observe(root, { attributes: true, attributeFilter: ["data-color-mode", "class", "style"] });

  return {
    refresh: () => {
      appliedScheme = null;
      refresh();
    },
    dispose: () => {
      observer.disconnect();
      for (const [id, original] of originals) {
        if (!map.getLayer(id)) continue;
        for (const [property, value] of Object.entries(original.paint)) {
          tryOn(() => map.setPaintProperty(id, property as never, value as never));
        }
        if (original.zoomChanged) tryOn(() => map.setLayerZoomRange(id, original.minzoom ?? 0, original.maxzoom ?? 24));
      }
      originals.clear();
    },
  };
}

// Colours a layer the view adds through its lease, when it is one of the
// application's label layers.
export function colorAppLabelLayer(map: MapboxMap, layerId: string, root: Element = document.documentElement): void {
  const colors = appLabelColors(layerId, documentScheme(root));
  if (!colors || !map.getLayer(layerId)) return;
  tryOn(() => map.setPaintProperty(layerId, "text-color", colors.text));
  tryOn(() => map.setPaintProperty(layerId, "text-halo-color", colors.halo));
}
