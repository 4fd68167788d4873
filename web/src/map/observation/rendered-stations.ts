// What the map has drawn of its stations once it is idle: dots per network,
// the icons shown and the user's place markers, as short texts for the view's
// data marks.

import type { ShallowRef } from "vue";
import type { MapLease } from "../mapbox-basemap";
import { HYP_STATION_DOT_LAYER_ID, HYP_STATION_ICON_LAYER_ID } from "../eew-layers/automatic-earthquake-layer";
import { queryPresentLayers, useRenderedMark, type RenderedMap } from "../rendered-marks";

const DOT_LAYERS = ["observation-station", "observation-snet-station", "observation-kma-pews-station", "observation-wolfx-seis-station"];
const ICON_LAYERS = [
  "observation-station-intensity-device",
  "observation-station-macroseismic-device",
  "observation-snet-intensity-device",
  "observation-kma-pews-intensity-device",
  "observation-own-station-intensity-device",
  "observation-own-station-macroseismic-device",
  HYP_STATION_ICON_LAYER_ID,
];
const PLACE_LAYERS = ["observation-own-station-independent", "observation-user-location"];

interface RenderedStations {
  // "GLOBAL_SEISMIC:2 k_NET:14", networks in order.
  dots: string;
  // Distinct icon ids in order ("csis-4 shindo-3").
  icons: string;
  // Distinct place kinds in order ("own-station user-location").
  places: string;
  // How many stations of the automatic engine are drawn.
  engine: number;
}

const distinct = (values: Iterable<unknown>) => [...new Set([...values].filter((value): value is string => typeof value === "string"))].sort().join(" ");

function renderedStations(map: RenderedMap): RenderedStations {
  const query = (layers: readonly string[]) => queryPresentLayers(map, layers);
  const perNetwork = new Map<string, Set<unknown>>();
  for (const feature of query(DOT_LAYERS)) {
    const network = String(feature.properties?.stationNetwork ?? "");
    if (!perNetwork.has(network)) perNetwork.set(network, new Set());
    perNetwork.get(network)!.add(feature.id ?? feature.properties?.id);
  }
  const dots = [...perNetwork.entries()].sort(([a], [b]) => (a < b ? -1 : 1)).map(([network, ids]) => `${network}:${ids.size}`).join(" ");
  const iconOf = (feature: { layer?: { id: string } | null; properties?: Record<string, unknown> | null }) =>
    feature.layer?.id.endsWith("macroseismic-device") ? feature.properties?.stationMacroIcon : feature.properties?.stationIcon;
  const icons = distinct(query(ICON_LAYERS).map(iconOf));
  const places = distinct(query(PLACE_LAYERS).map((feature) => feature.properties?.kind));
  const engine = new Set(query([HYP_STATION_DOT_LAYER_ID]).map((feature) => feature.id ?? feature.properties?.id)).size;
  return { dots, icons, places, engine };
}

export function useRenderedStations(lease: ShallowRef<MapLease | null>): ShallowRef<RenderedStations | null> {
  return useRenderedMark(lease, renderedStations);
}
