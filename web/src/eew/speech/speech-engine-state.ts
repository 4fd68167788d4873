// The speech engine's state: the reactive state the settings read, and beside
// it the queue, the current message, the timer and the settings saves in
// flight, in one record the engine's operations share; its limits and texts.

import { reactive } from "vue";
import { textRefOf, type TextRef } from "@/i18n/text-error";
import { createTimer, type Timer } from "@/platform/timers";
import type { CloudBackend } from "./speech-cloud";
import type { SpeechPlayback } from "./speech-playback";
import type { SystemBackend } from "./speech-system";
import type { SpeechMessage } from "./speech-types";
import { DEFAULT_LANGUAGE, DEFAULT_PROVIDER, DEFAULT_RATE, DEFAULT_VOICE, type SpeechLanguage, type SpeechProvider, type SpeechVoice } from "./speech-voices";

export const MAX_QUEUE = 6;
export const ENTRY_LIFETIME_MS = 20_000;
export const START_DELAY_MS = 800;
export const GAP_MS = 300;
export const PREVIEW_GAP_MS = 700;
export const KOKORO_PREVIEW_GAP_MS = 6_500;
export const INTRO_REPEAT_MS = 4_000;
export const MAX_INTRO_TIMES = 256;
export const INTRO_RESOLVE_MS = 1_500;

export const UNSUPPORTED_METHOD = "不支持的设置操作。";

export type SpeechStatus = "off" | "muted" | "ready" | "queued" | "speaking" | "error";

export interface SpeechState {
  enabled: boolean;
  supported: boolean;
  provider: SpeechProvider;
  language: SpeechLanguage;
  voiceURI: string;
  rate: number;
  cloudAvailable: boolean;
  lastLatencyMs: number | null;
  voices: SpeechVoice[];
  status: SpeechStatus;
  testProgress: { current: number; completed: number; total: number } | null;
  lastText: string;
  // The last failure: one of the program's own texts by key, or an outside text as it came.
  error: TextRef | string | null;
}

export interface SpeechEnvironment extends CloudBackend, SystemBackend {
  sound(): { enabled: boolean; volume: number };
  saveSettings(settings: { enabled: boolean; rate: number }): Promise<void>;
}

export interface QueueEntry {
  message: SpeechMessage;
  expiresAt: number;
  sample: boolean;
}

export interface CurrentMessage {
  message: SpeechMessage;
  sample: boolean;
  sounding: boolean;
  playback: SpeechPlayback | null;
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function failureOf(reason: unknown): TextRef | string {
  const own = textRefOf(reason);
  if (own !== null) return own;
  if (typeof reason === "string" && reason !== "") return reason;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return { key: "speechError.playInterrupted" };
}

export interface EngineState {
  env: SpeechEnvironment;
  state: SpeechState;
  queue: QueueEntry[];
  current: CurrentMessage | null;
  nextTimer: Timer;
  previewRun: { index: number; completed: number } | null;
  introTimes: Map<string, number>;
  saveChain: Promise<unknown>;
  saveSequence: number;
  // What the saves asked for so far: a save builds on the ones before it, even
  // while those are still being stored.
  requested: { enabled: boolean; rate: number } | null;
}

export function createEngineState(env: SpeechEnvironment): EngineState {
  const state = reactive<SpeechState>({
    enabled: false,
    supported: false,
    provider: DEFAULT_PROVIDER,
    language: DEFAULT_LANGUAGE,
    voiceURI: DEFAULT_VOICE,
    rate: DEFAULT_RATE,
    cloudAvailable: env.desktop(),
    lastLatencyMs: null,
    voices: [],
    status: "off",
    testProgress: null,
    lastText: "",
    error: null,
  });
  return {
    env,
    state,
    queue: [],
    current: null,
    nextTimer: createTimer(),
    previewRun: null,
    introTimes: new Map(),
    saveChain: Promise.resolve(),
    saveSequence: 0,
    requested: null,
  };
}
