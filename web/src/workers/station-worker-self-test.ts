// The desktop self-test's way into the station worker: the program, started
// in its station-worker self-test mode, dispatches a
// "quorvel:self-test-station-worker" window event; the page runs one "motion"
// frame through a station worker client of its own, as a map page would, and
// answers who answered it and whether the client stayed on its worker.

import type { MotionFrame, ReactionSample } from "@/seismic/detection/station-frames";

interface StationWorkerSelfTestCall {
  respond(result: unknown): void;
}

function selfTestFrame(now: number): MotionFrame {
  const samples: ReactionSample[] = [0, 12, 25].map((km, index) => ({
    id: `intensity-station-SELF${index}`,
    label: `自检台站${index}`,
    region: "自检",
    longitude: 139.7,
    latitude: 35.7 + km / 111.31949,
    intensity: 0.2,
    observedAt: now,
    network: "k_NET",
    pgaGal: 0.4,
    pgaObservedAt: now,
  }));
  return {
    kind: "motion",
    enabled: true,
    samples,
    observedAt: now,
    smart: true,
    warnings: [],
    qualitySamples: samples,
    thresholds: [-0.2, 1.5, 4.5],
  };
}

export function answerStationWorkerSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-station-worker", (event) => {
    const call = (event as CustomEvent<StationWorkerSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    void import("./station-worker-client").then(({ StationWorkerClient }) => {
      const client = new StationWorkerClient();
      let returned = false;
      client.run(selfTestFrame(Date.now()), true, (result) => {
        call.respond({
          answeredBy: returned && !client.failed ? "worker" : "page",
          workerCreated: client.usingWorker,
          failed: client.failed,
          events: result.events.length,
          quarantined: [...result.quarantined],
          covered: [...result.covered],
        });
        client.reset();
      });
      returned = true;
    });
  });
}
