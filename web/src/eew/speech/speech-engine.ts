// The speech engine of the main window: a small priority queue of messages,
// the engine that speaks the current one (cloud or system), the reactive state
// the settings read, and the settings actions.
//
// Single page thread. Every completion checks that its message is still the
// current one, so a late end of a stopped message changes nothing.

import { reactive } from "vue";
import { TextError, textRefOf, type TextRef } from "@/i18n/text-error";
import { speakCloud, type CloudBackend } from "./speech-cloud";
import type { SpeechPlayback } from "./speech-playback";
import { sampleMessage, SPEECH_SAMPLES } from "./speech-samples";
import { speakSystem, type SystemBackend } from "./speech-system";
import type { SpeechMessage } from "./speech-types";
import {
  DEFAULT_LANGUAGE,
  DEFAULT_PROVIDER,
  DEFAULT_RATE,
  DEFAULT_VOICE,
  MAX_RATE,
  MIN_RATE,
  SPEECH_LANGUAGES,
  SPEECH_PROVIDERS,
  voicesFor,
  type SpeechLanguage,
  type SpeechProvider,
  type SpeechVoice,
} from "./speech-voices";
import { createTimer, settleWithin } from "@/platform/timers";

const MAX_QUEUE = 6;
const ENTRY_LIFETIME_MS = 20_000;
const START_DELAY_MS = 800;
const GAP_MS = 300;
const PREVIEW_GAP_MS = 700;
const KOKORO_PREVIEW_GAP_MS = 6_500;
const INTRO_REPEAT_MS = 4_000;
const MAX_INTRO_TIMES = 256;
const INTRO_RESOLVE_MS = 1_500;

const UNSUPPORTED_METHOD = "不支持的设置操作。";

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

interface QueueEntry {
  message: SpeechMessage;
  expiresAt: number;
  sample: boolean;
}

interface CurrentMessage {
  message: SpeechMessage;
  sample: boolean;
  sounding: boolean;
  playback: SpeechPlayback | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function failureOf(reason: unknown): TextRef | string {
  const own = textRefOf(reason);
  if (own !== null) return own;
  if (typeof reason === "string" && reason !== "") return reason;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return { key: "speechError.playInterrupted" };
}

export function createSpeechEngine(env: SpeechEnvironment) {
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

  let queue: QueueEntry[] = [];
  let current: CurrentMessage | null = null;
  const nextTimer = createTimer();
  let previewRun: { index: number; completed: number } | null = null;
  const introTimes = new Map<string, number>();

  const silent = () => {
    const sound = env.sound();
    return !sound.enabled || !(sound.volume > 0);
  };

  function refreshSupport(): void {
    state.cloudAvailable = env.desktop();
    state.supported = state.provider === "system" ? env.synthesis() !== null : state.cloudAvailable;
  }

  function refreshVoices(): void {
    const system = state.provider === "system" ? (env.synthesis()?.getVoices() ?? []) : [];
    state.voices = voicesFor(state.provider, state.language, system);
  }

  function updateStatus(): void {
    if (!state.enabled) state.status = "off";
    else if (!env.sound().enabled) state.status = "muted";
    else if (current?.sounding) state.status = "speaking";
    else if (current || queue.length > 0) state.status = "queued";
    else if (state.error !== null) state.status = "error";
    else state.status = "ready";
  }

  function clearTimer(): void {
    nextTimer.cancel();
  }

  function schedule(delay: number): void {
    clearTimer();
    nextTimer.start(delay, () => {
      void startNext();
    });
  }

  // Ends the current message without touching the queue.
  function interruptCurrent(): void {
    const playing = current;
    current = null;
    playing?.playback?.stop();
  }

  function stopSpeech(): void {
    queue = [];
    clearTimer();
    interruptCurrent();
    previewRun = null;
    state.testProgress = null;
    updateStatus();
  }

  function fail(failure: TextRef | string): void {
    stopSpeech();
    state.error = failure;
    state.status = "error";
  }

  function dropExpired(now: number): void {
    queue = queue.filter((entry) => entry.expiresAt > now);
  }

  function speakInternal(message: SpeechMessage, immediate: boolean, sample: boolean): void {
    if (!state.enabled) return;
    if (silent()) {
      stopSpeech();
      return;
    }
    const now = env.now();
    dropExpired(now);
    if (message.idleOnly && (current !== null || queue.length > 0)) return;
    if (!sample && previewRun) stopSpeech();
    queue = queue.filter((entry) => entry.message.key !== message.key);
    if (message.priority >= 2) queue = queue.filter((entry) => !entry.message.idleOnly);
    if (current) {
      const playing = current.message;
      const sameKey = playing.key === message.key;
      if (
        message.priority > playing.priority ||
        (sameKey && (message.terminal || playing.terminal || message.priority === 4 || !current.sounding))
      ) {
        interruptCurrent();
      }
    }
    queue.push({ message, expiresAt: now + ENTRY_LIFETIME_MS, sample });
    // Stable: equal priorities keep their arrival order.
    queue = queue
      .map((entry, index) => ({ entry, index }))
      .sort((a, b) => b.entry.message.priority - a.entry.message.priority || a.index - b.index)
      .slice(0, MAX_QUEUE)
      .map(({ entry }) => entry);
    updateStatus();
    if (!current && !nextTimer.pending) {
      if (immediate) void startNext();
      else schedule(START_DELAY_MS);
    }
  }

  function speak(message: SpeechMessage, immediate = false): void {
    speakInternal(message, immediate, false);
  }

  function cancelSpeech(key: string, options: { preserveTerminal?: boolean } = {}): void {
    queue = queue.filter((entry) => entry.message.key !== key || (options.preserveTerminal === true && entry.message.terminal === true));
    if (current && current.message.key === key && !(options.preserveTerminal && current.message.terminal)) {
      interruptCurrent();
      if (queue.length > 0 && !nextTimer.pending) schedule(GAP_MS);
    }
    updateStatus();
  }

  function takeNext(): QueueEntry | null {
    dropExpired(env.now());
    const entry = queue.shift();
    if (entry) return entry;
    if (!previewRun) return null;
    while (previewRun.index < SPEECH_SAMPLES.length) {
      const sample = SPEECH_SAMPLES[previewRun.index++]!;
      const message = sampleMessage(sample.id);
      state.testProgress = { current: previewRun.index, completed: previewRun.completed, total: SPEECH_SAMPLES.length };
      if (message) return { message, expiresAt: env.now() + ENTRY_LIFETIME_MS, sample: true };
    }
    previewRun = null;
    state.testProgress = null;
    return null;
  }

  async function resolvedIntro(message: SpeechMessage, mine: CurrentMessage): Promise<string | null> {
    if (!message.intro || !message.resolveJapaneseIntro || state.language !== "ja-JP") return null;
    const resolved = await settleWithin(message.resolveJapaneseIntro().catch(() => null), INTRO_RESOLVE_MS, () => null);
    return current === mine && typeof resolved === "string" && resolved !== "" ? resolved : null;
  }

  function rememberIntro(key: string, at: number): void {
    introTimes.delete(key);
    introTimes.set(key, at);
    while (introTimes.size > MAX_INTRO_TIMES) introTimes.delete(introTimes.keys().next().value as string);
  }

  async function startNext(): Promise<void> {
    clearTimer();
    if (!state.enabled || silent()) {
      stopSpeech();
      return;
    }
    if (current) return;
    const entry = takeNext();
    if (!entry) {
      updateStatus();
      return;
    }
    const { message } = entry;
    const japanese = state.language === "ja-JP";
    let text = japanese ? message.japaneseText : message.text;
    if (text.trim() === "") {
      fail({ key: "speechError.noJapaneseText" });
      return;
    }
    const mine: CurrentMessage = { message, sample: entry.sample, sounding: false, playback: null };
    current = mine;
    state.status = "queued";

    let introPhrase = message.intro ? (japanese ? message.intro.japaneseText : message.intro.text) : "";
    const better = await resolvedIntro(message, mine);
    if (current !== mine) return;
    if (better !== null && introPhrase !== "" && text.includes(introPhrase)) {
      text = text.replace(introPhrase, better);
      introPhrase = better;
    }
    let introKey: string | null = null;
    let introRemoved = false;
    if (message.intro && introPhrase !== "") {
      introKey = `${state.language}:${message.intro.key}`;
      const spokenAt = introTimes.get(introKey);
      const without = text.replace(introPhrase, "");
      if (spokenAt !== undefined && env.now() - spokenAt < INTRO_REPEAT_MS && without.trim() !== "" && without !== text) {
        text = without;
        introRemoved = true;
      }
    }

    state.lastText = text;
    const playback = engineSpeak(text, mine);
    mine.playback = playback;
    try {
      await playback.done;
    } catch (reason) {
      if (current === mine) fail(failureOf(reason));
      return;
    }
    if (current !== mine) return;
    current = null;
    if (introKey !== null && !introRemoved) rememberIntro(introKey, env.now());
    if (mine.sample && previewRun) {
      previewRun.completed += 1;
      state.testProgress = { current: previewRun.index, completed: previewRun.completed, total: SPEECH_SAMPLES.length };
    }
    updateStatus();
    const gap = previewRun ? (state.provider === "kokoro" ? KOKORO_PREVIEW_GAP_MS : PREVIEW_GAP_MS) : GAP_MS;
    if (queue.length > 0 || previewRun) schedule(gap);
  }

  function engineSpeak(text: string, mine: CurrentMessage): SpeechPlayback {
    const hooks = {
      onFirstSound: (latencyMs: number) => {
        if (current !== mine) return;
        mine.sounding = true;
        state.error = null;
        if (state.provider !== "system") state.lastLatencyMs = latencyMs;
        updateStatus();
      },
    };
    if (state.provider === "system") {
      return speakSystem(env, { language: state.language, voiceURI: state.voiceURI, text, rate: state.rate, volume: env.sound().volume }, hooks);
    }
    const voice = state.voices.some((candidate) => candidate.id === state.voiceURI) ? state.voiceURI : (state.voices[0]?.id ?? DEFAULT_VOICE);
    return speakCloud(
      env,
      { provider: state.provider, language: state.language, voice, text, rate: state.rate, volume: () => env.sound().volume },
      hooks,
    );
  }

  // ---------------------------------------------------------------- settings actions

  let saveChain: Promise<unknown> = Promise.resolve();
  let saveSequence = 0;

  function unsupported(): TextError {
    return new TextError(state.provider === "system" ? "speechError.systemUnsupported" : "speechError.desktopOnly");
  }

  interface SettingsPatch {
    enabled?: boolean;
    rate?: number;
    voiceURI?: string;
    provider?: SpeechProvider;
    language?: SpeechLanguage;
  }

  function validateSettings(value: unknown): SettingsPatch {
    if (!isRecord(value)) throw new TextError("speechError.invalidSettings");
    const { enabled, rate, voiceURI, provider, language } = value;
    const valid =
      (enabled === undefined || typeof enabled === "boolean") &&
      (rate === undefined || (typeof rate === "number" && Number.isFinite(rate) && rate >= MIN_RATE && rate <= MAX_RATE)) &&
      (voiceURI === undefined || typeof voiceURI === "string") &&
      (provider === undefined || (SPEECH_PROVIDERS as readonly unknown[]).includes(provider)) &&
      (language === undefined || (SPEECH_LANGUAGES as readonly unknown[]).includes(language));
    if (!valid) throw new TextError("speechError.invalidSettings");
    if ((provider !== undefined && provider !== DEFAULT_PROVIDER) || (language !== undefined && language !== DEFAULT_LANGUAGE)) {
      throw new TextError("speechError.onlyScratch");
    }
    if (typeof voiceURI === "string" && voiceURI !== "" && !state.voices.some((voice) => voice.id === voiceURI)) {
      throw new TextError("speechError.voiceNotInList");
    }
    return value as SettingsPatch;
  }

  // What the saves asked for so far: a save builds on the ones before it, even
  // while those are still being stored.
  let requested: { enabled: boolean; rate: number } | null = null;

  async function saveSettings(value: unknown): Promise<SpeechState> {
    const patch = validateSettings(value);
    const mine = ++saveSequence;
    const base = requested ?? { enabled: state.enabled, rate: state.rate };
    const next = { enabled: patch.enabled ?? base.enabled, rate: patch.rate ?? base.rate };
    requested = next;
    const run = saveChain.then(async () => {
      try {
        await env.saveSettings(next);
      } finally {
        if (mine === saveSequence) requested = null;
      }
      if (mine !== saveSequence) return;
      stopSpeech();
      const provider = patch.provider ?? state.provider;
      const language = patch.language ?? state.language;
      if (provider !== state.provider || language !== state.language) {
        state.voiceURI = "";
        state.lastText = "";
        state.lastLatencyMs = null;
      }
      state.provider = provider;
      state.language = language;
      state.enabled = next.enabled;
      state.rate = next.rate;
      if (patch.voiceURI !== undefined) state.voiceURI = patch.voiceURI;
      refreshSupport();
      refreshVoices();
      state.error = null;
      updateStatus();
      if (state.enabled && !state.supported) throw unsupported();
    });
    saveChain = run.catch(() => {});
    await run;
    return snapshot();
  }

  function preview(value: unknown): null {
    const message = typeof value === "string" ? sampleMessage(value) : null;
    if (!message) throw new TextError("speechError.invalidPreview");
    if (!state.enabled) throw new TextError("speechError.previewNeedsEnabled");
    stopSpeech();
    speakInternal(message, true, true);
    return null;
  }

  function previewAll(): null {
    if (!state.enabled) throw new TextError("speechError.previewNeedsEnabled");
    stopSpeech();
    if (silent()) return null;
    previewRun = { index: 0, completed: 0 };
    state.testProgress = { current: 0, completed: 0, total: SPEECH_SAMPLES.length };
    void startNext();
    return null;
  }

  async function handleSpeechRequest(method: string, value: unknown): Promise<unknown> {
    switch (method) {
      case "tts-stop":
        stopSpeech();
        return null;
      case "tts-settings":
        return saveSettings(value);
      case "tts-preview":
        return preview(value);
      case "tts-preview-all":
        return previewAll();
      default:
        throw new Error(UNSUPPORTED_METHOD);
    }
  }

  // ---------------------------------------------------------------- life

  // Applies the saved switch and rate (or the load failure) to the Scratch Japanese defaults.
  function applyLoaded(saved: { enabled: boolean; rate: number } | null): void {
    state.provider = DEFAULT_PROVIDER;
    state.language = DEFAULT_LANGUAGE;
    state.voiceURI = DEFAULT_VOICE;
    if (saved) {
      state.enabled = saved.enabled;
      state.rate = saved.rate;
    } else {
      state.error = { key: "speechError.loadFailed" };
    }
    refreshSupport();
    refreshVoices();
    updateStatus();
  }

  function soundChanged(): void {
    if (silent()) stopSpeech();
    else updateStatus();
  }

  function dispose(): void {
    stopSpeech();
    state.enabled = false;
    updateStatus();
  }

  function snapshot(): SpeechState {
    return JSON.parse(JSON.stringify(state)) as SpeechState;
  }

  return {
    state: state as Readonly<SpeechState>,
    speak,
    cancelSpeech,
    stopSpeech,
    handleSpeechRequest,
    applyLoaded,
    refreshVoices,
    soundChanged,
    dispose,
    snapshot,
  };
}

export type SpeechEngine = ReturnType<typeof createSpeechEngine>;
