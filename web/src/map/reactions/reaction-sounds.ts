// What a round of station reactions sounds like and does: the band cue by
// priority at 0.82 × the volume, the window brought forward when a band asks
// for it, and a notice on the sidebar for each new reaction event.
import { createAppAudio, hasAudioSupport, type AppAudio } from "../../eew/app-audio";
import { STATION_REACTION_SOUNDS, STATION_REACTION_VOLUME_FACTOR, type StationReactionSoundId } from "../../eew/alert-sounds";
import type { SoundPreferences } from "../../eew/eew-cue-player";
import type { BandResult, ReactionEvent } from "./reaction-bands";

export const RECENT_CUE_MS = 2_000;

export interface ReactionSoundOptions {
  sound: () => SoundPreferences;
  now: () => number;
  reveal: () => void;
  notifyNewReaction: () => void;
  createAudio?: (url: string) => AppAudio;
  audioSupported?: () => boolean;
}

export interface ReactionSounds {
  // The round's band result and shown events; `audible` false mutes it (replays, paused pages).
  update(result: BandResult, events: readonly ReactionEvent[], audible: boolean): void;
  preview(cue: StationReactionSoundId): Promise<void>;
  clear(): void;
}

export function createReactionSounds(options: ReactionSoundOptions): ReactionSounds {
  const createAudio = options.createAudio ?? ((url: string) => createAppAudio(url));
  const audioSupported = options.audioSupported ?? hasAudioSupport;
  const elements = new Map<StationReactionSoundId, AppAudio>();
  let seen = new Set<string>();
  let last: { priority: number; at: number } | null = null;
  let playing: { element: AppAudio; priority: number } | null = null;

  const audible = () => {
    const sound = options.sound();
    return audioSupported() && sound.enabled && Number.isFinite(sound.volume) && sound.volume > 0;
  };

  const start = async (cue: StationReactionSoundId, preview: boolean) => {
    if (!audible()) return;
    const entry = STATION_REACTION_SOUNDS[cue];
    const now = options.now();
    if (!preview) {
      const busy = playing && !playing.element.paused && playing.priority >= entry.priority;
      const recent = last && now - last.at < RECENT_CUE_MS && last.priority >= entry.priority;
      if (busy || recent) return;
      last = { priority: entry.priority, at: now };
    }
    let element = elements.get(cue);
    if (!element) {
      element = createAudio(entry.url);
      element.preload = "auto";
      elements.set(cue, element);
    }
    element.volume = STATION_REACTION_VOLUME_FACTOR * Math.min(1, Math.max(0, options.sound().volume));
    try {
      element.currentTime = 0;
    } catch {
      // Not seekable yet: it starts at 0 anyway.
    }
    if (!preview) playing = { element, priority: entry.priority };
    try {
      await element.play();
    } catch {
      // A cue that cannot play stays silent.
    }
  };

  return {
    update(result, events, isAudible) {
      const ids = new Set(events.map((event) => event.id));
      if ([...ids].some((id) => !seen.has(id))) options.notifyNewReaction();
      seen = ids;
      if (!isAudible) return;
      if (result.reveal) options.reveal();
      if (result.cue) void start(result.cue, false);
    },
    preview: (cue) => start(cue, true),
    clear() {
      seen = new Set();
      last = null;
      playing?.element.pause();
      playing = null;
    },
  };
}
