// The stations of the automatic engine on the map (live: the user's own
// station; replay: every replay station) as dots and intensity icons. During
// a replay every observation station, reaction and user-location layer is
// hidden and restored afterwards. After a style reload the layers are added
// again and the last stations drawn anew.
import type { FeatureCollection, Point } from "geojson";
import { metricColor, STATION_FALLBACK_COLOR } from "@/seismic/intensity-colors";
import { stationCsisIcon, stationIntensityIcon } from "@/seismic/intensity-icons";
import { csisFromPga } from "@/seismic/intensity-scales";
import { stationKey, type StationEntry } from "@/seismic/hypocentre/station-table";
import type { StationColorMode, StationProperties } from "../station-display";
import { FOUNDATION_LAYER_IDS, STATION_DOT_PAINT, STATION_ICON_SIZE, STATION_SORT_KEY, stationIconLayout } from "../station-layers";
import type { WenchuanReactionMap } from "../reactions/wenchuan-reaction-layer";
import type { AutomaticEewMap } from "./automatic-eew-layer";
import type { WaveMap } from "./eew-wave-layers";

const HYP_STATION_SOURCE_ID = "quorvel-hyp-earthquake";
export const HYP_STATION_DOT_LAYER_ID = "quorvel-hyp-earthquake-stations";
export const HYP_STATION_ICON_LAYER_ID = "quorvel-hyp-earthquake-station-icons";
const WENCHUAN_CAMERA = { center: [104, 31] as [number, number], zoom: 5.5 };

// The layers a replay hides: stations, reactions and the user's location.
const REPLAY_HIDDEN_LAYERS: readonly string[] = FOUNDATION_LAYER_IDS.filter((id) => !id.startsWith("observation-grid") && id !== "observation-equator");

export interface AutomaticStation {
  id: string;
  label: string;
  longitude: number;
  latitude: number;
  // Only fresh stations carry a value.
  fresh: boolean;
  intensity: number | null;
  pgaGal: number | null;
}

export type AutomaticEarthquakeMap = Pick<WaveMap, "getLayer" | "addLayer" | "removeLayer" | "getSource" | "addSource" | "removeSource" | "setLayoutProperty"> & {
  getLayoutProperty(layer: string, name: string): unknown;
  flyTo(options: Record<string, unknown>): unknown;
  on(type: "style.load", listener: () => void): unknown;
  off(type: "style.load", listener: () => void): unknown;
};

// What the automatic engine's components draw on: hypocentres, stations and the Wenchuan reactions.
export type AutomaticLayersMap = AutomaticEarthquakeMap & AutomaticEewMap & WenchuanReactionMap;

interface AutomaticEarthquakeInputs {
  colorMode: () => StationColorMode;
  showIcons: () => boolean;
  showZeroIcons: () => boolean;
  // Called when a replay ends and the hidden layers are shown again.
  onRestoreStationLayers?: () => void;
}

export interface AutomaticEarthquakeLayer {
  // Live: the own station only; replay: all replay stations.
  update(stations: readonly AutomaticStation[], replay: boolean, wenchuan?: boolean): void;
  dispose(): void;
}

// The engine's station table as the layer draws it: in a replay every
// station, live only the user's own (the engine's local-waveform station).
export function automaticStations(entries: readonly StationEntry[], replay: boolean): AutomaticStation[] {
  return entries
    .filter((entry) => replay || entry.station.source === "local-waveform")
    .map((entry) => {
      const fresh = entry.status === "fresh";
      const finite = (value: number | null) => (fresh && value !== null && Number.isFinite(value) ? value : null);
      return {
        id: stationKey(entry.station),
        label: entry.station.label,
        longitude: entry.station.longitude,
        latitude: entry.station.latitude,
        fresh,
        intensity: finite(entry.intensity),
        pgaGal: finite(entry.pgaGal),
      };
    });
}

// The value in the colour mode: intensity, PGA, or CSIS from PGA; none for a station that is not fresh.
function stationValue(station: AutomaticStation, mode: StationColorMode): number | null {
  if (!station.fresh) return null;
  if (mode === "intensity") return station.intensity;
  return mode === "pga" ? station.pgaGal : csisFromPga(station.pgaGal);
}

function automaticStationFeatures(stations: readonly AutomaticStation[], mode: StationColorMode, showZeroIcons: boolean): FeatureCollection<Point, StationProperties> {
  return {
    type: "FeatureCollection",
    features: stations.map((station) => {
      const value = stationValue(station, mode);
      const properties: StationProperties = {
        id: station.id,
        hazard: "station",
        kind: "automatic-station",
        title: station.label,
        hasData: station.fresh,
        hasDisplayData: value !== null,
        stationColor: metricColor(mode, value, STATION_FALLBACK_COLOR),
      };
      if (station.fresh && station.intensity !== null) properties.instrumentalIntensity = station.intensity;
      if (station.fresh && station.pgaGal !== null) properties.pgaGal = station.pgaGal;
      // The one icon the mode shows: the CSIS level in macroseismic mode, else the JMA class.
      const icon = mode === "macroseismic-intensity" ? stationCsisIcon(value) : station.fresh ? stationIntensityIcon(station.intensity, showZeroIcons) : null;
      if (icon && (showZeroIcons || icon !== "csis-1")) properties.stationIcon = icon;
      return { type: "Feature", id: station.id, geometry: { type: "Point", coordinates: [station.longitude, station.latitude] }, properties };
    }),
  };
}

export function createAutomaticEarthquakeLayer(map: AutomaticEarthquakeMap, inputs: AutomaticEarthquakeInputs): AutomaticEarthquakeLayer {
  let signature = "";
  // The visibility each hidden layer had before the replay hid it.
  let hidden: Map<string, unknown> | null = null;
  let flewToWenchuan = false;
  let disposed = false;
  let last: { stations: readonly AutomaticStation[]; replay: boolean; wenchuan: boolean } | null = null;

  const addLayers = () => {
    if (!map.getSource(HYP_STATION_SOURCE_ID)) map.addSource(HYP_STATION_SOURCE_ID, { type: "geojson", data: { type: "FeatureCollection", features: [] } });
    if (!map.getLayer(HYP_STATION_DOT_LAYER_ID)) {
      map.addLayer({ id: HYP_STATION_DOT_LAYER_ID, type: "circle", source: HYP_STATION_SOURCE_ID, layout: { "circle-sort-key": STATION_SORT_KEY }, paint: STATION_DOT_PAINT });
    }
    if (!map.getLayer(HYP_STATION_ICON_LAYER_ID)) {
      map.addLayer({
        id: HYP_STATION_ICON_LAYER_ID,
        type: "symbol",
        source: HYP_STATION_SOURCE_ID,
        filter: ["has", "stationIcon"],
        layout: { ...stationIconLayout("stationIcon", STATION_ICON_SIZE), visibility: inputs.showIcons() ? "visible" : "none" },
      });
    }
  };

  // Every station layer the replay hides goes to "none"; what it showed is
  // remembered, and a layer shown again meanwhile (a rule applied, a style
  // reloaded) is remembered as it is now and hidden again.
  const hideStationLayers = () => {
    hidden ??= new Map();
    for (const id of REPLAY_HIDDEN_LAYERS) {
      if (!map.getLayer(id)) continue;
      const visibility = map.getLayoutProperty(id, "visibility") ?? "visible";
      if (visibility === "none") continue;
      hidden.set(id, visibility);
      map.setLayoutProperty(id, "visibility", "none");
    }
  };
  const restoreStationLayers = () => {
    if (!hidden) return;
    for (const [id, visibility] of hidden) if (map.getLayer(id)) map.setLayoutProperty(id, "visibility", visibility);
    hidden = null;
    inputs.onRestoreStationLayers?.();
  };

  const update = (stations: readonly AutomaticStation[], replay: boolean, wenchuan = false) => {
    if (disposed) return;
    last = { stations, replay, wenchuan };
    if (replay) hideStationLayers();
    else restoreStationLayers();
    if (replay && wenchuan && !flewToWenchuan) {
      flewToWenchuan = true;
      map.flyTo({ center: WENCHUAN_CAMERA.center, zoom: WENCHUAN_CAMERA.zoom });
    }
    if (!wenchuan) flewToWenchuan = false;
    map.setLayoutProperty(HYP_STATION_ICON_LAYER_ID, "visibility", inputs.showIcons() ? "visible" : "none");
    const data = automaticStationFeatures(stations, inputs.colorMode(), inputs.showZeroIcons());
    const next = JSON.stringify(data);
    if (next === signature) return;
    signature = next;
    map.getSource(HYP_STATION_SOURCE_ID)?.setData(data);
  };

  // A new style dropped the layers: they come back with the last stations.
  const onStyle = () => {
    if (disposed) return;
    addLayers();
    signature = "";
    if (last) update(last.stations, last.replay, last.wenchuan);
  };
  addLayers();
  map.on("style.load", onStyle);

  return {
    update,
    dispose() {
      if (disposed) return;
      disposed = true;
      map.off("style.load", onStyle);
      restoreStationLayers();
      for (const id of [HYP_STATION_ICON_LAYER_ID, HYP_STATION_DOT_LAYER_ID]) if (map.getLayer(id)) map.removeLayer(id);
      if (map.getSource(HYP_STATION_SOURCE_ID)) map.removeSource(HYP_STATION_SOURCE_ID);
    },
  };
}
