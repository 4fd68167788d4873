// Bench worker: the hypocentre worker as the program runs it, plus two timed
// references on the same inputs: the detector core alone, and the estimator
// input build for one event.
import { DetectorCore } from "@/seismic/detection/detector-core";
import type { ReactionSample } from "@/seismic/detection/station-frames";
import { loadTravelTimeTables, travelTimeTables } from "@/seismic/estimate/travel-time-loader";
import { buildNativeHypInput, type HypRequest } from "@/seismic/hypocentre/native-input";
import { serveHypocentreWorker } from "@/workers/hypocentre-worker-service";
import type { MessageEndpoint } from "@/workers/worker-protocol";

void loadTravelTimeTables();
serveHypocentreWorker(self as unknown as MessageEndpoint, {
  coefficients: () => travelTimeTables()?.srevCoefficients ?? null,
  directPs: () => travelTimeTables()?.directPs ?? null,
});

let core = new DetectorCore();
self.addEventListener("message", (event: MessageEvent) => {
  const data = event.data as { bench?: string; samples?: ReactionSample[]; now?: number; fresh?: boolean; request?: HypRequest; repeat?: number };
  if (data.bench === "detector") {
    if (data.fresh) core = new DetectorCore();
    const started = performance.now();
    const reacting = core.ingest(data.samples!, data.now!, [], true, true);
    self.postMessage({ bench: "detector", ms: performance.now() - started, reacting: reacting.length });
  } else if (data.bench === "input") {
    const times: number[] = [];
    let stations = 0;
    for (let i = 0; i < (data.repeat ?? 1); i += 1) {
      const started = performance.now();
      stations = buildNativeHypInput(data.request!)?.stations.length ?? 0;
      times.push(performance.now() - started);
    }
    self.postMessage({ bench: "input", times, stations });
  }
});
