// The catalogue's events on the earthquake map: one circle per shown event,
// sized by magnitude and coloured by its intensity, the selected one ringed.
// A click on a circle selects its event without moving the camera, except
// just after the EEW test tool took a place from a click on the map, when the
// same click must not also select an event under it.

import type { GeoJSONSource, Map as MapboxMap, MapMouseEvent } from "mapbox-gl";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import { intensityPresentation, NO_INTENSITY_COLOR } from "@/catalogue/catalogue-presentation";
import type { DisplayScale } from "@/seismic/intensity-scales";
import { pointerCursor } from "@/map/pointer-cursor";

const CATALOGUE_SOURCE = "catalogue-events";
const CATALOGUE_CIRCLE_LAYER = "catalogue-events-circle";
const CATALOGUE_SELECTED_LAYER = "catalogue-events-selected";
// Clicks on the catalogue right after a test-location pick are the pick's own.
export const PICK_QUIET_MS = 250;

export interface CatalogueFeature {
  type: "Feature";
  geometry: { type: "Point"; coordinates: [number, number] };
  properties: { id: string; magnitude: number; color: string; selected: boolean };
}

// The events as map features, the oldest first so the newest draw on top.
export function catalogueFeatures(events: readonly CatalogueEvent[], scale: DisplayScale, selectedId: string | null): CatalogueFeature[] {
  const features: CatalogueFeature[] = [];
  for (const event of events) {
    if (!Number.isFinite(event.latitude) || !Number.isFinite(event.longitude)) continue;
    features.push({
      type: "Feature",
      geometry: { type: "Point", coordinates: [event.longitude, event.latitude] },
      properties: {
        id: event.id,
        magnitude: event.magnitude ?? 0,
        color: intensityPresentation(event, scale).record?.color ?? NO_INTENSITY_COLOR,
        selected: event.id === selectedId,
      },
    });
  }
  return features.reverse();
}

// Whether a catalogue click counts, given when the last pick was taken.
export function catalogueClickCounts(at: number, lastPickAt: number): boolean {
  return at - lastPickAt >= PICK_QUIET_MS;
}

export interface CatalogueMapLayer {
  update(features: CatalogueFeature[]): void;
  dispose(): void;
}

export function createCatalogueMapLayer(map: MapboxMap, onSelect: (id: string, at: number) => void): CatalogueMapLayer {
  let data = { type: "FeatureCollection" as const, features: [] as CatalogueFeature[] };
  const install = () => {
    if (!map.getSource(CATALOGUE_SOURCE)) map.addSource(CATALOGUE_SOURCE, { type: "geojson", data });
    if (!map.getLayer(CATALOGUE_CIRCLE_LAYER)) {
      map.addLayer({
        id: CATALOGUE_CIRCLE_LAYER,
        type: "circle",
        source: CATALOGUE_SOURCE,
        paint: {
          "circle-radius": ["interpolate", ["linear"], ["get", "magnitude"], 0, 3, 5, 6, 8, 14],
          "circle-color": ["get", "color"],
          "circle-opacity": 0.85,
          "circle-stroke-color": "#10141a",
          "circle-stroke-width": 1,
        },
      });
    }
    if (!map.getLayer(CATALOGUE_SELECTED_LAYER)) {
      map.addLayer({
        id: CATALOGUE_SELECTED_LAYER,
        type: "circle",
        source: CATALOGUE_SOURCE,
        filter: ["==", ["get", "selected"], true],
        paint: {
          "circle-radius": ["interpolate", ["linear"], ["get", "magnitude"], 0, 8, 5, 11, 8, 19],
          "circle-color": "rgba(0,0,0,0)",
          "circle-stroke-color": "#ffffff",
          "circle-stroke-width": 2,
        },
      });
    }
  };
  const onClick = (event: MapMouseEvent) => {
    const id = event.features?.[0]?.properties?.id;
    if (typeof id === "string") onSelect(id, event.originalEvent?.timeStamp ?? performance.now());
  };
  // A new base style drops the source and layers: put them back.
  const onStyle = () => install();
  install();
  map.on("click", CATALOGUE_CIRCLE_LAYER, onClick);
  map.on("style.load", onStyle);
  const stopCursor = pointerCursor(map, [CATALOGUE_CIRCLE_LAYER]);
  return {
    update(features) {
      data = { type: "FeatureCollection", features };
      (map.getSource(CATALOGUE_SOURCE) as GeoJSONSource | undefined)?.setData(data as never);
    },
    dispose() {
      map.off("click", CATALOGUE_CIRCLE_LAYER, onClick);
      map.off("style.load", onStyle);
      stopCursor();
      for (const id of [CATALOGUE_SELECTED_LAYER, CATALOGUE_CIRCLE_LAYER]) if (map.getLayer(id)) map.removeLayer(id);
      if (map.getSource(CATALOGUE_SOURCE)) map.removeSource(CATALOGUE_SOURCE);
    },
  };
}
