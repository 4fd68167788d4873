// Starts the main window's two read-outs for the page's life: the DMDATA
// read-out, fed by the DMDATA store, and the live tsunami read-out, fed with
// the tsunami monitor's states through `feedTsunamiState`. The tsunami
// history sync runs alongside, so warnings missed across a gap are read into
// the store (as history, which is never read out).

import { watch } from "vue";
import { useDmdata } from "@/dmdata/dmdata-store";
import { startTsunamiHistorySync } from "@/dmdata/tsunami-sync-start";
import { getSoundPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { createAppAudio } from "../../eew/app-audio";
import { jmaSpeechDedupe } from "../../eew/speech/speech-announcer";
import { cancelSpeech, speak } from "../../eew/speech/speech";
import { createDmdataReadout } from "./dmdata-readout";
import { LIVE_TSUNAMI_SOUND_URLS, READOUT_CUE_URLS } from "./readout-sounds";
import { createTsunamiReadout, type TsunamiMonitorState, type TsunamiReadout } from "./tsunami-live-readout";

const timers = {
  now: () => Date.now(),
  setTimer: (callback: () => void, ms: number) => setTimeout(callback, ms),
  clearTimer: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

let tsunamiReadout: TsunamiReadout | null = null;

// The tsunami monitor's states, heard by the live read-out while it runs.
export function feedTsunamiState(state: TsunamiMonitorState): void {
  tsunamiReadout?.ingest(state);
}

export function startReadouts(): () => void {
  const dmdataReadout = createDmdataReadout({
    sound: getSoundPreferences,
    cueUrl: (cue) => READOUT_CUE_URLS[cue] ?? null,
    createAudio: (url, bytes) => createAppAudio(url, bytes),
    speak: (message) => speak(message),
    cancelSpeech: (key) => cancelSpeech(key),
    dedupe: jmaSpeechDedupe,
    ...timers,
  });
  const liveReadout = createTsunamiReadout({
    sound: getSoundPreferences,
    soundUrl: (sound) => LIVE_TSUNAMI_SOUND_URLS[sound] ?? null,
    createAudio: (url) => createAppAudio(url),
    speak: (message) => speak(message),
    cancelSpeech: (key) => cancelSpeech(key),
    ...timers,
  });
  tsunamiReadout = liveReadout;
  // Reports already in the store come first, as not live: they only prime the memory.
  const dmdata = useDmdata((report, live) => dmdataReadout.ingest(report, live));
  const stopSync = startTsunamiHistorySync();
  const { preferences } = useUiPreferences();
  const stopWatch = watch(
    () => [preferences.soundEffectsEnabled, preferences.globalVolume],
    () => {
      dmdataReadout.soundChanged();
      liveReadout.soundChanged();
    },
    { flush: "sync" },
  );
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    window.removeEventListener("pagehide", stop);
    stopWatch();
    stopSync();
    dmdata.dispose();
    dmdataReadout.dispose();
    liveReadout.dispose();
    if (tsunamiReadout === liveReadout) tsunamiReadout = null;
  };
  window.addEventListener("pagehide", stop);
  return stop;
}
