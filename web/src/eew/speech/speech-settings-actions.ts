// The settings window's speech actions: save the switch and rate (saves run
// one after another, each building on the ones asked for before it), preview
// one sample or all of them, and stop.

import { TextError } from "@/i18n/text-error";
import { sampleMessage } from "./speech-samples";
import { DEFAULT_LANGUAGE, DEFAULT_PROVIDER, MAX_RATE, MIN_RATE, SPEECH_LANGUAGES, SPEECH_PROVIDERS, type SpeechLanguage, type SpeechProvider } from "./speech-voices";
import {
  isRecord,
  UNSUPPORTED_METHOD,
  type EngineState,
  type SpeechState,
} from "./speech-engine-state";
import { enqueue, refreshSupport, refreshVoices, silent, startPreviewRun, stopSpeech, updateStatus } from "./speech-queue";

interface SettingsPatch {
  enabled?: boolean;
  rate?: number;
  voiceURI?: string;
  provider?: SpeechProvider;
  language?: SpeechLanguage;
}

function unsupported(engine: EngineState): TextError {
  return new TextError(engine.state.provider === "system" ? "speechError.systemUnsupported" : "speechError.desktopOnly");
}

function validateSettings(engine: EngineState, value: unknown): SettingsPatch {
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
  if (typeof voiceURI === "string" && voiceURI !== "" && !engine.state.voices.some((voice) => voice.id === voiceURI)) {
    throw new TextError("speechError.voiceNotInList");
  }
  return value as SettingsPatch;
}

// Takes a stored save into the state: a new provider or language forgets the
// voice and what it last said.
function applySaved(engine: EngineState, patch: SettingsPatch, next: { enabled: boolean; rate: number }): void {
  const { state } = engine;
  stopSpeech(engine);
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
  refreshSupport(engine);
  refreshVoices(engine);
  state.error = null;
  updateStatus(engine);
  if (state.enabled && !state.supported) throw unsupported(engine);
}

async function saveSettings(engine: EngineState, value: unknown): Promise<SpeechState> {
  const patch = validateSettings(engine, value);
  const mine = ++engine.saveSequence;
  const base = engine.requested ?? { enabled: engine.state.enabled, rate: engine.state.rate };
  const next = { enabled: patch.enabled ?? base.enabled, rate: patch.rate ?? base.rate };
  engine.requested = next;
  const run = engine.saveChain.then(async () => {
    try {
      await engine.env.saveSettings(next);
    } finally {
      if (mine === engine.saveSequence) engine.requested = null;
    }
    if (mine === engine.saveSequence) applySaved(engine, patch, next);
  });
  engine.saveChain = run.catch(() => {});
  await run;
  return snapshot(engine);
}

function preview(engine: EngineState, value: unknown): null {
  const message = typeof value === "string" ? sampleMessage(value) : null;
  if (!message) throw new TextError("speechError.invalidPreview");
  if (!engine.state.enabled) throw new TextError("speechError.previewNeedsEnabled");
  stopSpeech(engine);
  enqueue(engine, message, true, true);
  return null;
}

function previewAll(engine: EngineState): null {
  if (!engine.state.enabled) throw new TextError("speechError.previewNeedsEnabled");
  stopSpeech(engine);
  if (silent(engine)) return null;
  startPreviewRun(engine);
  return null;
}

export function snapshot(engine: EngineState): SpeechState {
  return JSON.parse(JSON.stringify(engine.state)) as SpeechState;
}

export async function handleSpeechRequest(engine: EngineState, method: string, value: unknown): Promise<unknown> {
  switch (method) {
    case "tts-stop":
      stopSpeech(engine);
      return null;
    case "tts-settings":
      return saveSettings(engine, value);
    case "tts-preview":
      return preview(engine, value);
    case "tts-preview-all":
      return previewAll(engine);
    default:
      throw new Error(UNSUPPORTED_METHOD);
  }
}
