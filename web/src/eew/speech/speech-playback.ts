// One message being spoken by an engine: `done` settles when it has been said
// (or rejects with the failure); `stop` ends it at once and never rejects `done`.

import type { TextError } from "@/i18n/text-error";

// Why speaking failed: one of the program's own texts, or a text from outside
// (the back end's, the browser's) as it came.
export type SpeechFailure = TextError | string;

export interface SpeechPlayback {
  readonly done: Promise<void>;
  stop(): void;
}

export interface PlaybackHooks {
  // The first sound of the message, with the time since the request.
  onFirstSound(latencyMs: number): void;
}

// A promise settled once, from outside.
export function settleOnce(): { promise: Promise<void>; resolve(): void; reject(failure: SpeechFailure): void; readonly settled: boolean } {
  let settled = false;
  let resolveIt!: () => void;
  let rejectIt!: (reason: SpeechFailure) => void;
  const promise = new Promise<void>((resolve, reject) => {
    resolveIt = resolve;
    rejectIt = reject;
  });
  promise.catch(() => {});
  return {
    promise,
    get settled() {
      return settled;
    },
    resolve() {
      if (settled) return;
      settled = true;
      resolveIt();
    },
    reject(failure: SpeechFailure) {
      if (settled) return;
      settled = true;
      rejectIt(failure);
    },
  };
}
