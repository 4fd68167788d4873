// Bench worker: the station worker's engine pair, timing each frame where the
// station worker runs it (off the page thread).
import { createStationEngines, processStationFrame } from "@/seismic/detection/station-engines";
import type { StationFrame } from "@/seismic/detection/station-frames";

let engines = createStationEngines();
self.addEventListener("message", (event: MessageEvent<{ frame: StationFrame; fresh?: boolean }>) => {
  if (event.data.fresh) engines = createStationEngines();
  const started = performance.now();
  const result = processStationFrame(engines, event.data.frame);
  const ms = performance.now() - started;
  self.postMessage({ ms, quarantined: result?.quarantined.size ?? 0 });
});
