// The speech engine of the main window: a small priority queue of messages,
// the engine that speaks the current one (cloud or system), the reactive state
// the settings read, and the settings actions. Its state is one record
// (speech-engine-state.ts); the queue (speech-queue.ts) and the settings
// actions (speech-settings-actions.ts) are operations on it.
//
// Single page thread. Every completion checks that its message is still the
// current one, so a late end of a stopped message changes nothing.

import type { SpeechMessage } from "./speech-types";
import { DEFAULT_LANGUAGE, DEFAULT_PROVIDER, DEFAULT_VOICE } from "./speech-voices";
import { createEngineState, type EngineState, type SpeechEnvironment, type SpeechState } from "./speech-engine-state";
import { cancelSpeech, enqueue, refreshSupport, refreshVoices, silent, stopSpeech, updateStatus } from "./speech-queue";
import { handleSpeechRequest, snapshot } from "./speech-settings-actions";

export type { SpeechEnvironment, SpeechState } from "./speech-engine-state";

// Applies the saved switch and rate (or the load failure) to the Scratch Japanese defaults.
function applyLoaded(engine: EngineState, saved: { enabled: boolean; rate: number } | null): void {
  const { state } = engine;
  state.provider = DEFAULT_PROVIDER;
  state.language = DEFAULT_LANGUAGE;
  state.voiceURI = DEFAULT_VOICE;
  if (saved) {
    state.enabled = saved.enabled;
    state.rate = saved.rate;
  } else {
    state.error = { key: "speechError.loadFailed" };
  }
  refreshSupport(engine);
  refreshVoices(engine);
  updateStatus(engine);
}

function soundChanged(engine: EngineState): void {
  if (silent(engine)) stopSpeech(engine);
  else updateStatus(engine);
}

function dispose(engine: EngineState): void {
  stopSpeech(engine);
  engine.state.enabled = false;
  updateStatus(engine);
}

// The engine's record with each operation bound to it.
export function createSpeechEngine(env: SpeechEnvironment) {
  const engine = createEngineState(env);
  return {
    state: engine.state as Readonly<SpeechState>,
    speak: (message: SpeechMessage, immediate = false) => enqueue(engine, message, immediate, false),
    cancelSpeech: (key: string, options: { preserveTerminal?: boolean } = {}) => cancelSpeech(engine, key, options),
    stopSpeech: () => stopSpeech(engine),
    handleSpeechRequest: (method: string, value: unknown) => handleSpeechRequest(engine, method, value),
    applyLoaded: (saved: { enabled: boolean; rate: number } | null) => applyLoaded(engine, saved),
    refreshVoices: () => refreshVoices(engine),
    soundChanged: () => soundChanged(engine),
    dispose: () => dispose(engine),
    snapshot: () => snapshot(engine),
  };
}

export type SpeechEngine = ReturnType<typeof createSpeechEngine>;
