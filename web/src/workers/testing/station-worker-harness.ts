// Part of the worker harness page (browser tests only, never part of the
// program's build): the station worker client with its real module worker, on
// `globalThis.__stationWorker`.
// `runFrames` runs one frame per second of a station that jumps to 2.0 while
// three neighbours stay flat, and answers how each result arrived.
import type { MotionFrame, ReactionSample, StationResult } from "@/seismic/detection/station-frames";
import { StationWorkerClient } from "../station-worker-client";

const T0 = Date.parse("2026-03-01T00:00:00Z");

function samples(t: number): ReactionSample[] {
  return [0, 10, 20, 30].map((km) => ({
    id: `intensity-station-${km}`,
    longitude: 140,
    latitude: 36 + km / 111.31949,
    intensity: km === 0 && t >= 30 ? 2 : 0,
    observedAt: T0 + t * 1_000,
    network: "k_NET",
  }));
}

const frame = (t: number): MotionFrame => ({
  kind: "motion",
  enabled: true,
  samples: samples(t),
  observedAt: T0 + t * 1_000,
  smart: true,
  warnings: [],
  qualitySamples: samples(t),
  thresholds: [-0.2, 1.5, 4.5],
});

const client = new StationWorkerClient();

// Every frame's result, one frame at a time as the map sends them, with
// whether it came back after `run` returned (the worker's way).
async function runFrames(count: number): Promise<{ late: boolean; quarantined: string[]; events: number }[]> {
  const results: { late: boolean; quarantined: string[]; events: number }[] = [];
  for (let t = 0; t < count; t += 1) {
    await new Promise<void>((resolve) => {
      let returned = false;
      client.run(frame(t), true, (result: StationResult) => {
        results.push({ late: returned, quarantined: [...result.quarantined], events: result.events.length });
        resolve();
      });
      returned = true;
    });
  }
  return results;
}

Object.assign(globalThis, {
  __stationWorker: {
    runFrames,
    state: () => ({ failed: client.failed, usingWorker: client.usingWorker, pending: client.pendingCount }),
  },
});
