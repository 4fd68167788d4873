// One message being spoken by an engine: `done` settles when it has been said
// (or rejects with the error text); `stop` ends it at once and never rejects `done`.

export interface SpeechPlayback {
  readonly done: Promise<void>;
  stop(): void;
}

export interface PlaybackHooks {
  // The first sound of the message, with the time since the request.
  onFirstSound(latencyMs: number): void;
}

// A promise settled once, from outside.
export function settleOnce(): { promise: Promise<void>; resolve(): void; reject(text: string): void; readonly settled: boolean } {
  let settled = false;
  let resolveIt!: () => void;
  let rejectIt!: (reason: string) => void;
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
    reject(text: string) {
      if (settled) return;
      settled = true;
      rejectIt(text);
    },
  };
}
