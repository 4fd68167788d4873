// The areas the regional fill has drawn once the map is idle, as a short text
// for the view's data marks: "CN-TW-10014010:1 JP-350:3", each area's id and
// its grade in the display scale, sorted by id.

import type { ShallowRef } from "vue";
import type { MapLease } from "../mapbox-basemap";
import { queryPresentLayers, useRenderedMark, type RenderedMap } from "../rendered-marks";
import { AREA_FILL_LAYER_ID } from "./intensity-area-overlay";

function renderedAreas(map: RenderedMap): string {
  const grades = new Map<string, string>();
  for (const feature of queryPresentLayers(map, [AREA_FILL_LAYER_ID])) {
    const id = feature.properties?.areaId;
    // A colour-only change reaches the map as feature state, which wins over the properties.
    const grade = (feature.state as Record<string, unknown> | undefined)?.grade ?? feature.properties?.grade;
    if (typeof id === "string") grades.set(id, String(grade ?? ""));
  }
  return [...grades.entries()].sort(([a], [b]) => (a < b ? -1 : 1)).map(([id, grade]) => `${id}:${grade}`).join(" ");
}

export function useRenderedAreas(lease: ShallowRef<MapLease | null>): ShallowRef<string | null> {
  return useRenderedMark(lease, renderedAreas);
}
