// The hand-over between the earthquake page and the event replay player: the
// page asks for one catalogue event's history replay (from a row's "回放" or
// from the `historyReplay` it was given); the player, once installed,
// registers the function that starts it. One player at a time; its
// unregister only removes itself.

import type { CatalogueEvent } from "@/catalogue/catalogue-merge";

export const HISTORY_REPLAY_UNAVAILABLE_TEXT = "历史回放暂不可用。";

export interface HistoryReplayRequest {
  // The catalogue event to replay.
  event: CatalogueEvent;
  // Frames the caller already holds (an EEW history entry's); null lets the
  // player find the event's frames itself.
  frames: readonly unknown[] | null;
  // Cancelled when the page starts something newer or unmounts.
  signal: AbortSignal;
}

type HistoryReplayStarter = (request: HistoryReplayRequest) => Promise<void>;

let starter: HistoryReplayStarter | null = null;

export function registerHistoryReplayStarter(next: HistoryReplayStarter): () => void {
  starter = next;
  return () => {
    if (starter === next) starter = null;
  };
}

// Starts the replay; fails with the player's own text, or when no player is installed.
export async function startHistoryReplay(request: HistoryReplayRequest): Promise<void> {
  if (!starter) throw new Error(HISTORY_REPLAY_UNAVAILABLE_TEXT);
  await starter(request);
}
