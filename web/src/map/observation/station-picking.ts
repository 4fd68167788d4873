// Clicks on the observation map's stations: the id of the station under the
// pointer (or null on empty map) for the detail card, and the pointer cursor
// over the same layers.
import type { Map as MapboxMap, MapMouseEvent } from "mapbox-gl";
import { pointerCursor } from "../pointer-cursor";

// Dots and intensity icons of every network (labels are not targets: they move to fit).
const STATION_PICK_LAYERS = [
  "observation-station",
  "observation-station-intensity-device",
  "observation-snet-station",
  "observation-snet-intensity-device",
  "observation-kma-pews-station",
  "observation-kma-pews-intensity-device",
  "observation-wolfx-seis-station",
] as const;

function stationIdAt(map: Pick<MapboxMap, "getLayer" | "queryRenderedFeatures">, point: MapMouseEvent["point"]): string | null {
  const layers = STATION_PICK_LAYERS.filter((id) => map.getLayer(id));
  if (layers.length === 0) return null;
  for (const feature of map.queryRenderedFeatures(point, { layers })) {
    const id = feature.properties?.id;
    if (typeof id === "string" && id !== "") return id;
  }
  return null;
}

export function watchStationClicks(map: MapboxMap, onPick: (id: string | null) => void): () => void {
  const onClick = (event: MapMouseEvent) => onPick(stationIdAt(map, event.point));
  map.on("click", onClick);
  const stopCursor = pointerCursor(map, STATION_PICK_LAYERS);
  return () => {
    map.off("click", onClick);
    stopCursor();
  };
}
