// The system engine: the browser's own speech synthesis.

import { settleOnce, type PlaybackHooks, type SpeechPlayback } from "./speech-playback";
import { createTimer } from "@/platform/timers";

export const SYSTEM_UNSUPPORTED = "当前运行环境不支持语音合成。";
export const SYSTEM_VOICE_UNAVAILABLE = "所选语音不可用，请重新选择。";
export const SYSTEM_BLOCKED = "语音播放被拦截，请在主窗口打开开发者设置后点击试听。";
export const SYSTEM_START_FAILED = "语音合成启动失败，请更换语音后重试。";
export const SYSTEM_TIMEOUT = "语音播放超时，请检查系统语音或更换语音后重试。";
export const SYSTEM_TIMEOUT_MS = 45_000;
export const systemFailedText = (error: string) => `语音播放失败（${error}），请更换语音后重试。`;
export const noVoiceText = (language: string) => `未找到${language === "ja-JP" ? "日语" : "中文"}语音。请安装对应系统语音或选择云端引擎。`;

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

export interface SystemSpeechRequest {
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
    outcome.reject(SYSTEM_UNSUPPORTED);
    return { done: outcome.promise, stop: () => {} };
  }
  const voice = chooseSystemVoice(synthesis.getVoices(), request.language, request.voiceURI);
  if (!voice) {
    outcome.reject(request.voiceURI !== "" ? SYSTEM_VOICE_UNAVAILABLE : noVoiceText(request.language));
    return { done: outcome.promise, stop: () => {} };
  }
  const started = backend.now();
  let ended = false;
  const timer = createTimer();
  const end = (error: string | null) => {
    if (ended) return;
    ended = true;
    timer.cancel();
    if (error === null) outcome.resolve();
    else {
      synthesis.cancel();
      outcome.reject(error);
    }
  };
  timer.start(SYSTEM_TIMEOUT_MS, () => end(SYSTEM_TIMEOUT));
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
    end(event.error === "not-allowed" ? SYSTEM_BLOCKED : systemFailedText(event.error));
  };
  try {
    synthesis.speak(utterance);
  } catch {
    end(SYSTEM_START_FAILED);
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
