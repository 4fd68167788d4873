// The observation map's reaction detection round: at most one a second while
// live (and soon after new data), the motion frame handed to the station
// worker client, and its result applied. A round counter drops results of
// rounds started before a reset.
import type { ReactionEvent } from "../reactions/reaction-bands";
import type { ReactionThresholds } from "../reactions/reaction-levels";
import type { StationSample } from "./station-samples";

export interface MotionFrame {
  kind: "motion";
  enabled: boolean;
  samples: StationSample[];
  observedAt: number;
  smart: boolean;
  warnings: unknown[];
  qualitySamples: StationSample[];
  thresholds: ReactionThresholds;
}

export interface DetectionResult {
  events: ReactionEvent[];
  quarantined: Set<string>;
  covered: Set<string>;
}

// What the round needs of the station worker client.
export interface DetectionClient {
  run(frame: MotionFrame, useWorker: boolean, deliver: (result: DetectionResult) => void): void;
  reset(): void;
}

export const ROUND_MIN_GAP_MS = 1_000;
export const ROUND_AFTER_DATA_MS = 1_000;

export interface DetectionRoundOptions {
  client: DetectionClient;
  now: () => number;
  frame: () => Omit<MotionFrame, "kind" | "observedAt">;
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
  const later = options.setTimeout ?? ((callback, ms) => setTimeout(callback, ms));
  const cancel = options.clearTimeout ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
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
    const frame: MotionFrame = { kind: "motion", observedAt: now, ...options.frame() };
    options.client.run(frame, options.useWorker?.() ?? true, (result) => {
      if (disposed || started !== epoch) return;
      options.onResult(result);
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
