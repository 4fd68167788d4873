// The recorded synthetic reaction scenes (made by make-reaction-scenes.mjs)
// and their replay through a motion engine, one 1 Hz frame at a time. The
// transcript lists the frames at which the events change, so a test can
// compare it as text.

import type { MotionEngine } from "../motion-engine";
import type { ReactionEvent, ReactionSample, StationWarning } from "../station-frames";
import { DEFAULT_REACTION_THRESHOLDS } from "../station-frames";
import recorded from "./reaction-scenes.json";

export interface ReactionScene {
  name: string;
  note: string;
  startAt: number;
  stations: Array<Omit<ReactionSample, "intensity" | "observedAt">>;
  warnings: StationWarning[];
  // One row per second; one reading per station, in station order.
  frames: number[][];
}

export const REACTION_SCENES = recorded as ReactionScene[];

export function sceneFrame(scene: ReactionScene, second: number): ReactionSample[] {
  const at = scene.startAt + second * 1000;
  return scene.stations.map((station, index) => ({ ...station, intensity: scene.frames[second]![index]!, observedAt: at }));
}

// One event as "<id> <stations> st, peak <level>, first <onset s>".
export function describeEvents(events: readonly ReactionEvent[], startAt: number): string {
  return events
    .map((event) => {
      const peak = Math.max(...event.samples.map((s) => s.reactionIntensity));
      const first = Math.min(...event.samples.map((s) => s.reactionOnsetAt));
      return `${event.id} ${event.samples.length} st, peak ${peak}, first ${(first - startAt) / 1000}`;
    })
    .join(" | ");
}

// Replays a scene; answers "<second> <events>" for each frame whose events differ from the frame before.
export function replayScene(engine: MotionEngine, scene: ReactionScene, smart = false): string[] {
  const lines: string[] = [];
  let last = "";
  for (let second = 0; second < scene.frames.length; second += 1) {
    const at = scene.startAt + second * 1000;
    const events = engine.step({
      enabled: true,
      samples: sceneFrame(scene, second),
      observedAt: at,
      warnings: scene.warnings,
      smart,
      thresholds: DEFAULT_REACTION_THRESHOLDS,
    });
    const text = describeEvents(events, scene.startAt);
    if (text !== last) lines.push(`${second} ${text || "-"}`);
    last = text;
  }
  return lines;
}
