// The warning fronts the map has drawn, as a count for the view's data marks.
// The fronts animate, so the map is never idle while they show: the count is
// read on the frames themselves, at most every 100 ms, and written only when
// it changes.

import { shallowRef, watch, type ShallowRef } from "vue";
import type { MapLease } from "../mapbox-basemap";
import { queryPresentLayers } from "../rendered-marks";
import { waveLayerIds } from "./eew-wave-layers";

const READ_EVERY_MS = 100;

export function useRenderedFronts(lease: ShallowRef<MapLease | null>): ShallowRef<number | null> {
  const mark = shallowRef<number | null>(null);
  const ids = waveLayerIds();
  const layers = [ids.sWave, ids.pWave, ids.geoS, ids.geoP];
  watch(lease, (current, _previous, onCleanup) => {
    mark.value = null;
    if (!current) return;
    let readAt = -Infinity;
    const read = () => {
      const now = performance.now();
      if (now - readAt < READ_EVERY_MS) return;
      readAt = now;
      const count = queryPresentLayers(current.map, layers).length;
      if (count !== mark.value) mark.value = count;
    };
    current.map.on("render", read);
    onCleanup(() => current.map.off("render", read));
  });
  return mark;
}
