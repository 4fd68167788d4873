// What a round of station reactions sounds like and does: the band cue by
// priority at 0.82 × the volume, the window brought forward when a band asks
// for it, and a notice on the sidebar for each new reaction event.
import { createAppAudio, hasAudioSupport, type AppAudio } from "../../eew/app-audio";
import { pulseSoundId, STATION_REACTION_SOUNDS, STATION_REACTION_VOLUME_FACTOR, type StationReactionSoundId } from "../../eew/alert-sounds";
import type { SoundPreferences } from "../../eew/eew-cue-player";
import type { BandResult, ReactionEvent } from "./reaction-bands";
import type { PulseSound } from "./rise-pulses";

const RECENT_CUE_MS = 2_000;

interface ReactionSoundOptions {
  sound: () => SoundPreferences;
  now: () => number;
  reveal: () => void;
  notifyNewReaction: () => void;
  createAudio?: (url: string) => AppAudio;
  audioSupported?: () => boolean;
}

export interface ReactionSounds {
  // The round's band result and shown events; `audible` false mutes it (replays, paused pages).
  // The loudest eligible rise pulse plays instead of the band cue when its priority is higher.
  update(result: BandResult, events: readonly ReactionEvent[], audible: boolean, pulse?: PulseSound | null): void;
  // Stations an early warning now covers: a pulse sound of theirs stops.
  suppressStations(ids: ReadonlySet<string>): void;
  // Plays at once; rejects when the cue cannot play (silent while muted).
  preview(cue: StationReactionSoundId): Promise<void>;
  clear(): void;
}

export function createReactionSounds(options: ReactionSoundOptions): ReactionSounds {
  const createAudio = options.createAudio ?? ((url: string) => createAppAudio(url));
  const audioSupported = options.audioSupported ?? hasAudioSupport;
  const elements = new Map<StationReactionSoundId, AppAudio>();
  let seen = new Set<string>();
  let last: { priority: number; at: number } | null = null;
  let playing: { element: AppAudio; priority: number; stations: readonly string[] } | null = null;

  const audible = () => {
    const sound = options.sound();
    return audioSupported() && sound.enabled && Number.isFinite(sound.volume) && sound.volume > 0;
  };

  const start = async (cue: StationReactionSoundId, preview: boolean, how: { stations?: readonly string[]; force?: boolean } = {}) => {
    if (!audible()) return;
    const entry = STATION_REACTION_SOUNDS[cue];
    const now = options.now();
    if (!preview && !how.force) {
      const busy = playing && !playing.element.paused && playing.priority >= entry.priority;
      const recent = last && now - last.at < RECENT_CUE_MS && last.priority >= entry.priority;
      if (busy || recent) return;
    }
    if (!preview) last = { priority: entry.priority, at: now };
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
    if (!preview) playing = { element, priority: entry.priority, stations: how.stations ?? [] };
    try {
      await element.play();
    } catch (error) {
      // A live cue that cannot play stays silent; the settings' listen button says so.
      if (preview) throw error;
    }
  };

  return {
    update(result, events, isAudible, pulse = null) {
      const ids = new Set(events.map((event) => event.id));
      if ([...ids].some((id) => !seen.has(id))) options.notifyNewReaction();
      seen = ids;
      if (!isAudible) return;
      if (result.reveal) options.reveal();
      const pulseCue = pulse ? pulseSoundId(pulse.audioLevel) : null;
      const bandPriority = result.cue ? STATION_REACTION_SOUNDS[result.cue].priority : -Infinity;
      if (pulseCue && STATION_REACTION_SOUNDS[pulseCue].priority > bandPriority) {
        void start(pulseCue, false, { stations: pulse!.pulses.map((entry) => entry.sample.id), force: pulse!.topGrade });
      } else if (result.cue) void start(result.cue, false);
    },
    suppressStations(ids) {
      if (!playing || playing.stations.length === 0) return;
      if (playing.stations.every((id) => ids.has(id))) {
        playing.element.pause();
        playing = null;
      }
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
