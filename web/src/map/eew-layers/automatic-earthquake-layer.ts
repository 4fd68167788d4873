// The stations of the automatic engine on the map (live: the user's own
// station; replay: every replay station) as dots and intensity icons. During
// a replay every observation station, reaction and user-location layer is
// hidden and restored afterwards.
import type { FeatureCollection, Point } from "geojson";
import { applyStationDisplay, type StationColorMode, type StationProperties } from "../station-display";
import { FOUNDATION_LAYER_IDS, STATION_DOT_PAINT } from "../station-layers";
import type { WaveMap } from "./eew-wave-layers";

export const HYP_STATION_SOURCE_ID = "quorvel-hyp-earthquake";
export const HYP_STATION_DOT_LAYER_ID = "quorvel-hyp-earthquake-stations";
export const HYP_STATION_ICON_LAYER_ID = "quorvel-hyp-earthquake-station-icons";
export const WENCHUAN_CAMERA = { center: [104, 31] as [number, number], zoom: 5.5 };

// The layers a replay hides: stations, reactions and the user's location.
export const REPLAY_HIDDEN_LAYERS: readonly string[] = FOUNDATION_LAYER_IDS.filter((id) => !id.startsWith("observation-grid") && id !== "observation-equator");

export interface AutomaticStation {
  id: string;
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
};

export interface AutomaticEarthquakeInputs {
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

export function automaticStationFeatures(stations: readonly AutomaticStation[], mode: StationColorMode, showZeroIcons: boolean): FeatureCollection<Point, StationProperties> {
  return {
    type: "FeatureCollection",
    features: stations.map((station) => {
      const properties: StationProperties = { id: station.id, hazard: "station", kind: "automatic", hasData: station.fresh };
      if (station.fresh && station.intensity !== null && Number.isFinite(station.intensity)) properties.instrumentalIntensity = station.intensity;
      if (station.fresh && station.pgaGal !== null && Number.isFinite(station.pgaGal)) properties.pgaGal = station.pgaGal;
      else properties.pgaEstimated = !station.fresh;
      applyStationDisplay(properties, mode, showZeroIcons);
      if (!station.fresh) {
        delete properties.stationIcon;
        delete properties.stationMacroIcon;
      }
      return { type: "Feature", id: station.id, geometry: { type: "Point", coordinates: [station.longitude, station.latitude] }, properties };
    }),
  };
}

export function createAutomaticEarthquakeLayer(map: AutomaticEarthquakeMap, inputs: AutomaticEarthquakeInputs): AutomaticEarthquakeLayer {
  let signature = "";
  let hidden: Map<string, unknown> | null = null;
  let flewToWenchuan = false;
  let disposed = false;

  const iconField = () => (inputs.colorMode() === "macroseismic-intensity" ? "stationMacroIcon" : "stationIcon");
  map.addSource(HYP_STATION_SOURCE_ID, { type: "geojson", data: { type: "FeatureCollection", features: [] } });
  map.addLayer({ id: HYP_STATION_DOT_LAYER_ID, type: "circle", source: HYP_STATION_SOURCE_ID, paint: STATION_DOT_PAINT });
  map.addLayer({
    id: HYP_STATION_ICON_LAYER_ID,
    type: "symbol",
    source: HYP_STATION_SOURCE_ID,
    layout: { "icon-image": ["get", iconField()], "icon-size": 0.24, "icon-allow-overlap": true, "icon-ignore-placement": true, visibility: inputs.showIcons() ? "visible" : "none" },
  });

  const hideStationLayers = () => {
    if (hidden) return;
    hidden = new Map();
    for (const id of REPLAY_HIDDEN_LAYERS) {
      if (!map.getLayer(id)) continue;
      hidden.set(id, map.getLayoutProperty(id, "visibility") ?? "visible");
      map.setLayoutProperty(id, "visibility", "none");
    }
  };
  const restoreStationLayers = () => {
    if (!hidden) return;
    for (const [id, visibility] of hidden) if (map.getLayer(id)) map.setLayoutProperty(id, "visibility", visibility);
    hidden = null;
    inputs.onRestoreStationLayers?.();
  };

  return {
    update(stations, replay, wenchuan = false) {
      if (disposed) return;
      if (replay) hideStationLayers();
      else restoreStationLayers();
      if (replay && wenchuan && !flewToWenchuan) {
        flewToWenchuan = true;
        map.flyTo({ center: WENCHUAN_CAMERA.center, zoom: WENCHUAN_CAMERA.zoom });
      }
      if (!wenchuan) flewToWenchuan = false;
      map.setLayoutProperty(HYP_STATION_ICON_LAYER_ID, "visibility", inputs.showIcons() ? "visible" : "none");
      map.setLayoutProperty(HYP_STATION_ICON_LAYER_ID, "icon-image", ["get", iconField()]);
      const data = automaticStationFeatures(stations, inputs.colorMode(), inputs.showZeroIcons());
      const next = JSON.stringify(data);
      if (next === signature) return;
      signature = next;
      map.getSource(HYP_STATION_SOURCE_ID)?.setData(data);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      restoreStationLayers();
      for (const id of [HYP_STATION_ICON_LAYER_ID, HYP_STATION_DOT_LAYER_ID]) if (map.getLayer(id)) map.removeLayer(id);
      if (map.getSource(HYP_STATION_SOURCE_ID)) map.removeSource(HYP_STATION_SOURCE_ID);
    },
  };
}
