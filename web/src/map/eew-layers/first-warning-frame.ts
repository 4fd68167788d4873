// The map has one worker for every GeoJSON source: a page that opens while a
// warning is current adds its stations, catalogue and the rest only after the
// map has drawn the warning's own sources, so that the fronts are not queued
// behind a dozen other sources.
//
// Contract: resolves at once without a warning; else after the first frame
// drawn with every named source loaded, or after `limitMs` at the latest
// (a source that never loads holds nothing else back for long).

import { createTimer } from "@/platform/timers";

export interface FrameMap {
  getSource(id: string): unknown;
  isSourceLoaded(id: string): boolean;
  on(type: "render", listener: () => void): unknown;
  off(type: "render", listener: () => void): unknown;
}

export function afterFirstWarningFrame(map: FrameMap, warningShown: boolean, sourceIds: readonly string[], limitMs = 3_000): Promise<void> {
  if (!warningShown) return Promise.resolve();
  return new Promise((resolve) => {
    const loaded = () => sourceIds.every((id) => map.getSource(id) !== undefined && map.isSourceLoaded(id));
    const done = () => {
      map.off("render", check);
      timer.cancel();
      resolve();
    };
    const check = () => {
      if (loaded()) done();
    };
    const timer = createTimer();
    timer.start(limitMs, done);
    map.on("render", check);
  });
}

export interface HoldMap {
  getLayer(id: string): unknown;
  getLayoutProperty(id: string, name: "visibility"): unknown;
  setLayoutProperty(id: string, name: "visibility", value: "visible" | "none"): unknown;
}

// Hides the shown layers among `ids` until the returned release is called
// (once; later calls do nothing). Every layer type a software renderer has not
// drawn yet costs it a pipeline build on its first draw: the page holds back
// layers that can wait, so the warning's first frame does not pay for them.
export function holdLayers(map: HoldMap, ids: readonly string[]): () => void {
  const held = ids.filter((id) => map.getLayer(id) !== undefined && map.getLayoutProperty(id, "visibility") !== "none");
  for (const id of held) map.setLayoutProperty(id, "visibility", "none");
  return () => {
    for (const id of held.splice(0)) if (map.getLayer(id) !== undefined) map.setLayoutProperty(id, "visibility", "visible");
  };
}
