// The engine pair of the station worker (and of the page's inline fallback,
// which runs the same code): the motion engine and the quality engine, and
// how one frame goes through them.

import { createMotionEngine, type MotionEngine } from "./motion-engine";
import { StationQualitySelector } from "./quality-selector";
import { KERNEL_BUDGET_EXCEEDED } from "./shake-kernel";
import type { ReactionSample, StationFrame, StationResult } from "./station-frames";

// The map's quality pass over all displayed stations (S-net kept).
export class QualityEngine {
  readonly selector = new StationQualitySelector({ keepSnet: true });

  // With `smart` set: ingests and answers the quarantined stations; without: resets.
  step(samples: readonly ReactionSample[], now: number, smart: boolean): Set<string> {
    if (!smart) {
      this.selector.reset();
      return new Set();
    }
    this.selector.update(samples, now);
    return this.selector.quarantinedStations();
  }
}

export interface StationEngines {
  motion: MotionEngine;
  quality: QualityEngine;
}

export function createStationEngines(motion: MotionEngine = createMotionEngine()): StationEngines {
  return { motion, quality: new QualityEngine() };
}

// Runs one frame; "remove" frames answer null (nothing is delivered for them).
export function processStationFrame(engines: StationEngines, frame: StationFrame): StationResult | null {
  if (frame.kind === "remove") {
    engines.motion.removeStation(frame.id);
    return null;
  }
  let events: ReturnType<MotionEngine["step"]> = [];
  if (frame.kind === "motion") {
    try {
      events = engines.motion.step({
        enabled: frame.enabled,
        samples: frame.samples,
        observedAt: frame.observedAt,
        warnings: frame.warnings,
        smart: frame.smart,
        thresholds: frame.thresholds,
      });
    } catch (error) {
      // A runaway detection frame is abandoned: no result, so the page keeps its last one.
      if (!(error instanceof Error) || error.message !== KERNEL_BUDGET_EXCEEDED) throw error;
      console.warn(KERNEL_BUDGET_EXCEEDED);
      return null;
    }
  }
  const quarantined = new Set(engines.motion.quarantinedStations());
  for (const id of engines.quality.step(frame.qualitySamples, frame.observedAt, frame.smart)) quarantined.add(id);
  const covered = new Set(engines.motion.coveredStations());
  return { events: Number.isFinite(frame.observedAt) ? events : [], quarantined, covered };
}
