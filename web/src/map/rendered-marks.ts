// What a map has actually drawn, read each time it becomes idle, for a view's
// data marks: styling hooks and end-to-end checks read what was rendered, not
// what was asked for.

import { shallowRef, watch, type ShallowRef } from "vue";
import type { Map as MapboxMap, MapboxGeoJSONFeature } from "mapbox-gl";
import type { MapLease } from "./mapbox-basemap";

export type RenderedMap = Pick<MapboxMap, "getLayer" | "queryRenderedFeatures">;

// The rendered features of those of `layers` the style has.
export function queryPresentLayers(map: RenderedMap, layers: readonly string[]): MapboxGeoJSONFeature[] {
  const present = layers.filter((id) => map.getLayer(id));
  return present.length ? map.queryRenderedFeatures({ layers: present }) : [];
}

// Follows the leased map: `read` runs again whenever it becomes idle; null
// while there is no map.
export function useRenderedMark<T>(lease: ShallowRef<MapLease | null>, read: (map: RenderedMap) => T): ShallowRef<T | null> {
  const mark = shallowRef<T | null>(null);
  watch(lease, (current) => {
    mark.value = null;
    if (!current) return;
    current.map.on("idle", () => (mark.value = read(current.map)));
  });
  return mark;
}
