// The observation foundation layers: graticule, station dots, icons and
// labels of every network, reaction cells, and the user's location and own
// station, in their drawing order. Every map page gets them (the shared map
// adds them on style load and at each lease).

import type { Map as MapboxMap } from "mapbox-gl";
import type { FeatureCollection, LineString } from "geojson";
import { translateText } from "@/i18n/text-tables";

export const GRATICULE_SOURCE_ID = "observation-graticule";
export const STATION_SOURCE_ID = "observations";
export const REACTION_SOURCE_ID = "station-reaction";
export const USER_LOCATION_SOURCE_ID = "observation-user-location";
export const FOUNDATION_SOURCE_IDS = [GRATICULE_SOURCE_ID, STATION_SOURCE_ID, REACTION_SOURCE_ID, USER_LOCATION_SOURCE_ID] as const;

export const FOUNDATION_LAYER_IDS = [
  "observation-grid-minor",
  "observation-grid-major",
  "observation-equator",
  "observation-station",
  "observation-snet-station",
  "observation-snet-intensity-device",
  "observation-snet-collision-buffer",
  "observation-snet-label",
  "observation-kma-pews-station",
  "observation-kma-pews-intensity-device",
  "observation-kma-pews-label",
  "observation-wolfx-seis-station",
  "observation-wolfx-seis-label",
  "observation-station-collision-buffer",
  "observation-station-intensity-device",
  "observation-station-label",
  "station-reaction-fill",
  "station-reaction-outline",
  "observation-own-station-independent",
  "observation-user-location-halo",
  "observation-user-location",
  "observation-user-location-core",
  "observation-station-macroseismic-device",
  "observation-own-station-intensity-device",
  "observation-own-station-macroseismic-device",
] as const;
export type FoundationLayerId = (typeof FOUNDATION_LAYER_IDS)[number];
// The map's latitude and longitude lines.
export const GRATICULE_LAYER_IDS: readonly FoundationLayerId[] = ["observation-grid-minor", "observation-grid-major", "observation-equator"];

export const COLLISION_BUFFER_IMAGE = "station-collision-buffer";
export const STATION_DOT_FALLBACK_COLOR = "#b7bdc5";

export interface StationLabelTexts {
  acceleration: string;
  surface: string;
  underground: string;
  depth: string;
  instrument: string;
}

// The label words in the current language (rebuild the labels with them after a locale change).
export function stationLabelTexts(): StationLabelTexts {
  return {
    acceleration: translateText("mapDetail.acceleration"),
    surface: translateText("mapDetail.surface"),
    underground: translateText("mapDetail.underground"),
    depth: translateText("mapDetail.depth"),
    instrument: translateText("mapDetail.instrument"),
  };
}

type Expression = unknown[];
type LayerSpec = Record<string, unknown> & { id: FoundationLayerId };

const kindIs = (kind: string): Expression => ["==", ["get", "kind"], kind];
const kindIn = (...kinds: string[]): Expression => ["in", ["get", "kind"], ["literal", kinds]];

// Filters before the visibility rules narrow them to the enabled networks.
export const BASE_FILTERS = {
  land: ["!", kindIn("snet-station", "kma-pews-station", "wolfx-seis-station")] as Expression,
  snet: kindIs("snet-station"),
  kmaPews: kindIs("kma-pews-station"),
  wolfxSeis: kindIs("wolfx-seis-station"),
};

// Stronger stations draw on top.
export const STATION_SORT_KEY: Expression = ["coalesce", ["get", "instrumentalIntensity"], -999];
const zoomCurve = (...stops: number[]): Expression => ["interpolate", ["linear"], ["zoom"], ...stops];
const text = (field: string, fallback = "---"): Expression => ["to-string", ["coalesce", ["get", field], fallback]];

export const STATION_DOT_PAINT = {
  // The station feed sets a changed colour as feature state, ahead of the property.
  "circle-color": ["coalesce", ["feature-state", "stationColor"], ["get", "stationColor"], STATION_DOT_FALLBACK_COLOR],
  "circle-radius": zoomCurve(2, 1.42, 4, 2.13, 6, 3.29, 8, 4.96),
  "circle-opacity": 0.86,
  "circle-pitch-alignment": "map",
};

function dotLayer(id: FoundationLayerId, filter: Expression, hidden = false): LayerSpec {
  return {
    id,
    type: "circle",
    source: STATION_SOURCE_ID,
    filter,
    layout: { "circle-sort-key": STATION_SORT_KEY, ...(hidden ? { visibility: "none" } : {}) },
    paint: STATION_DOT_PAINT,
  };
}

// How every station icon layer places its icons: on the map, over each other, the strongest on top.
export function stationIconLayout(iconField: string, size: Expression): Record<string, unknown> {
  return {
    "icon-image": ["get", iconField],
    "icon-size": size,
    "icon-anchor": "center",
    "icon-allow-overlap": true,
    "icon-ignore-placement": true,
    "icon-pitch-alignment": "map",
    "icon-rotation-alignment": "map",
    "symbol-sort-key": STATION_SORT_KEY,
  };
}

function iconLayer(id: FoundationLayerId, source: string, filter: Expression, iconField: string, size: Expression): LayerSpec {
  return {
    id,
    type: "symbol",
    source,
    filter: ["all", filter, ["has", iconField]],
    layout: stationIconLayout(iconField, size),
  };
}

export const STATION_ICON_SIZE = zoomCurve(2, 0.16, 4, 0.2, 6, 0.27, 8, 0.36);

function collisionBufferLayer(id: FoundationLayerId, filter: Expression): LayerSpec {
  return {
    id,
    type: "symbol",
    source: STATION_SOURCE_ID,
    filter,
    minzoom: 9,
    layout: {
      "icon-image": COLLISION_BUFFER_IMAGE,
      "icon-size": zoomCurve(9, 0.9, 12, 1.2),
      "icon-padding": 2,
      "icon-allow-overlap": true,
      "icon-ignore-placement": false,
    },
  };
}

// The station label style; other layers (Chinese stations) reuse it with their own max width and anchors.
export function stationLabelStyle(textField: Expression, maxWidth = 14, anchors: string[] = ["top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"]) {
  return {
    layout: {
      "text-field": textField,
      "text-size": 11.025,
      "text-variable-anchor": anchors,
      "text-radial-offset": 1.5,
      "text-line-height": 1.2,
      "text-max-width": maxWidth,
      "text-padding": 4.2,
      "text-justify": "auto",
    },
    paint: {
      "text-color": "#c8cdd3",
      "text-opacity": ["case", ["==", ["get", "isSuspended"], true], 0.48, 0.92],
      "text-halo-color": "rgba(18, 23, 30, 0.94)",
      "text-halo-width": 2.625,
      "text-halo-blur": 0.45,
    },
  };
}

function labelLayer(id: FoundationLayerId, filter: Expression, textField: Expression, minzoom: number): LayerSpec {
  return { id, type: "symbol", source: STATION_SOURCE_ID, filter, minzoom, ...stationLabelStyle(textField) } as LayerSpec;
}

export function landLabelField(texts: StationLabelTexts): Expression {
  return [
    "concat",
    text("title", ""),
    `\n● ${texts.acceleration} `,
    text("acceleration"),
    `\n● ${texts.surface} `,
    text("surfaceIntensity"),
    ["case", ["==", ["get", "stationNetwork"], "kiK_net"], ["concat", `\n● ${texts.underground} `, text("undergroundIntensity")], ""],
  ];
}

export function snetLabelField(texts: StationLabelTexts): Expression {
  return [
    "concat",
    text("title", ""),
    `\n● ${texts.depth} `,
    text("waterDepth"),
    " m",
    `\n● ${texts.instrument} `,
    text("surfaceIntensity"),
    "\nPGA ",
    text("acceleration"),
  ];
}

const kmaPewsLabelField: Expression = ["concat", text("title", ""), "\n", text("stationMetricLabel"), "\nMMI ", text("rawIntensityLabel")];

const wolfxSeisLabelField: Expression = [
  "concat",
  text("title", ""),
  "\nPGA ",
  text("acceleration"),
  "\n",
  text("surfaceIntensity"),
];

const userKinds = ["user-location", "own-station"];
const mergedOwnStation: Expression = kindIs("own-station");
const ownStationKinds = kindIn("own-station", "own-station-independent");

export function foundationLayers(texts: StationLabelTexts = stationLabelTexts()): LayerSpec[] {
  const graticule = (id: FoundationLayerId, kind: string, color: string, opacity: number, width: number): LayerSpec => ({
    id,
    type: "line",
    source: GRATICULE_SOURCE_ID,
    filter: kindIs(kind),
    paint: { "line-color": color, "line-opacity": opacity, "line-width": width },
  });
  return [
    graticule("observation-grid-minor", "minor", "#315065", 0.24, 0.6),
    graticule("observation-grid-major", "major", "#4c7188", 0.32, 0.8),
    graticule("observation-equator", "equator", "#6e91a5", 0.4, 1),
    dotLayer("observation-station", BASE_FILTERS.land),
    dotLayer("observation-snet-station", BASE_FILTERS.snet, true),
    iconLayer("observation-snet-intensity-device", STATION_SOURCE_ID, BASE_FILTERS.snet, "stationIcon", STATION_ICON_SIZE),
    collisionBufferLayer("observation-snet-collision-buffer", BASE_FILTERS.snet),
    labelLayer("observation-snet-label", BASE_FILTERS.snet, snetLabelField(texts), 9),
    dotLayer("observation-kma-pews-station", BASE_FILTERS.kmaPews),
    iconLayer("observation-kma-pews-intensity-device", STATION_SOURCE_ID, BASE_FILTERS.kmaPews, "stationIcon", STATION_ICON_SIZE),
    labelLayer("observation-kma-pews-label", BASE_FILTERS.kmaPews, kmaPewsLabelField, 9),
    dotLayer("observation-wolfx-seis-station", BASE_FILTERS.wolfxSeis),
    labelLayer("observation-wolfx-seis-label", BASE_FILTERS.wolfxSeis, wolfxSeisLabelField, 7),
    collisionBufferLayer("observation-station-collision-buffer", BASE_FILTERS.land),
    iconLayer("observation-station-intensity-device", STATION_SOURCE_ID, BASE_FILTERS.land, "stationIcon", STATION_ICON_SIZE),
    labelLayer("observation-station-label", BASE_FILTERS.land, landLabelField(texts), 9),
    {
      id: "station-reaction-fill",
      type: "fill",
      source: REACTION_SOURCE_ID,
      paint: { "fill-color": ["coalesce", ["get", "color"], "#ff5a4f"], "fill-opacity": ["coalesce", ["get", "fillOpacity"], 0.28] },
    },
    {
      id: "station-reaction-outline",
      type: "line",
      source: REACTION_SOURCE_ID,
      paint: { "line-color": ["coalesce", ["get", "color"], "#ff5a4f"], "line-width": 1.2, "line-opacity": 0.9 },
    },
    {
      id: "observation-own-station-independent",
      type: "circle",
      source: USER_LOCATION_SOURCE_ID,
      filter: kindIs("own-station-independent"),
      paint: {
        "circle-color": ["coalesce", ["get", "color"], "#8f98a3"],
        "circle-radius": zoomCurve(2, 3, 8, 6),
        "circle-stroke-color": "#ffffff",
        "circle-stroke-width": 1.2,
        "circle-pitch-alignment": "map",
      },
    },
    {
      id: "observation-user-location-halo",
      type: "circle",
      source: USER_LOCATION_SOURCE_ID,
      filter: kindIn(...userKinds),
      paint: {
        "circle-color": ["coalesce", ["get", "color"], "#5ca9ff"],
        "circle-radius": ["case", mergedOwnStation, 12, 9],
        "circle-opacity": ["case", mergedOwnStation, 0.3, 0.16],
        "circle-pitch-alignment": "map",
      },
    },
    {
      id: "observation-user-location",
      type: "circle",
      source: USER_LOCATION_SOURCE_ID,
      filter: kindIn(...userKinds),
      paint: {
        "circle-color": ["coalesce", ["get", "color"], "#4d9fff"],
        "circle-radius": ["case", mergedOwnStation, 6, 4.2],
        "circle-stroke-color": "#ffffff",
        "circle-stroke-width": ["case", mergedOwnStation, 1.8, 1.2],
        "circle-pitch-alignment": "map",
      },
    },
    {
      id: "observation-user-location-core",
      type: "circle",
      source: USER_LOCATION_SOURCE_ID,
      filter: kindIs("user-location"),
      paint: { "circle-color": "#ffffff", "circle-radius": 1.3, "circle-pitch-alignment": "map" },
    },
    iconLayer("observation-station-macroseismic-device", STATION_SOURCE_ID, BASE_FILTERS.land, "stationMacroIcon", STATION_ICON_SIZE),
    iconLayer("observation-own-station-intensity-device", USER_LOCATION_SOURCE_ID, ownStationKinds, "stationIcon", ownStationIconSize()),
    iconLayer("observation-own-station-macroseismic-device", USER_LOCATION_SOURCE_ID, ownStationKinds, "stationMacroIcon", ownStationIconSize()),
  ];
}

function ownStationIconSize(): Expression {
  return ["interpolate", ["linear"], ["zoom"], 2, ["case", mergedOwnStation, 0.36, 0.16], 4, 0.2, 6, 0.27, 8, 0.36];
}

// Meridians every 15° between 80° S and 80° N, parallels every 15° between
// 75° S and 75° N (major every 30°), and the equator, sampled every 2.5° so
// they curve on the globe.
export function graticuleLines(): FeatureCollection<LineString, { kind: "minor" | "major" | "equator" }> {
  const features: FeatureCollection<LineString, { kind: "minor" | "major" | "equator" }>["features"] = [];
  const steps = (from: number, to: number, step: number) => {
    const values: number[] = [];
    for (let value = from; value <= to + 1e-9; value += step) values.push(value);
    return values;
  };
  for (const longitude of steps(-180, 165, 15)) {
    features.push({
      type: "Feature",
      properties: { kind: longitude % 30 === 0 ? "major" : "minor" },
      geometry: { type: "LineString", coordinates: steps(-80, 80, 2.5).map((latitude) => [longitude, latitude]) },
    });
  }
  for (const latitude of steps(-75, 75, 15)) {
    const kind = latitude === 0 ? "equator" : latitude % 30 === 0 ? "major" : "minor";
    features.push({
      type: "Feature",
      properties: { kind },
      geometry: { type: "LineString", coordinates: steps(-180, 180, 2.5).map((longitude) => [longitude, latitude]) },
    });
  }
  return { type: "FeatureCollection", features };
}

const emptyCollection = (): FeatureCollection => ({ type: "FeatureCollection", features: [] });

function addCollisionBufferImage(map: MapboxMap): void {
  if (map.hasImage(COLLISION_BUFFER_IMAGE)) return;
  map.addImage(COLLISION_BUFFER_IMAGE, { width: 24, height: 24, data: new Uint8Array(24 * 24 * 4) });
}

// Adds the sources and layers that are missing, each layer in its place in
// the order; answers how many foundation layers the map has afterwards.
export function addFoundationLayers(map: MapboxMap, texts: StationLabelTexts = stationLabelTexts()): number {
  addCollisionBufferImage(map);
  const sources: Record<string, FeatureCollection> = {
    [GRATICULE_SOURCE_ID]: graticuleLines(),
    [STATION_SOURCE_ID]: emptyCollection(),
    [REACTION_SOURCE_ID]: emptyCollection(),
    [USER_LOCATION_SOURCE_ID]: emptyCollection(),
  };
  for (const [id, data] of Object.entries(sources)) {
    if (map.getSource(id)) continue;
    // The station source keeps feature ids so that partial updates can address them.
    map.addSource(id, id === STATION_SOURCE_ID ? { type: "geojson", data, dynamic: true, promoteId: "id" } as never : { type: "geojson", data });
  }
  const layers = foundationLayers(texts);
  for (let index = layers.length - 1; index >= 0; index -= 1) {
    const layer = layers[index]!;
    if (map.getLayer(layer.id)) continue;
    const before = layers.slice(index + 1).find((next) => map.getLayer(next.id))?.id;
    map.addLayer(layer as never, before);
  }
  return FOUNDATION_LAYER_IDS.filter((id) => map.getLayer(id)).length;
}

export function removeFoundationLayers(map: MapboxMap): void {
  for (const id of [...FOUNDATION_LAYER_IDS].reverse()) if (map.getLayer(id)) map.removeLayer(id);
  for (const id of FOUNDATION_SOURCE_IDS) if (map.getSource(id)) map.removeSource(id);
}

// Puts the station labels in the current words (after a locale change).
export function updateStationLabelTexts(map: MapboxMap, texts: StationLabelTexts): void {
  if (map.getLayer("observation-station-label")) map.setLayoutProperty("observation-station-label", "text-field", landLabelField(texts) as never);
  if (map.getLayer("observation-snet-label")) map.setLayoutProperty("observation-snet-label", "text-field", snetLabelField(texts) as never);
}
