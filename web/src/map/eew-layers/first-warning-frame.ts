// The map has one worker for every GeoJSON source: a page that opens while a
// warning is current adds its stations, catalogue and the rest only after the
// map has drawn the warning's own sources, so that the fronts are not queued
// behind a dozen other sources.
//
// Contract: resolves at once without a warning; else after the first frame
// drawn with every named source loaded, or after `limitMs` at the latest
// (a source that never loads holds nothing else back for long).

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
      clearTimeout(timer);
      resolve();
    };
    const check = () => {
      if (loaded()) done();
    };
    const timer = setTimeout(done, limitMs);
    map.on("render", check);
  });
}
