// The speech queue: a small priority queue of messages and the engine that
// speaks the current one (cloud or system). Every completion checks that its
// message is still the current one, so a late end of a stopped message changes
// nothing.

import type { TextRef } from "@/i18n/text-error";
import { settleWithin } from "@/platform/timers";
import { speakCloud } from "./speech-cloud";
import type { SpeechPlayback } from "./speech-playback";
import { sampleMessage, SPEECH_SAMPLES } from "./speech-samples";
import { speakSystem } from "./speech-system";
import type { SpeechMessage } from "./speech-types";
import { DEFAULT_VOICE, voicesFor } from "./speech-voices";
import {
  ENTRY_LIFETIME_MS,
  failureOf,
  GAP_MS,
  INTRO_REPEAT_MS,
  INTRO_RESOLVE_MS,
  KOKORO_PREVIEW_GAP_MS,
  MAX_INTRO_TIMES,
  MAX_QUEUE,
  PREVIEW_GAP_MS,
  START_DELAY_MS,
  type CurrentMessage,
  type EngineState,
  type QueueEntry,
} from "./speech-engine-state";

export function silent(engine: EngineState): boolean {
  const sound = engine.env.sound();
  return !sound.enabled || !(sound.volume > 0);
}

export function refreshSupport(engine: EngineState): void {
  const { state, env } = engine;
  state.cloudAvailable = env.desktop();
  state.supported = state.provider === "system" ? env.synthesis() !== null : state.cloudAvailable;
}

export function refreshVoices(engine: EngineState): void {
  const { state, env } = engine;
  const system = state.provider === "system" ? (env.synthesis()?.getVoices() ?? []) : [];
  state.voices = voicesFor(state.provider, state.language, system);
}

export function updateStatus(engine: EngineState): void {
  const { state, current } = engine;
  if (!state.enabled) state.status = "off";
  else if (!engine.env.sound().enabled) state.status = "muted";
  else if (current?.sounding) state.status = "speaking";
  else if (current || engine.queue.length > 0) state.status = "queued";
  else if (state.error !== null) state.status = "error";
  else state.status = "ready";
}

function clearTimer(engine: EngineState): void {
  engine.nextTimer.cancel();
}

function schedule(engine: EngineState, delay: number): void {
  clearTimer(engine);
  engine.nextTimer.start(delay, () => {
    void startNext(engine);
  });
}

// Ends the current message without touching the queue.
function interruptCurrent(engine: EngineState): void {
  const playing = engine.current;
  engine.current = null;
  playing?.playback?.stop();
}

export function stopSpeech(engine: EngineState): void {
  engine.queue = [];
  clearTimer(engine);
  interruptCurrent(engine);
  engine.previewRun = null;
  engine.state.testProgress = null;
  updateStatus(engine);
}

function fail(engine: EngineState, failure: TextRef | string): void {
  stopSpeech(engine);
  engine.state.error = failure;
  engine.state.status = "error";
}

function dropExpired(engine: EngineState, now: number): void {
  engine.queue = engine.queue.filter((entry) => entry.expiresAt > now);
}

// Whether a new message ends the one being spoken: a higher priority, or the
// same key when either is terminal, the new one is urgent or nothing sounds yet.
function overtakes(message: SpeechMessage, current: CurrentMessage): boolean {
  const playing = current.message;
  const sameKey = playing.key === message.key;
  return message.priority > playing.priority || (sameKey && (message.terminal || playing.terminal || message.priority === 4 || !current.sounding));
}

export function enqueue(engine: EngineState, message: SpeechMessage, immediate: boolean, sample: boolean): void {
  if (!engine.state.enabled) return;
  if (silent(engine)) {
    stopSpeech(engine);
    return;
  }
  const now = engine.env.now();
  dropExpired(engine, now);
  if (message.idleOnly && (engine.current !== null || engine.queue.length > 0)) return;
  if (!sample && engine.previewRun) stopSpeech(engine);
  engine.queue = engine.queue.filter((entry) => entry.message.key !== message.key);
  if (message.priority >= 2) engine.queue = engine.queue.filter((entry) => !entry.message.idleOnly);
  if (engine.current && overtakes(message, engine.current)) interruptCurrent(engine);
  engine.queue.push({ message, expiresAt: now + ENTRY_LIFETIME_MS, sample });
  // Stable: equal priorities keep their arrival order.
  engine.queue = engine.queue
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry.message.priority - a.entry.message.priority || a.index - b.index)
    .slice(0, MAX_QUEUE)
    .map(({ entry }) => entry);
  updateStatus(engine);
  if (!engine.current && !engine.nextTimer.pending) {
    if (immediate) void startNext(engine);
    else schedule(engine, START_DELAY_MS);
  }
}

export function cancelSpeech(engine: EngineState, key: string, options: { preserveTerminal?: boolean } = {}): void {
  engine.queue = engine.queue.filter((entry) => entry.message.key !== key || (options.preserveTerminal === true && entry.message.terminal === true));
  const { current } = engine;
  if (current && current.message.key === key && !(options.preserveTerminal && current.message.terminal)) {
    interruptCurrent(engine);
    if (engine.queue.length > 0 && !engine.nextTimer.pending) schedule(engine, GAP_MS);
  }
  updateStatus(engine);
}

function takeNext(engine: EngineState): QueueEntry | null {
  const { state, env } = engine;
  dropExpired(engine, env.now());
  const entry = engine.queue.shift();
  if (entry) return entry;
  const run = engine.previewRun;
  if (!run) return null;
  while (run.index < SPEECH_SAMPLES.length) {
    const sample = SPEECH_SAMPLES[run.index++]!;
    const message = sampleMessage(sample.id);
    state.testProgress = { current: run.index, completed: run.completed, total: SPEECH_SAMPLES.length };
    if (message) return { message, expiresAt: env.now() + ENTRY_LIFETIME_MS, sample: true };
  }
  engine.previewRun = null;
  state.testProgress = null;
  return null;
}

async function resolvedIntro(engine: EngineState, message: SpeechMessage, mine: CurrentMessage): Promise<string | null> {
  if (!message.intro || !message.resolveJapaneseIntro || engine.state.language !== "ja-JP") return null;
  const resolved = await settleWithin(message.resolveJapaneseIntro().catch(() => null), INTRO_RESOLVE_MS, () => null);
  return engine.current === mine && typeof resolved === "string" && resolved !== "" ? resolved : null;
}

function rememberIntro(engine: EngineState, key: string, at: number): void {
  const { introTimes } = engine;
  introTimes.delete(key);
  introTimes.set(key, at);
  while (introTimes.size > MAX_INTRO_TIMES) introTimes.delete(introTimes.keys().next().value as string);
}

// The text to speak: the resolved intro in place of the stock one, and the
// intro left out when it was spoken moments ago. Null when the message
// stopped being the current one meanwhile.
async function spokenText(engine: EngineState, mine: CurrentMessage, text: string): Promise<{ text: string; introKey: string | null } | null> {
  const { message } = mine;
  const { state } = engine;
  const japanese = state.language === "ja-JP";
  let introPhrase = message.intro ? (japanese ? message.intro.japaneseText : message.intro.text) : "";
  const better = await resolvedIntro(engine, message, mine);
  if (engine.current !== mine) return null;
  if (better !== null && introPhrase !== "" && text.includes(introPhrase)) {
    text = text.replace(introPhrase, better);
    introPhrase = better;
  }
  if (!message.intro || introPhrase === "") return { text, introKey: null };
  const introKey = `${state.language}:${message.intro.key}`;
  const spokenAt = engine.introTimes.get(introKey);
  const without = text.replace(introPhrase, "");
  if (spokenAt !== undefined && engine.env.now() - spokenAt < INTRO_REPEAT_MS && without.trim() !== "" && without !== text) {
    return { text: without, introKey: null };
  }
  return { text, introKey };
}

async function startNext(engine: EngineState): Promise<void> {
  const { state } = engine;
  clearTimer(engine);
  if (!state.enabled || silent(engine)) {
    stopSpeech(engine);
    return;
  }
  if (engine.current) return;
  const entry = takeNext(engine);
  if (!entry) {
    updateStatus(engine);
    return;
  }
  const { message } = entry;
  const text = state.language === "ja-JP" ? message.japaneseText : message.text;
  if (text.trim() === "") {
    fail(engine, { key: "speechError.noJapaneseText" });
    return;
  }
  const mine: CurrentMessage = { message, sample: entry.sample, sounding: false, playback: null };
  engine.current = mine;
  state.status = "queued";
  const spoken = await spokenText(engine, mine, text);
  if (!spoken) return;
  state.lastText = spoken.text;
  const playback = engineSpeak(engine, spoken.text, mine);
  mine.playback = playback;
  try {
    await playback.done;
  } catch (reason) {
    if (engine.current === mine) fail(engine, failureOf(reason));
    return;
  }
  if (engine.current !== mine) return;
  engine.current = null;
  finished(engine, mine, spoken.introKey);
}

// After a message was spoken to its end: its intro's time, the sample run's
// progress, and the next message after a gap.
function finished(engine: EngineState, mine: CurrentMessage, introKey: string | null): void {
  const { state } = engine;
  if (introKey !== null) rememberIntro(engine, introKey, engine.env.now());
  const run = engine.previewRun;
  if (mine.sample && run) {
    run.completed += 1;
    state.testProgress = { current: run.index, completed: run.completed, total: SPEECH_SAMPLES.length };
  }
  updateStatus(engine);
  const gap = engine.previewRun ? (state.provider === "kokoro" ? KOKORO_PREVIEW_GAP_MS : PREVIEW_GAP_MS) : GAP_MS;
  if (engine.queue.length > 0 || engine.previewRun) schedule(engine, gap);
}

function engineSpeak(engine: EngineState, text: string, mine: CurrentMessage): SpeechPlayback {
  const { state, env } = engine;
  const hooks = {
    onFirstSound: (latencyMs: number) => {
      if (engine.current !== mine) return;
      mine.sounding = true;
      state.error = null;
      if (state.provider !== "system") state.lastLatencyMs = latencyMs;
      updateStatus(engine);
    },
  };
  if (state.provider === "system") {
    return speakSystem(env, { language: state.language, voiceURI: state.voiceURI, text, rate: state.rate, volume: env.sound().volume }, hooks);
  }
  const voice = state.voices.some((candidate) => candidate.id === state.voiceURI) ? state.voiceURI : (state.voices[0]?.id ?? DEFAULT_VOICE);
  return speakCloud(env, { provider: state.provider, language: state.language, voice, text, rate: state.rate, volume: () => env.sound().volume }, hooks);
}

export function startPreviewRun(engine: EngineState): void {
  engine.previewRun = { index: 0, completed: 0 };
  engine.state.testProgress = { current: 0, completed: 0, total: SPEECH_SAMPLES.length };
  void startNext(engine);
}
