// The EEW cue player: one shared player, one sound at a time. A new-event cue
// waits 300 ms so that a warning arriving with it (or a report superseding
// it) is heard instead; it is dropped within 300 ms after a warning started.

import { getSoundPreferences } from "@/preferences/ui-preferences";
import { createAppAudio, hasAudioSupport, type AppAudio } from "./app-audio";
import { EEW_CUES, EEW_CUE_VOLUME_FACTOR, type EewCueId } from "./alert-sounds";
import { delay } from "@/platform/timers";

const EEW_NEW_HOLD_MS = 300;

export interface SoundPreferences {
  enabled: boolean;
  // 0–1.
  volume: number;
}

interface EewCuePlayerOptions {
  sound: () => SoundPreferences;
  createAudio?: (url: string) => AppAudio;
  audioSupported?: () => boolean;
  now?: () => number;
}

interface EewCuePlayer {
  play(cue: EewCueId): Promise<void>;
  stop(): void;
  // Builds every cue's element and starts loading (and, for the native
  // player, decoding) its sound, so that the first warning plays a sound
  // that is ready. Whatever the sound preferences say: they may change later.
  warm(): void;
}

function soundAudible(sound: SoundPreferences): boolean {
  return sound.enabled && Number.isFinite(sound.volume) && sound.volume > 0;
}

export function createEewCuePlayer(options: EewCuePlayerOptions): EewCuePlayer {
  const createAudio = options.createAudio ?? ((url: string) => createAppAudio(url));
  const audioSupported = options.audioSupported ?? hasAudioSupport;
  const now = options.now ?? (() => performance.now());
  const elements = new Map<EewCueId, AppAudio>();
  let current: AppAudio | null = null;
  let lastAlertStart = Number.NEGATIVE_INFINITY;
  let requestNumber = 0;

  const elementOf = (cue: EewCueId): AppAudio => {
    let element = elements.get(cue);
    if (!element) {
      element = createAudio(EEW_CUES[cue].url);
      element.preload = "auto";
      elements.set(cue, element);
    }
    return element;
  };

  const rewind = (element: AppAudio) => {
    try {
      element.currentTime = 0;
    } catch {
      // An element without media yet cannot seek; it starts at 0 anyway.
    }
  };

  async function play(cue: EewCueId): Promise<void> {
    if (!audioSupported() || !soundAudible(options.sound())) return;
    if (cue === "eew-new" && now() - lastAlertStart < EEW_NEW_HOLD_MS) return;
    const request = ++requestNumber;
    if (cue === "eew-alert") lastAlertStart = now();
    if (cue === "eew-new") {
      await delay(EEW_NEW_HOLD_MS);
      if (request !== requestNumber) return;
    }
    const sound = options.sound();
    if (!soundAudible(sound)) return;
    const element = elementOf(cue);
    if (current && current !== element) {
      current.pause();
      rewind(current);
    }
    current = element;
    element.volume = EEW_CUE_VOLUME_FACTOR * Math.min(1, Math.max(0, sound.volume));
    rewind(element);
    try {
      await element.play();
    } catch {
      // Cue playback failures stay silent.
    }
  }

  function stop(): void {
    requestNumber++;
    current?.pause();
    lastAlertStart = Number.NEGATIVE_INFINITY;
  }

  function warm(): void {
    if (!audioSupported()) return;
    for (const cue of Object.keys(EEW_CUES) as EewCueId[]) {
      try {
        elementOf(cue).load();
      } catch {
        // A sound that cannot load now loads again when it is played.
      }
    }
  }

  return { play, stop, warm };
}

let sharedPlayer: EewCuePlayer | null = null;

function eewCuePlayer(): EewCuePlayer {
  sharedPlayer ??= createEewCuePlayer({ sound: getSoundPreferences });
  return sharedPlayer;
}

const cueListeners = new Set<(cue: EewCueId) => void>();

// Tells `listener` of every cue asked of the shared player, heard or not; answers the stop.
export function observeEewCues(listener: (cue: EewCueId) => void): () => void {
  cueListeners.add(listener);
  return () => cueListeners.delete(listener);
}

// Plays a cue through the page's shared player (sound preferences of the app).
export function playEewCue(cue: EewCueId): Promise<void> {
  for (const listener of cueListeners) listener(cue);
  return eewCuePlayer().play(cue);
}

// Readies every cue of the page's shared player before any warning arrives.
export function warmEewCues(): void {
  performance.mark("eew-warm:cues-start");
  eewCuePlayer().warm();
  performance.mark("eew-warm:cues-queued");
}

export function stopEewCues(): void {
  sharedPlayer?.stop();
}
