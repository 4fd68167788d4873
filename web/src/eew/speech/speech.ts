// The main window's speech: one engine for the page, started once by the main
// application (`initSpeech`) after its start sequence, with the settings
// relay's four methods and the state it mirrors to the settings window.

import { watch } from "vue";
import { createAppAudio, type AppAudio } from "../app-audio";
import { createChannel, isDesktopApp } from "@/platform/bridge";
import type { CloudTtsEvent } from "@/platform/contracts";
import { cancelCloudTts, synthesizeCloudTts } from "@/platform/native";
import { getUiPreferences } from "@/preferences/app-preferences";
import { getSoundPreferences, setUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { registerRelaySource } from "@/relay/relay-sources";
import { registerSettingsRelayMethod } from "@/relay/settings-relay-methods";
import { createSpeechEngine, type SpeechEnvironment } from "./speech-engine";

const SPEECH_RELAY_METHODS = ["tts-settings", "tts-preview", "tts-preview-all", "tts-stop"] as const;

// Extensions the pages' audio element types its blob by.
const EXTENSION_BY_MIME: Readonly<Record<string, string>> = {
  "audio/mpeg": "mp3",
  "audio/mp3": "mp3",
  "audio/wav": "wav",
  "audio/x-wav": "wav",
  "audio/wave": "wav",
  "audio/ogg": "ogg",
  "audio/webm": "webm",
  "audio/aac": "aac",
  "audio/mp4": "m4a",
  "audio/flac": "flac",
};

// Chunks handed to the audio element, for the desktop self-test; nobody listens in a normal run.
type SpeechChunkObserver = (chunk: { bytes: Uint8Array; audio: AppAudio }) => void;
const chunkObservers = new Set<SpeechChunkObserver>();

export function observeSpeechChunks(observer: SpeechChunkObserver): () => void {
  chunkObservers.add(observer);
  return () => chunkObservers.delete(observer);
}

export function browserSpeechEnvironment(): SpeechEnvironment {
  return {
    desktop: isDesktopApp,
    async synthesize(request, onEvent) {
      const channel = createChannel<CloudTtsEvent>(onEvent);
      return synthesizeCloudTts(request, channel);
    },
    cancel: (id) => cancelCloudTts(id),
    createAudio(bytes, mime) {
      const extension = EXTENSION_BY_MIME[mime.split(";")[0]!.trim().toLowerCase()] ?? "mp3";
      const audio = createAppAudio(`speech.${extension}`, bytes);
      for (const observer of chunkObservers) observer({ bytes, audio });
      return audio;
    },
    newId: () => crypto.randomUUID(),
    now: () => Date.now(),
    synthesis: () => (typeof window !== "undefined" && "speechSynthesis" in window ? window.speechSynthesis : null),
    createUtterance: (text) => new SpeechSynthesisUtterance(text),
    sound: getSoundPreferences,
    async saveSettings(settings) {
      await setUiPreferences({ geologicalTts: settings });
    },
  };
}

export const speechEngine = createSpeechEngine(browserSpeechEnvironment());
export const speechState = speechEngine.state;
export const { speak, cancelSpeech, handleSpeechRequest } = speechEngine;

let dispose: (() => void) | null = null;

// Loads the saved settings and starts following the sound preferences; answers the dispose function.
export function initSpeech(): () => void {
  if (dispose) return dispose;
  const { preferences } = useUiPreferences();
  const stops: (() => void)[] = [];
  let live = true;
  getUiPreferences().then(
    (ui) => live && speechEngine.applyLoaded(ui.geologicalTts),
    () => live && speechEngine.applyLoaded(null),
  );
  const synthesis = typeof window !== "undefined" && "speechSynthesis" in window ? window.speechSynthesis : null;
  if (synthesis) {
    const onVoices = () => speechEngine.refreshVoices();
    synthesis.addEventListener("voiceschanged", onVoices);
    stops.push(() => synthesis.removeEventListener("voiceschanged", onVoices));
  }
  stops.push(watch(() => [preferences.soundEffectsEnabled, preferences.globalVolume], speechEngine.soundChanged, { flush: "sync" }));
  stops.push(registerRelaySource("geologicalTts", speechEngine.snapshot));
  for (const method of SPEECH_RELAY_METHODS) {
    stops.push(registerSettingsRelayMethod(method, (value) => handleSpeechRequest(method, value)));
  }
  dispose = () => {
    live = false;
    for (const stop of stops.splice(0)) stop();
    speechEngine.dispose();
    dispose = null;
  };
  return dispose;
}
