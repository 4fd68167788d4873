// The observation map's reaction detection round: at most one a second while
// live (and soon after new data), the motion frame handed to the station
// worker client, and its result applied. A round counter drops results of
// rounds started before a reset.
import type { ReactionEvent, ReactionSample } from "../reactions/reaction-bands";
import type { ReactionThresholds } from "../reactions/reaction-levels";
import type {
  ReactionSample as FrameSample,
  ReactionEvent as FrameEvent,
  StationFrame,
  StationResult,
  StationWarning,
} from "@/seismic/detection/station-frames";
import type { EstimateEvent } from "@/seismic/estimate/estimate-event";
import { toRaw } from "vue";
import type { StationSample } from "./station-samples";
import { systemTimers } from "@/platform/timers";

// What the page hands a round: the map's own samples and the shown warnings.
interface RoundInput {
  enabled: boolean;
  samples: readonly StationSample[];
  smart: boolean;
  warnings: readonly StationWarning[];
  // Every displayed station the quality pass judges (the samples among them).
  qualitySamples: readonly FrameSample[];
  thresholds: ReactionThresholds;
}

export interface DetectionResult {
  events: ReactionEvent[];
  quarantined: Set<string>;
  covered: Set<string>;
}

// What the round needs of the station worker client.
export interface DetectionClient {
  run(frame: StationFrame, useWorker: boolean, deliver: (result: StationResult) => void): void;
  reset(): void;
  // Starts the worker ahead of the first round.
  warm?(): void;
}

// A map sample as the station engines read it: optional fields absent rather
// than null, the PGA's own time under the engines' name.
export function frameSample(sample: StationSample): FrameSample {
  const out: FrameSample = { id: sample.id, longitude: sample.longitude, latitude: sample.latitude, intensity: sample.intensity, observedAt: sample.observedAt };
  if (typeof sample.label === "string") out.label = sample.label;
  if (typeof sample.region === "string") out.region = sample.region;
  if (sample.network) out.network = sample.network;
  if (typeof sample.pgaGal === "number" && Number.isFinite(sample.pgaGal)) {
    out.pgaGal = sample.pgaGal;
    out.pgaObservedAt = typeof sample.pgaAt === "number" && Number.isFinite(sample.pgaAt) ? sample.pgaAt : sample.observedAt;
  }
  return out;
}

// A shown warning as the worker takes it: plain fields only (the wave colours
// stay on the page), so that posting it can never fail to clone.
export function stationWarningOf(event: EstimateEvent): StationWarning {
  const { waveColors: _colours, ...fields } = toRaw(event);
  return fields;
}

// The engines' reaction events in the map's terms (PGA time as `pgaAt`).
export function mapEvents(events: readonly FrameEvent[]): ReactionEvent[] {
  return events.map((event) => ({
    id: event.id,
    level: event.level,
    samples: event.samples.map(({ pgaObservedAt, ...rest }): ReactionSample & typeof rest => ({ ...rest, pgaAt: pgaObservedAt ?? null })),
  }));
}

const ROUND_MIN_GAP_MS = 1_000;
const ROUND_AFTER_DATA_MS = 1_000;

interface DetectionRoundOptions {
  client: DetectionClient;
  now: () => number;
  frame: () => RoundInput;
  onResult: (result: DetectionResult) => void;
  useWorker?: () => boolean;
  setTimeout?: (callback: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

export interface DetectionRound {
  // New station data arrived: a round follows within a second.
  schedule(delayMs?: number): void;
  // Runs a round now unless one ran less than a second ago (then it is scheduled).
  runNow(): void;
  // Drops results of rounds in flight and resets the client.
  reset(): void;
  dispose(): void;
  readonly round: number;
}

export function createDetectionRound(options: DetectionRoundOptions): DetectionRound {
  const later = options.setTimeout ?? systemTimers.setTimeout;
  const cancel = options.clearTimeout ?? systemTimers.clearTimeout;
  let round = 0;
  let epoch = 0;
  let lastRunAt = -Infinity;
  let timer: unknown = null;
  let disposed = false;

  const run = () => {
    timer = null;
    if (disposed) return;
    const now = options.now();
    lastRunAt = now;
    round += 1;
    const started = epoch;
    const input = options.frame();
    const frame: StationFrame = {
      kind: "motion",
      enabled: input.enabled,
      samples: input.samples.map(frameSample),
      observedAt: now,
      smart: input.smart,
      warnings: [...input.warnings],
      qualitySamples: [...input.qualitySamples],
      thresholds: input.thresholds,
    };
    options.client.run(frame, options.useWorker?.() ?? true, (result) => {
      if (disposed || started !== epoch) return;
      options.onResult({ events: mapEvents(result.events), quarantined: result.quarantined, covered: result.covered });
    });
  };

  const schedule = (delayMs = ROUND_AFTER_DATA_MS) => {
    if (disposed || timer !== null) return;
    const wait = Math.max(delayMs, lastRunAt + ROUND_MIN_GAP_MS - options.now());
    timer = later(run, Math.max(0, wait));
  };

  return {
    schedule,
    runNow() {
      if (disposed) return;
      if (options.now() - lastRunAt >= ROUND_MIN_GAP_MS) {
        if (timer !== null) cancel(timer);
        run();
      } else schedule(0);
    },
    reset() {
      epoch += 1;
      if (timer !== null) cancel(timer);
      timer = null;
      options.client.reset();
    },
    dispose() {
      disposed = true;
      epoch += 1;
      if (timer !== null) cancel(timer);
      timer = null;
    },
    get round() {
      return round;
    },
  };
}
