// The announcer bound to a page: follows speech, sound and the given warning
// while the calling component is mounted, and stops all speech when it goes.

import { onBeforeUnmount, watch, type Ref } from "vue";
import { DATA_MODE } from "@/platform/build-info";
import { useUiPreferences } from "@/preferences/ui-preferences";
import type { WarningRevision } from "../warning-types";
import { speechEngine, speechState } from "./speech";
import { createSpeechAnnouncer } from "./speech-announcer";

export function useSpeechAnnouncer(warning: Ref<WarningRevision | null>) {
  const { preferences } = useUiPreferences();
  const announcer = createSpeechAnnouncer(speechEngine);
  const conditions = () => ({
    speechOn: speechState.enabled && preferences.soundEffectsEnabled && preferences.globalVolume > 0,
    replay: false,
    simulation: false,
    paused: false,
    muted: false,
    catalogueSources: "",
    replayPosition: null,
    live: DATA_MODE === "remote",
    dmdataEarthquakeConnected: false,
    minimumMagnitude: -99.9,
  });
  const stopConditions = watch(conditions, (next) => announcer.setConditions(next), { immediate: true, deep: true });
  const stopWarning = watch(warning, (record) => announcer.warningChanged(record), { immediate: true });
  onBeforeUnmount(() => {
    stopConditions();
    stopWarning();
    announcer.stop();
  });
  return announcer;
}
