// The hand-over of an EEW history replay from the archive to the page that
// plays it. The archive stores the converted replay as pending and calls the
// installed starter; the playing page installs its starter, takes the pending
// replay and so marks it consumed. Choosing another category clears it.

import { shallowRef, type ShallowRef } from "vue";
import type { EewHistoryReplay } from "./eew-history-replay";

type EewHistoryReplayStarter = (replay: EewHistoryReplay) => void;

const pending: ShallowRef<EewHistoryReplay | null> = shallowRef(null);
let starter: EewHistoryReplayStarter | null = null;

export const pendingEewHistoryReplay: Readonly<ShallowRef<EewHistoryReplay | null>> = pending;

// Installs (or, with null, removes) the page that plays history replays.
export function setEewHistoryReplayStarter(next: EewHistoryReplayStarter | null): void {
  starter = next;
}

// Stores the replay and hands it to the starter, when one is installed.
// Answers whether a starter took it.
export function requestEewHistoryReplay(replay: EewHistoryReplay): boolean {
  pending.value = replay;
  if (!starter) return false;
  starter(replay);
  return true;
}

// The pending replay, which is consumed by taking it.
export function takePendingEewHistoryReplay(): EewHistoryReplay | null {
  const replay = pending.value;
  pending.value = null;
  return replay;
}

export function clearPendingEewHistoryReplay(): void {
  pending.value = null;
}
