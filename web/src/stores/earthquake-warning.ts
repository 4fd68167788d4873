// The current earthquake warning: its section as the warning pipeline last
// replaced it, the card model and section status the warning cards read, the
// context it is displayed in and how long it stays on screen.
//
// Monitoring: `startMonitoring` opens the live EEW feed (the hub on the
// desktop, Wolfx in Web Preview) and runs each section through
// `applyEarthquakeWarningSection`; it runs only in the live data mode.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { dmdataForecastGrades } from "@/dmdata/dmdata-store";
import { subscribeEarthquakeWarnings } from "@/eew/earthquake-warnings";
import { revealMainWindowForAlert } from "@/eew/eew-alerts";
import { buildEewCardModel, cardSectionOf } from "@/eew/eew-card-model";
import { playEewCue } from "@/eew/eew-cue-player";
import { eewEstimateEvent, isEewDisplayed, type EewDisplayContext } from "@/eew/eew-display";
import { applyWarningSection, type WarningEffects } from "@/eew/warning-application";
import { emptyWarningSection, type WarningSection } from "@/eew/warning-types";
import { DATA_MODE, type DataMode } from "@/platform/build-info";
import { createSectionMonitor } from "@/platform/feed-section";
import { networkNow } from "@/platform/network-clock";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { travelTimeTablesReady } from "@/seismic/travel-time-readiness";
import { useAttentionStore } from "./attention";
import { afterNextPaint } from "@/platform/timers";
import { useEarthquakePreferencesStore } from "./earthquake-preferences";

// Whether an earthquake replay is playing (its cues replace the live ones).
let replayRunning: () => boolean = () => false;

export function setEarthquakeReplayRunning(check: () => boolean): void {
  replayRunning = check;
}

export function earthquakeReplayRunning(): boolean {
  return replayRunning();
}

// Where and how the user reads warnings. Reactive: it follows the preferences,
// the thresholds and the arrival of the travel-time tables (before them no
// arrival is known, after them the display windows may grow).
function displayContext(): EewDisplayContext {
  const preferences = useUiPreferences().preferences;
  return {
    location: preferences.userMapLocation ?? null,
    scale: preferences.seismicIntensityScale,
    thresholds: useEarthquakePreferencesStore().thresholds,
    travelTimesReady: travelTimeTablesReady.value,
  };
}

export const useEarthquakeWarningStore = defineStore("earthquake-warning", () => {
  const earthquakeWarning = ref<WarningSection>(emptyWarningSection());

  // The card model and section status of the current warning.
  const earthquakeWarningCard = computed(() => {
    const record = earthquakeWarning.value.data;
    return record ? buildEewCardModel(record) : null;
  });
  const earthquakeWarningCardSection = computed(() => cardSectionOf(earthquakeWarning.value));

  const earthquakeDisplayContext = computed(displayContext);

  // The current warning as the map's EEW layers and arrival card read it.
  const earthquakeEstimateEvents = computed(() => {
    const record = earthquakeWarning.value.data;
    const event = record ? eewEstimateEvent(record, earthquakeDisplayContext.value) : null;
    return event ? [event] : [];
  });

  // The official JMA area forecast of the current warning's revision, for the
  // regional intensity fill: {eventId, revision, openMaximum, grades} or null.
  const earthquakeOfficialForecast = computed(() => {
    const record = earthquakeWarning.value.data;
    const forecast = record ? dmdataForecastGrades(record) : null;
    return forecast
      ? { eventId: forecast.eventId, revision: forecast.revision, openMaximum: forecast.openMaximum, grades: forecast.grades }
      : null;
  });
  // Whether the current warning is on screen at `nowMs` (a view passes its
  // ticking clock): from its origin until its display window ends.
  function isEarthquakeWarningDisplayed(nowMs: number): boolean {
    const record = earthquakeWarning.value.data;
    return record !== null && isEewDisplayed(record, nowMs, earthquakeDisplayContext.value);
  }

  function setEarthquakeWarning(section: WarningSection): void {
    earthquakeWarning.value = section;
  }

  const effects: WarningEffects = {
    now: networkNow,
    displayContext: () => earthquakeDisplayContext.value,
    replayRunning: () => replayRunning(),
    playCue: (cue) => void playEewCue(cue),
    // The card is painted first: the sidebar's mark in the same frame would
    // double the first warning's paint (the changed area spans the window).
    raiseAttention: (attention) =>
      afterNextPaint(() => useAttentionStore().raise("earthquake", attention.tone, attention.label)),
    revealWindow: () => void revealMainWindowForAlert().catch(() => {}),
  };

  function applyEarthquakeWarningSection(section: WarningSection): void {
    applyWarningSection(earthquakeWarning.value.data, section, setEarthquakeWarning, effects);
  }

  let monitoredMode: DataMode = DATA_MODE;
  const warningMonitor = createSectionMonitor<WarningSection>({
    feed: (onSection) => subscribeEarthquakeWarnings({ onSection }),
    apply: applyEarthquakeWarningSection,
    enabled: () => monitoredMode === "remote",
  });

  // Answers whether the feed runs (only against the live data mode, "remote").
  function startMonitoring(mode: DataMode = DATA_MODE): boolean {
    monitoredMode = mode;
    return warningMonitor.start();
  }

  function stopMonitoring(): void {
    warningMonitor.stop();
  }

  return {
    earthquakeWarning,
    earthquakeWarningCard,
    earthquakeWarningCardSection,
    earthquakeEstimateEvents,
    earthquakeOfficialForecast,
    earthquakeDisplayContext,
    isEarthquakeWarningDisplayed,
    setEarthquakeWarning,
    applyEarthquakeWarningSection,
    startMonitoring,
    stopMonitoring,
  };
});
