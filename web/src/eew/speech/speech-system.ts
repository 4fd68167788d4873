// The system engine: the browser's own speech synthesis.

import { TextError } from "@/i18n/text-error";
import { settleOnce, type PlaybackHooks, type SpeechFailure, type SpeechPlayback } from "./speech-playback";
import { createTimer } from "@/platform/timers";

const SYSTEM_TIMEOUT_MS = 45_000;
const systemFailedText = (error: string) => `语音播放失败（${error}），请更换语音后重试。`;
const noVoiceFailure = (language: string) => new TextError(language === "ja-JP" ? "speechError.noJapaneseVoice" : "speechError.noChineseVoice");

export interface SystemSynthesis {
  getVoices(): SpeechSynthesisVoice[];
  speak(utterance: SpeechSynthesisUtterance): void;
  cancel(): void;
}

export interface SystemBackend {
  synthesis(): SystemSynthesis | null;
  createUtterance(text: string): SpeechSynthesisUtterance;
  now(): number;
}

interface SystemSpeechRequest {
  language: string;
  voiceURI: string;
  text: string;
  rate: number;
  volume: number;
}

const sameLanguage = (lang: string, language: string) => lang.replace("_", "-").toLowerCase() === language.toLowerCase();

// The saved voice; else a local voice of exactly the language; else any of its two-letter code.
export function chooseSystemVoice(voices: readonly SpeechSynthesisVoice[], language: string, voiceURI: string): SpeechSynthesisVoice | null {
  if (voiceURI !== "") return voices.find((voice) => voice.voiceURI === voiceURI) ?? null;
  const prefix = language.slice(0, 2).toLowerCase();
  return (
    voices.find((voice) => voice.localService && sameLanguage(voice.lang, language)) ??
    voices.find((voice) => voice.lang.toLowerCase().startsWith(prefix)) ??
    null
  );
}

export function speakSystem(backend: SystemBackend, request: SystemSpeechRequest, hooks: PlaybackHooks): SpeechPlayback {
  const outcome = settleOnce();
  const synthesis = backend.synthesis();
  if (!synthesis) {
    outcome.reject(new TextError("speechError.systemUnsupported"));
    return { done: outcome.promise, stop: () => {} };
  }
  const voice = chooseSystemVoice(synthesis.getVoices(), request.language, request.voiceURI);
  if (!voice) {
    outcome.reject(request.voiceURI !== "" ? new TextError("speechError.voiceUnavailable") : noVoiceFailure(request.language));
    return { done: outcome.promise, stop: () => {} };
  }
  const started = backend.now();
  let ended = false;
  const timer = createTimer();
  const end = (error: SpeechFailure | null) => {
    if (ended) return;
    ended = true;
    timer.cancel();
    if (error === null) outcome.resolve();
    else {
      synthesis.cancel();
      outcome.reject(error);
    }
  };
  timer.start(SYSTEM_TIMEOUT_MS, () => end(new TextError("speechError.systemTimeout")));
  const utterance = backend.createUtterance(request.text);
  utterance.voice = voice;
  utterance.lang = voice.lang;
  utterance.rate = request.rate;
  utterance.volume = request.volume;
  utterance.onstart = () => {
    if (!ended) hooks.onFirstSound(backend.now() - started);
  };
  utterance.onend = () => end(null);
  utterance.onerror = (event) => {
    if (ended) return;
    end(event.error === "not-allowed" ? new TextError("speechError.systemBlocked") : systemFailedText(event.error));
  };
  try {
    synthesis.speak(utterance);
  } catch {
    end(new TextError("speechError.systemStartFailed"));
  }
  return {
    done: outcome.promise,
    stop: () => {
      if (ended) return;
      ended = true;
      timer.cancel();
      synthesis.cancel();
      outcome.resolve();
    },
  };
}
