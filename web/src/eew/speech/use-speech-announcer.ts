// The announcer bound to a page: follows speech, sound, the page's conditions
// and its warnings while the calling component is mounted, and stops all
// speech when it goes.

import { onBeforeUnmount, watch } from "vue";
import { DATA_MODE } from "@/platform/build-info";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { speechEngine, speechState } from "./speech";
import { createSpeechAnnouncer, type AnnouncerConditions } from "./speech-announcer";
import type { SpeechWarning } from "./speech-messages";

// What the page decides: its mode, pause and muting, and the catalogue rules.
type PageSpeechConditions = Omit<AnnouncerConditions, "speechOn" | "live">;

export function useSpeechAnnouncer(page: () => PageSpeechConditions, warnings: () => readonly SpeechWarning[]) {
  const { preferences } = useUiPreferences();
  const announcer = createSpeechAnnouncer(speechEngine);
  const conditions = (): AnnouncerConditions => ({
    ...page(),
    speechOn: speechState.enabled && preferences.soundEffectsEnabled && preferences.globalVolume > 0,
    live: DATA_MODE === "remote",
  });
  // The warnings come first: what is current when the page opens counts as said.
  const stopWarnings = watch(warnings, (records) => announcer.warningsChanged(records), { immediate: true });
  const stopConditions = watch(conditions, (next) => announcer.setConditions(next), { immediate: true, deep: true });
  onBeforeUnmount(() => {
    stopConditions();
    stopWarnings();
    announcer.stop();
  });
  return announcer;
}
