// Which station layers show, and with which filters, for the enabled
// networks, the colour mode, the icon options, the no-data option and a replay.

import type { Map as MapboxMap } from "mapbox-gl";
import type { Feature, FeatureCollection, Point } from "geojson";
import { metricColor } from "@/seismic/intensity-colors";
import { stationCsisIcon, stationIntensityIcon } from "@/seismic/intensity-icons";
import { csisFromPga } from "@/seismic/intensity-scales";
import { stationFilter, type StationColorMode } from "./station-display";
import { BASE_FILTERS, type FoundationLayerId } from "./station-layers";

export interface StationVisibilityState {
  nied: boolean;
  global: boolean;
  trem: boolean;
  palert: boolean;
  snet: boolean;
  kmaPews: boolean;
  replayActive: boolean;
  // The station-reaction test draws its K-NET stations whatever the network switches say.
  simulationActive?: boolean;
  iconsEnabled: boolean;
  showZeroIcons: boolean;
  colorMode: StationColorMode;
  showWithoutData: boolean;
}

export interface LayerRule {
  visible: boolean;
  filter?: unknown[];
}

export function landNetworks(state: StationVisibilityState): string[] {
  return [
    ...(state.nied || state.simulationActive ? ["k_NET", "kiK_net", "NIED"] : []),
    ...(state.trem ? ["TREM"] : []),
    ...(state.palert ? ["PALERT"] : []),
    ...(state.replayActive ? ["WOLFX_SEIS_NET"] : []),
    ...(state.global ? ["GLOBAL_SEISMIC"] : []),
  ];
}

export function stationLayerRules(state: StationVisibilityState): Partial<Record<FoundationLayerId, LayerRule>> {
  const macro = state.colorMode === "macroseismic-intensity";
  const landFilter = stationFilter(["all", BASE_FILTERS.land, ["in", ["get", "stationNetwork"], ["literal", landNetworks(state)]]], state.showWithoutData);
  const landVisible = state.nied || state.global || state.trem || state.palert || state.simulationActive === true;
  const snetFilter = stationFilter(BASE_FILTERS.snet, state.showWithoutData);
  const kmaFilter = stationFilter(BASE_FILTERS.kmaPews, state.showWithoutData);
  const wolfxFilter = stationFilter(BASE_FILTERS.wolfxSeis, state.showWithoutData);
  const intensityIcons = state.iconsEnabled && !macro;
  const macroFilter = state.showZeroIcons ? landFilter : ["all", landFilter, ["!=", ["get", "stationMacroIcon"], "csis-1"]];
  return {
    "observation-station": { visible: landVisible, filter: landFilter },
    "observation-station-label": { visible: landVisible, filter: landFilter },
    "observation-station-collision-buffer": { visible: landVisible, filter: landFilter },
    "observation-station-intensity-device": { visible: landVisible && intensityIcons, filter: ["all", landFilter, ["has", "stationIcon"]] },
    "observation-station-macroseismic-device": { visible: landVisible && macro && state.iconsEnabled, filter: ["all", macroFilter, ["has", "stationMacroIcon"]] },
    "observation-snet-station": { visible: state.snet, filter: snetFilter },
    "observation-snet-label": { visible: state.snet, filter: snetFilter },
    "observation-snet-collision-buffer": { visible: state.snet, filter: snetFilter },
    "observation-snet-intensity-device": { visible: state.snet && intensityIcons, filter: ["all", snetFilter, ["has", "stationIcon"]] },
    "observation-kma-pews-station": { visible: state.kmaPews, filter: kmaFilter },
    "observation-kma-pews-label": { visible: state.kmaPews, filter: kmaFilter },
    "observation-kma-pews-intensity-device": { visible: state.kmaPews && intensityIcons, filter: ["all", kmaFilter, ["has", "stationIcon"]] },
    "observation-wolfx-seis-station": { visible: state.replayActive, filter: wolfxFilter },
    "observation-wolfx-seis-label": { visible: state.replayActive, filter: wolfxFilter },
    "observation-own-station-intensity-device": { visible: intensityIcons },
    "observation-own-station-macroseismic-device": { visible: macro && state.iconsEnabled },
  };
}

export function applyStationVisibility(map: MapboxMap, state: StationVisibilityState): void {
  for (const [id, rule] of Object.entries(stationLayerRules(state))) {
    if (!map.getLayer(id)) continue;
    map.setLayoutProperty(id, "visibility", rule.visible ? "visible" : "none");
    if (rule.filter) map.setFilter(id, rule.filter as never);
  }
}

// ---------------------------------------------------------------- user location and own station

export interface OwnStationReading {
  online: boolean;
  intensity: number | null;
  pgaGal: number | null;
  displayName?: string | null;
  quarantined?: boolean;
}

export interface UserLocationInput {
  location: [number, number] | null;
  ownStation: { coordinates: [number, number] | null; mergedWithUserLocation: boolean } | null;
  reading: OwnStationReading | null;
  replayActive: boolean;
  colorMode: StationColorMode;
  showWithoutData: boolean;
}

const OWN_STATION_FALLBACK_COLOR = "#8f98a3";

function ownStationValue(reading: OwnStationReading, mode: StationColorMode): number | null {
  if (mode === "intensity") return reading.intensity;
  return mode === "pga" ? reading.pgaGal : csisFromPga(reading.pgaGal);
}

export function userLocationFeatures(input: UserLocationInput): FeatureCollection<Point> {
  const features: Feature<Point>[] = [];
  const { reading, ownStation } = input;
  const ownShown =
    reading !== null &&
    reading.online &&
    ownStation?.coordinates != null &&
    !input.replayActive &&
    !reading.quarantined &&
    (input.showWithoutData || ownStationValue(reading, input.colorMode) !== null);
  const merged = ownShown && ownStation!.mergedWithUserLocation;
  if (input.location && !merged) {
    features.push({
      type: "Feature",
      geometry: { type: "Point", coordinates: input.location },
      properties: { kind: "user-location", title: "用户位置", color: "#4d9fff" },
    });
  }
  if (ownShown) {
    const value = ownStationValue(reading!, input.colorMode);
    const color =
      input.colorMode === "pga"
        ? metricColor("pga", reading!.pgaGal, OWN_STATION_FALLBACK_COLOR)
        : input.colorMode === "macroseismic-intensity"
          ? metricColor("macroseismic-intensity", value, OWN_STATION_FALLBACK_COLOR)
          : metricColor("intensity", reading!.intensity, OWN_STATION_FALLBACK_COLOR);
    const properties: Record<string, unknown> = {
      kind: merged ? "own-station" : "own-station-independent",
      title: reading!.displayName || "自有台站",
      color,
    };
    const icon = stationIntensityIcon(reading!.intensity, true);
    if (icon) properties.stationIcon = icon;
    const macroIcon = input.colorMode === "macroseismic-intensity" ? stationCsisIcon(value) : null;
    if (macroIcon) properties.stationMacroIcon = macroIcon;
    const coordinates = merged && input.location ? input.location : ownStation!.coordinates!;
    features.push({ type: "Feature", geometry: { type: "Point", coordinates }, properties });
  }
  return { type: "FeatureCollection", features };
}
