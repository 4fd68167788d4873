// How many fault lines the map has drawn once it is idle, for the view's data mark.

import type { ShallowRef } from "vue";
import type { MapLease } from "../mapbox-basemap";
import { queryPresentLayers, useRenderedMark } from "../rendered-marks";
import { FAULT_LAYER_IDS } from "./fault-layers";

export function useRenderedFaults(lease: ShallowRef<MapLease | null>): ShallowRef<number | null> {
  return useRenderedMark(lease, (map) => queryPresentLayers(map, FAULT_LAYER_IDS).length);
}
