// The station worker: one engine pair, one reply per frame, in order. It does
// no network access and keeps no storage. A frame that throws surfaces as the
// worker's error event, on which the page takes the frames over inline.

import { loadTravelTimeTables } from "@/seismic/estimate/travel-time-loader";
import { createStationEngines, processStationFrame } from "@/seismic/detection/station-engines";
import type { StationFrame, StationReply, StationWorkerReady } from "@/seismic/detection/station-frames";

// The EEW coverage and the kernel's EEW list need the travel-time tables;
// until they arrive every table-backed radius reads as unavailable.
void loadTravelTimeTables();
const engines = createStationEngines();
const scope = self as unknown as {
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
  postMessage(message: StationReply | StationWorkerReady): void;
};

const FRAME_KINDS = new Set(["remove", "motion", "quality"]);

scope.addEventListener("message", (event) => {
  const data = event.data as { id?: unknown; frame?: { kind?: unknown } } | null;
  if (typeof data !== "object" || data === null || typeof data.id !== "number") return;
  const frame = data.frame;
  if (typeof frame !== "object" || frame === null || !FRAME_KINDS.has(frame.kind as string)) {
    scope.postMessage({ id: data.id });
    return;
  }
  const result = processStationFrame(engines, frame as StationFrame);
  scope.postMessage(result ? { id: data.id, result } : { id: data.id });
});

// Frames are taken from here on: the page's reply budget starts now.
scope.postMessage({ ready: true });
