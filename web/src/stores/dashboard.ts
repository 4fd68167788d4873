// The dashboard store: the sections the home page shows. The EEW section
// (`earthquakeWarning`) is replaced as a whole by the warning pipeline; the
// home page's warning card binds to it.
//
// Monitoring: `startEarthquakeWarningMonitoring` opens the live EEW feed (the
// hub on the desktop, Wolfx in Web Preview) and runs each section through
// `applyEarthquakeWarningSection`; it runs only in the live data mode.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { subscribeEarthquakeWarnings } from "@/eew/earthquake-warnings";
import { revealMainWindowForAlert } from "@/eew/eew-alerts";
import { buildEewCardModel, cardSectionOf } from "@/eew/eew-card-model";
import { playEewCue } from "@/eew/eew-cue-player";
import { eewEstimateEvent, type EewDisplayContext } from "@/eew/eew-display";
import { applyWarningSection, type WarningEffects } from "@/eew/warning-application";
import { emptyWarningSection, type WarningSection } from "@/eew/warning-types";
import { DATA_MODE, type DataMode } from "@/platform/build-info";
import { networkNow } from "@/platform/network-clock";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { loadArrivalThresholds } from "@/seismic/eew-intensity-estimate";
import { useAttentionStore } from "./attention";
import { useDashboardWeather } from "./dashboard-weather";

// Whether an earthquake replay is playing (its cues replace the live ones).
let replayRunning: () => boolean = () => false;

export function setEarthquakeReplayRunning(check: () => boolean): void {
  replayRunning = check;
}

function displayContext(): EewDisplayContext {
  const preferences = useUiPreferences().preferences;
  return {
    location: preferences.userMapLocation ?? null,
    scale: preferences.seismicIntensityScale,
    thresholds: loadArrivalThresholds(),
  };
}

export const useDashboardStore = defineStore("dashboard", () => {
  const earthquakeWarning = ref<WarningSection>(emptyWarningSection());

  // The card model and section status of the current warning.
  const earthquakeWarningCard = computed(() => {
    const record = earthquakeWarning.value.data;
    return record ? buildEewCardModel(record) : null;
  });
  const earthquakeWarningCardSection = computed(() => cardSectionOf(earthquakeWarning.value));

  // The current warning as the map's EEW layers and arrival card read it.
  const earthquakeEstimateEvents = computed(() => {
    const record = earthquakeWarning.value.data;
    const event = record ? eewEstimateEvent(record, displayContext()) : null;
    return event ? [event] : [];
  });

  function setEarthquakeWarning(section: WarningSection): void {
    earthquakeWarning.value = section;
  }

  const effects: WarningEffects = {
    now: networkNow,
    displayContext,
    replayRunning: () => replayRunning(),
    playCue: (cue) => void playEewCue(cue),
    raiseAttention: (attention) => useAttentionStore().raise("earthquake", attention.tone, attention.label),
    revealWindow: () => void revealMainWindowForAlert().catch(() => {}),
  };

  function applyEarthquakeWarningSection(section: WarningSection): void {
    applyWarningSection(earthquakeWarning.value.data, section, setEarthquakeWarning, effects);
  }

  let stopMonitoring: (() => void) | null = null;

  function startEarthquakeWarningMonitoring(mode: DataMode = DATA_MODE): void {
    if (stopMonitoring || mode !== "remote") return;
    stopMonitoring = subscribeEarthquakeWarnings({ onSection: applyEarthquakeWarningSection });
  }

  function stopEarthquakeWarningMonitoring(): void {
    stopMonitoring?.();
    stopMonitoring = null;
  }

  const weather = useDashboardWeather();

  return {
    ...weather,
    earthquakeWarning,
    earthquakeWarningCard,
    earthquakeWarningCardSection,
    earthquakeEstimateEvents,
    setEarthquakeWarning,
    applyEarthquakeWarningSection,
    startEarthquakeWarningMonitoring,
    stopEarthquakeWarningMonitoring,
  };
});
