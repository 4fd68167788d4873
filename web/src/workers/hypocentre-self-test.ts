// The desktop self-test's way into the hypocentre worker: the program, started
// in its hypocentre self-test mode, dispatches a "quorvel:self-test-hypocentre"
// window event; the page starts the module worker, answers its location
// requests with the back end's estimator, feeds it a synthetic earthquake as
// 1 Hz Wolfx readings (30 s of quiet, then each station rising at its P time)
// and answers the events of the last frame.

import type { HypWorkerReply } from "./hypocentre-worker-client";
import type { HypWorkerMessage } from "./hypocentre-worker-service";

interface HypocentreSelfTestCall {
  respond(result: unknown): void;
}

// Frames run as fast as the worker answers them; the scene keeps its own clock.
const ORIGIN_AT = 1_765_000_000_000;
const AFTER_ORIGIN_SECONDS = 30;

async function runScene(): Promise<unknown> {
  const [{ loadTravelTimeTables, travelTimeTables }, scene, client, native] = await Promise.all([
    import("@/seismic/estimate/travel-time-loader"),
    import("@/seismic/hypocentre/synthetic-scene"),
    import("./hypocentre-worker-client"),
    import("@/platform/native"),
  ]);
  await loadTravelTimeTables();
  const grid = travelTimeTables()?.jma2001;
  if (!grid) return { error: "travel-time tables unavailable" };
  const stations = scene.sceneStations(grid, ORIGIN_AT);

  let computeRequests = 0;
  const computeErrors: string[] = [];
  const waiting = new Map<number, (reply: HypWorkerReply) => void>();
  const worker = client.startHypocentreWorker(
    (reply) => {
      waiting.get(reply.requestId as number)?.(reply);
      waiting.delete(reply.requestId as number);
    },
    async (input) => {
      computeRequests += 1;
      try {
        return await native.computeSrevHyp(input);
      } catch (error) {
        computeErrors.push(String(error));
        throw error;
      }
    },
  );
  let requestId = 0;
  const send = (message: Omit<HypWorkerMessage, "requestId" | "mode" | "generation" | "stationDeltas" | "nativeHyp">) =>
    new Promise<HypWorkerReply>((resolve) => {
      const id = ++requestId;
      waiting.set(id, resolve);
      worker.send({ ...message, mode: "live", generation: 1, requestId: id, stationDeltas: true, nativeHyp: true, smartSelection: true } as HypWorkerMessage);
    });
  try {
    const start = ORIGIN_AT - scene.SCENE_QUIET_SECONDS * 1000;
    await send({ type: "reset", now: start });
    let last: HypWorkerReply | null = null;
    const frameErrors: string[] = [];
    for (let at = start; at <= ORIGIN_AT + AFTER_ORIGIN_SECONDS * 1000; at += 1000) {
      last = await send({ type: "ingest", now: at, motion: scene.sceneReadings(stations, at), stations: [], removedStationIds: [], displayMotion: [], waveforms: [] });
      if ("error" in last) frameErrors.push(last.error);
    }
    const events = last && "events" in last ? last.events : [];
    return {
      computeRequests,
      computeErrors: computeErrors.slice(0, 3),
      frameErrors: frameErrors.slice(0, 3),
      events: events.map((event) => ({
        status: event.status,
        stationCount: event.stationCount,
        reasons: event.reasons,
        estimate: event.hypEstimate
          ? { longitude: event.hypEstimate.longitude, latitude: event.hypEstimate.latitude, depthKm: event.hypEstimate.depthKm }
          : null,
      })),
    };
  } finally {
    worker.stop();
  }
}

export function answerHypocentreSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-hypocentre", (event) => {
    const call = (event as CustomEvent<HypocentreSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    runScene().then(
      (result) => call.respond(result),
      (error: unknown) => call.respond({ error: String(error) }),
    );
  });
}
