// Where accepted EEW records go for the earthquake history of the replay
// feature. Until a recorder is installed, records are handed to nothing.

import type { WarningRevision } from "./warning-types";

type Recorder = (record: WarningRevision) => void;

let recorder: Recorder | null = null;

export function setEewHistoryRecorder(next: Recorder | null): void {
  recorder = next;
}

export function recordEewHistory(record: WarningRevision): void {
  try {
    recorder?.(record);
  } catch (error) {
    console.error("EEW history recorder failed", error);
  }
}
