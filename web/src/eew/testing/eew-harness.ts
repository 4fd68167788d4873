// A page for the browser tests only (never part of the program's build): the
// audio element, the sound tables and the cue player as the pages use them,
// and the EEW status card mounted with given props.

import { createPinia } from "pinia";
import { createApp, h, reactive } from "vue";
import EewStatusCard from "@/components/EewStatusCard.vue";
import { useUiPreferences } from "@/preferences/ui-preferences";
import * as appAudio from "../app-audio";
import * as sounds from "../alert-sounds";
import * as cues from "../eew-cue-player";
import durations from "../../../sounds/durations.json";
import type { EewStatusCardProps } from "../warning-types";

const cards = reactive<{ list: EewStatusCardProps[]; width: number }>({ list: [], width: 420 });

// Every element the harness created, in order, with what happened to it.
const created: Array<{ url: string; audio: appAudio.AppAudio; events: string[] }> = [];

function trackedAudio(url: string): appAudio.AppAudio {
  const audio = appAudio.createAppAudio(url);
  const entry = { url, audio, events: [] as string[] };
  const play = audio.play.bind(audio);
  audio.play = () => {
    entry.events.push(`play ${audio.volume}`);
    return play();
  };
  audio.onplaying = () => entry.events.push("playing");
  audio.onended = () => entry.events.push("ended");
  created.push(entry);
  return audio;
}

const harness = {
  appAudio,
  sounds,
  cues,
  durations: durations as Record<string, number>,
  created,
  trackedAudio,
  // The app's sound preferences (0–100 volume), as the settings would set them.
  setSound(enabled: boolean, volume: number) {
    Object.assign(useUiPreferences().preferences, { soundEffectsEnabled: enabled, globalVolume: volume });
  },
  setIntensityScale(scale: "jma" | "csis" | "mmi") {
    Object.assign(useUiPreferences().preferences, { seismicIntensityScale: scale });
  },
  showCards(list: EewStatusCardProps[], width = 420) {
    cards.list = list;
    cards.width = width;
  },
  // A player whose elements the harness tracks.
  trackedPlayer() {
    return cues.createEewCuePlayer({
      sound: () => {
        const { enabled, volume } = useUiPreferences().getSoundPreferences();
        return { enabled, volume };
      },
      createAudio: trackedAudio,
    });
  },
};

(globalThis as unknown as { __eew: typeof harness }).__eew = harness;

createApp({
  render: () =>
    h(
      "main",
      { class: "cards", style: { display: "flex", flexDirection: "column", gap: "12px", padding: "12px", width: `${cards.width}px` } },
      cards.list.map((props, index) => h(EewStatusCard, { key: index, ...props })),
    ),
})
  .use(createPinia())
  .mount("#app");
document.body.dataset.ready = "true";
