// Shows the pointer cursor while a rendered feature of the given layers is
// under the mouse. Checks at most once per animation frame, never while the
// map moves, and stops when the map is removed.

import type { Map as MapboxMap, MapMouseEvent } from "mapbox-gl";

export function pointerCursor(map: MapboxMap, layerIds: readonly string[]): () => void {
  let frame: number | null = null;
  let lastPoint: MapMouseEvent["point"] | null = null;
  let showing = false;

  const check = () => {
    frame = null;
    if (!lastPoint || map.isMoving()) return;
    const present = layerIds.filter((id) => map.getLayer(id));
    const hit = present.length > 0 && map.queryRenderedFeatures(lastPoint, { layers: present }).length > 0;
    if (hit === showing) return;
    showing = hit;
    map.getCanvas().style.cursor = hit ? "pointer" : "";
  };
  const onMove = (event: MapMouseEvent) => {
    lastPoint = event.point;
    frame ??= requestAnimationFrame(check);
  };
  const onLeave = () => {
    lastPoint = null;
    if (showing) map.getCanvas().style.cursor = "";
    showing = false;
  };
  const stop = () => {
    map.off("mousemove", onMove);
    map.off("mouseout", onLeave);
    map.off("remove", stop);
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  map.on("mousemove", onMove);
  map.on("mouseout", onLeave);
  map.on("remove", stop);
  return stop;
}
