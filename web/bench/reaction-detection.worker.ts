// Bench worker: the station worker's motion step timed where it runs (off the
// page thread), the same frames through the quality selector alone for
// reference, and the recorded reaction scenes replayed here to show the
// worker gives the same events as the tests.
import { createMotionEngine, type MotionInput } from "@/seismic/detection/motion-engine";
import { StationQualitySelector } from "@/seismic/detection/quality-selector";
import { REACTION_SCENES, replayScene } from "@/seismic/detection/testing/reaction-scenes";
import { loadTravelTimeTables } from "@/seismic/estimate/travel-time-loader";

export type ReactionBenchRequest =
  | { bench: "motion"; input: MotionInput; fresh: boolean }
  | { bench: "selector"; input: MotionInput; fresh: boolean }
  | { bench: "scenes" };

export interface ReactionBenchReply {
  ms: number;
  events: number;
  tracks?: number;
  transcripts?: Record<string, string[]>;
}

const tables = loadTravelTimeTables();
let engine = createMotionEngine();
let selector = new StationQualitySelector();

self.addEventListener("message", (event: MessageEvent<ReactionBenchRequest>) => {
  void tables.then((loaded) => {
    if (!loaded) throw new Error("travel-time tables did not load");
    const data = event.data;
    let reply: ReactionBenchReply;
    if (data.bench === "scenes") {
      const transcripts: Record<string, string[]> = {};
      for (const scene of REACTION_SCENES) transcripts[scene.name] = replayScene(createMotionEngine(), scene);
      reply = { ms: 0, events: 0, transcripts };
    } else if (data.bench === "motion") {
      if (data.fresh) engine = createMotionEngine();
      const started = performance.now();
      const events = engine.step(data.input);
      reply = { ms: performance.now() - started, events: events.length };
    } else {
      if (data.fresh) selector = new StationQualitySelector();
      const started = performance.now();
      selector.ingest(data.input.samples, data.input.observedAt);
      reply = { ms: performance.now() - started, events: 0, tracks: selector.trackCount };
    }
    self.postMessage(reply);
  });
});
