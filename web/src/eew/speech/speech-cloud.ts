// The cloud engine: the back end synthesises (`synthesize_cloud_tts`) and
// streams the sound in chunks on a channel; the chunks play one after another
// through the pages' audio element from blob URLs. Stopping or any failure
// releases the audio and cancels the synthesis.

import type { AppAudio } from "../app-audio";
import type { CloudTtsEvent, CloudTtsRequest } from "@/platform/contracts";
import { TextError } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";
import { settleOnce, type PlaybackHooks, type SpeechFailure, type SpeechPlayback } from "./speech-playback";
import { createTimer } from "@/platform/timers";

const MAX_CLOUD_BASE64 = 12 * 1024 * 1024;
const MAX_WAITING_CHUNKS = 32;
const FIRST_SOUND_TIMEOUT_MS = 20_000;
const TOTAL_TIMEOUT_MS = 90_000;
// Time a sounding chunk gets past its own length (at its rate) to end. The
// element's "ended" may never come (a media pipeline that misses its end); a chunk
// still moving then gets another round, one that reached its end or stopped
// moving is taken as over and the next chunk plays.
const CHUNK_END_GRACE_MS = 3_000;

export interface CloudBackend {
  desktop(): boolean;
  // Starts the synthesis; the events arrive on `onEvent`. Rejects with the back end's text.
  synthesize(request: CloudTtsRequest, onEvent: (event: CloudTtsEvent) => void): Promise<unknown>;
  cancel(id: string): Promise<void>;
  createAudio(bytes: Uint8Array, mime: string): AppAudio;
  newId(): string;
  now(): number;
}

interface CloudSpeechRequest {
  provider: "scratch" | "kokoro";
  language: "ja-JP" | "zh-CN";
  voice: string;
  text: string;
  rate: number;
  volume(): number;
}

function decodeBase64(text: string): Uint8Array | null {
  if (typeof text !== "string" || text.length === 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 === 1) return null;
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

function playRefusal(reason: unknown): TextKey {
  const name = reason instanceof DOMException || reason instanceof Error ? reason.name : "";
  if (name === "NotAllowedError") return "speechError.playBlocked";
  if (name === "NotSupportedError") return "speechError.formatUnsupported";
  return "speechError.playInterrupted";
}

// The back end's refusal as it came (its own text, or ours from Web Preview).
const requestFailure = (reason: unknown): SpeechFailure => {
  if (reason instanceof TextError) return reason;
  if (typeof reason === "string" && reason !== "") return reason;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return new TextError("speechError.requestFailed");
};

export function speakCloud(backend: CloudBackend, request: CloudSpeechRequest, hooks: PlaybackHooks): SpeechPlayback {
  const outcome = settleOnce();
  const started = backend.now();
  const id = backend.newId();
  const waiting: { bytes: Uint8Array; mime: string }[] = [];
  let base64Received = 0;
  let allArrived = false;
  let playing: AppAudio | null = null;
  let soundStarted = false;
  let ended = false;
  const chunkTimer = createTimer();
  const firstSoundTimer = createTimer();
  const totalTimer = createTimer();

  const clearChunkTimer = () => {
    chunkTimer.cancel();
  };

  const release = () => {
    const audio = playing;
    playing = null;
    clearChunkTimer();
    if (!audio) return;
    audio.onended = null;
    audio.onerror = null;
    audio.onplaying = null;
    audio.pause();
    audio.removeAttribute("src");
  };

  function end(error: SpeechFailure | null, cancel: boolean) {
    if (ended) return;
    ended = true;
    firstSoundTimer.cancel();
    totalTimer.cancel();
    waiting.length = 0;
    release();
    if (cancel) void backend.cancel(id).catch(() => {});
    if (error === null) outcome.resolve();
    else outcome.reject(error);
  }
  const fail = (failure: SpeechFailure) => end(failure, true);

  function playNext() {
    if (ended || playing) return;
    const chunk = waiting.shift();
    if (!chunk) {
      if (allArrived) end(null, false);
      return;
    }
    let audio: AppAudio;
    try {
      audio = backend.createAudio(chunk.bytes, chunk.mime);
      audio.volume = request.volume();
      if (request.provider === "scratch") {
        audio.preservesPitch = false;
        audio.playbackRate = request.rate;
      } else {
        audio.playbackRate = 1;
      }
    } catch {
      fail(new TextError("speechError.startFailed"));
      return;
    }
    playing = audio;
    const chunkOver = () => {
      if (ended || playing !== audio) return;
      release();
      playNext();
    };
    // Armed whenever the chunk starts (or resumes) sounding.
    const watchEnd = () => {
      clearChunkTimer();
      const seconds = audio.duration;
      const rate = audio.playbackRate > 0 ? audio.playbackRate : 1;
      if (!Number.isFinite(seconds) || seconds < 0) return;
      let position = audio.currentTime;
      const check = () => {
        if (ended || playing !== audio) return;
        const now = audio.currentTime;
        if (!audio.paused && now > position && now < seconds) {
          position = now;
          chunkTimer.start(((seconds - now) / rate) * 1000 + CHUNK_END_GRACE_MS, check);
          return;
        }
        chunkOver();
      };
      chunkTimer.start(((seconds - position) / rate) * 1000 + CHUNK_END_GRACE_MS, check);
    };
    audio.onplaying = () => {
      if (ended || playing !== audio) return;
      watchEnd();
      if (soundStarted) return;
      soundStarted = true;
      firstSoundTimer.cancel();
      hooks.onFirstSound(backend.now() - started);
    };
    audio.onended = chunkOver;
    audio.onerror = () => {
      if (ended || playing !== audio) return;
      fail(new TextError("speechError.audioFailed"));
    };
    audio.play().catch((reason: unknown) => {
      if (ended || playing !== audio) return;
      fail(new TextError(playRefusal(reason)));
    });
  }

  function onEvent(event: CloudTtsEvent) {
    if (ended || typeof event !== "object" || event === null) return;
    if (event.type === "done") {
      allArrived = true;
      playNext();
      return;
    }
    if (event.type !== "audio") return;
    base64Received += typeof event.audio === "string" ? event.audio.length : 0;
    if (base64Received > MAX_CLOUD_BASE64 || waiting.length >= MAX_WAITING_CHUNKS) {
      fail(new TextError("speechError.audioTooLarge"));
      return;
    }
    const bytes = decodeBase64(event.audio);
    if (!bytes) {
      fail(new TextError("speechError.audioInvalid"));
      return;
    }
    waiting.push({ bytes, mime: typeof event.mime === "string" && event.mime !== "" ? event.mime : "audio/mpeg" });
    playNext();
  }

  firstSoundTimer.start(FIRST_SOUND_TIMEOUT_MS, () => fail(new TextError("speechError.firstSoundTimeout")));
  totalTimer.start(TOTAL_TIMEOUT_MS, () => fail(new TextError("speechError.totalTimeout")));

  if (!backend.desktop()) {
    end(new TextError("speechError.desktopOnly"), false);
  } else {
    try {
      backend
        .synthesize(
          { provider: request.provider, language: request.language, voice: request.voice, text: request.text, rate: request.rate, id },
          onEvent,
        )
        .catch((reason: unknown) => fail(requestFailure(reason)));
    } catch {
      fail(new TextError("speechError.startFailed"));
    }
  }

  return {
    done: outcome.promise,
    stop: () => end(null, true),
  };
}
