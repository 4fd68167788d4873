// How many fault lines the map has drawn once it is idle, for the view's data
// mark: styling hooks and end-to-end checks read what was rendered, not which
// switch was asked for.

import { shallowRef, watch, type ShallowRef } from "vue";
import type { Map as MapboxMap } from "mapbox-gl";
import type { MapLease } from "../mapbox-basemap";
import { FAULT_LAYER_IDS } from "./fault-layers";

function renderedFaultLines(map: Pick<MapboxMap, "getLayer" | "queryRenderedFeatures">): number {
  const present = FAULT_LAYER_IDS.filter((id) => map.getLayer(id));
  return present.length ? map.queryRenderedFeatures({ layers: present }).length : 0;
}

// Follows the leased map: the count is read again whenever it becomes idle.
export function useRenderedFaults(lease: ShallowRef<MapLease | null>): ShallowRef<number | null> {
  const count = shallowRef<number | null>(null);
  watch(lease, (current) => {
    count.value = null;
    if (!current) return;
    current.map.on("idle", () => (count.value = renderedFaultLines(current.map)));
  });
  return count;
}
