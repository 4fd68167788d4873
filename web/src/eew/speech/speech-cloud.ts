// The cloud engine: the back end synthesises (`synthesize_cloud_tts`) and
// streams the sound in chunks on a channel; the chunks play one after another
// through the pages' audio element from blob URLs. Stopping or any failure
// releases the audio and cancels the synthesis.

import type { AppAudio } from "../app-audio";
import type { CloudTtsEvent, CloudTtsRequest } from "@/platform/contracts";
import { TextError } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";
import { settleOnce, type PlaybackHooks, type SpeechFailure, type SpeechPlayback } from "./speech-playback";
import { createTimer, type Timer } from "@/platform/timers";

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

// One cloud playback's state, shared by its operations below.
interface CloudPlayback {
  backend: CloudBackend;
  request: CloudSpeechRequest;
  hooks: PlaybackHooks;
  outcome: ReturnType<typeof settleOnce>;
  started: number;
  id: string;
  waiting: { bytes: Uint8Array; mime: string }[];
  base64Received: number;
  allArrived: boolean;
  playing: AppAudio | null;
  soundStarted: boolean;
  ended: boolean;
  chunkTimer: Timer;
  firstSoundTimer: Timer;
  totalTimer: Timer;
}

function release(state: CloudPlayback): void {
  const audio = state.playing;
  state.playing = null;
  state.chunkTimer.cancel();
  if (!audio) return;
  audio.onended = null;
  audio.onerror = null;
  audio.onplaying = null;
  audio.pause();
  audio.removeAttribute("src");
}

function end(state: CloudPlayback, error: SpeechFailure | null, cancel: boolean): void {
  if (state.ended) return;
  state.ended = true;
  state.firstSoundTimer.cancel();
  state.totalTimer.cancel();
  state.waiting.length = 0;
  release(state);
  if (cancel) void state.backend.cancel(state.id).catch(() => {});
  if (error === null) state.outcome.resolve();
  else state.outcome.reject(error);
}

function fail(state: CloudPlayback, failure: SpeechFailure): void {
  end(state, failure, true);
}

function createChunkAudio(state: CloudPlayback, chunk: { bytes: Uint8Array; mime: string }): AppAudio {
  const audio = state.backend.createAudio(chunk.bytes, chunk.mime);
  audio.volume = state.request.volume();
  if (state.request.provider === "scratch") {
    audio.preservesPitch = false;
    audio.playbackRate = state.request.rate;
  } else {
    audio.playbackRate = 1;
  }
  return audio;
}

function chunkOver(state: CloudPlayback, audio: AppAudio): void {
  if (state.ended || state.playing !== audio) return;
  release(state);
  playNext(state);
}

// Armed whenever the chunk starts (or resumes) sounding.
function watchChunkEnd(state: CloudPlayback, audio: AppAudio): void {
  state.chunkTimer.cancel();
  const seconds = audio.duration;
  const rate = audio.playbackRate > 0 ? audio.playbackRate : 1;
  if (!Number.isFinite(seconds) || seconds < 0) return;
  let position = audio.currentTime;
  const check = () => {
    if (state.ended || state.playing !== audio) return;
    const now = audio.currentTime;
    if (!audio.paused && now > position && now < seconds) {
      position = now;
      state.chunkTimer.start(((seconds - now) / rate) * 1000 + CHUNK_END_GRACE_MS, check);
      return;
    }
    chunkOver(state, audio);
  };
  state.chunkTimer.start(((seconds - position) / rate) * 1000 + CHUNK_END_GRACE_MS, check);
}

function listenToChunk(state: CloudPlayback, audio: AppAudio): void {
  audio.onplaying = () => {
    if (state.ended || state.playing !== audio) return;
    watchChunkEnd(state, audio);
    if (state.soundStarted) return;
    state.soundStarted = true;
    state.firstSoundTimer.cancel();
    state.hooks.onFirstSound(state.backend.now() - state.started);
  };
  audio.onended = () => chunkOver(state, audio);
  audio.onerror = () => {
    if (state.ended || state.playing !== audio) return;
    fail(state, new TextError("speechError.audioFailed"));
  };
}

function playNext(state: CloudPlayback): void {
  if (state.ended || state.playing) return;
  const chunk = state.waiting.shift();
  if (!chunk) {
    if (state.allArrived) end(state, null, false);
    return;
  }
  let audio: AppAudio;
  try {
    audio = createChunkAudio(state, chunk);
  } catch {
    fail(state, new TextError("speechError.startFailed"));
    return;
  }
  state.playing = audio;
  listenToChunk(state, audio);
  audio.play().catch((reason: unknown) => {
    if (state.ended || state.playing !== audio) return;
    fail(state, new TextError(playRefusal(reason)));
  });
}

function onCloudEvent(state: CloudPlayback, event: CloudTtsEvent): void {
  if (state.ended || typeof event !== "object" || event === null) return;
  if (event.type === "done") {
    state.allArrived = true;
    playNext(state);
    return;
  }
  if (event.type !== "audio") return;
  state.base64Received += typeof event.audio === "string" ? event.audio.length : 0;
  if (state.base64Received > MAX_CLOUD_BASE64 || state.waiting.length >= MAX_WAITING_CHUNKS) {
    fail(state, new TextError("speechError.audioTooLarge"));
    return;
  }
  const bytes = decodeBase64(event.audio);
  if (!bytes) {
    fail(state, new TextError("speechError.audioInvalid"));
    return;
  }
  state.waiting.push({ bytes, mime: typeof event.mime === "string" && event.mime !== "" ? event.mime : "audio/mpeg" });
  playNext(state);
}

function startSynthesis(state: CloudPlayback): void {
  const { backend, request, id } = state;
  try {
    backend
      .synthesize(
        { provider: request.provider, language: request.language, voice: request.voice, text: request.text, rate: request.rate, id },
        (event) => onCloudEvent(state, event),
      )
      .catch((reason: unknown) => fail(state, requestFailure(reason)));
  } catch {
    fail(state, new TextError("speechError.startFailed"));
  }
}

export function speakCloud(backend: CloudBackend, request: CloudSpeechRequest, hooks: PlaybackHooks): SpeechPlayback {
  const outcome = settleOnce();
  const started = backend.now();
  const state: CloudPlayback = {
    backend,
    request,
    hooks,
    outcome,
    started,
    id: backend.newId(),
    waiting: [],
    base64Received: 0,
    allArrived: false,
    playing: null,
    soundStarted: false,
    ended: false,
    chunkTimer: createTimer(),
    firstSoundTimer: createTimer(),
    totalTimer: createTimer(),
  };
  state.firstSoundTimer.start(FIRST_SOUND_TIMEOUT_MS, () => fail(state, new TextError("speechError.firstSoundTimeout")));
  state.totalTimer.start(TOTAL_TIMEOUT_MS, () => fail(state, new TextError("speechError.totalTimeout")));

  if (!backend.desktop()) end(state, new TextError("speechError.desktopOnly"), false);
  else startSynthesis(state);

  return {
    done: outcome.promise,
    stop: () => end(state, null, true),
  };
}
