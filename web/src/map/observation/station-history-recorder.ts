// Where the observation map's changed station features go for the recent
// history that earthquake replays read. Until a recorder is installed (the
// main window installs one), features are handed to nothing.

import type { StationFeature } from "../station-lists";

type Recorder = (features: readonly StationFeature[], now: number) => void;

let recorder: Recorder | null = null;

export function setStationHistoryRecorder(next: Recorder | null): void {
  recorder = next;
}

export function recordStationHistory(features: readonly StationFeature[], now: number): void {
  if (!recorder || features.length === 0) return;
  try {
    recorder(features, now);
  } catch (error) {
    console.error("Station history recorder failed", error);
  }
}
