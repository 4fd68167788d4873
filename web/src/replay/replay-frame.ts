// What a replay hands the player: a warning or a set of station readings at a
// moment of the replay, delivered in batches to a sink with progress reports.

import type { StationFeature } from "@/map/station-lists";

export type ReplayWarning = Record<string, unknown>;

export type ReplayFrame =
  | { kind: "warning"; at: number; warning: ReplayWarning }
  | { kind: "stations"; at: number; features: StationFeature[]; removedStationIds?: string[] };

export type ReplayProgress = (done: number, total: number) => void;
export type ReplaySink = (frames: ReplayFrame[]) => void | Promise<void>;
