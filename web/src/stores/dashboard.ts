// The dashboard store: the sections the home page shows. The current warning
// lives in its own store (`earthquake-warning`); the dashboard starts and stops
// its monitoring together with the catalogue and shows its section
// (`earthquakeWarning`) beside the others.

import { defineStore, storeToRefs } from "pinia";
import { computed } from "vue";
import { DATA_MODE, type DataMode } from "@/platform/build-info";
import { useEarthquakePreferencesStore } from "./earthquake-preferences";
import { useEarthquakeWarningStore } from "./earthquake-warning";
import { useDashboardCatalogue } from "./dashboard-catalogue";
import { useDashboardWeather } from "./dashboard-weather";
import { useDashboardStation } from "./dashboard-station";
import { useDashboardHome } from "./dashboard-home";
import { mergedCatalogueFeed } from "./catalogue-home-feed";

export const useDashboardStore = defineStore("dashboard", () => {
  const warning = useEarthquakeWarningStore();
  // The warning's section stays part of this store's state; its derived
  // values stay getters here as well.
  const { earthquakeWarning } = storeToRefs(warning);
  const earthquakeWarningCard = computed(() => warning.earthquakeWarningCard);
  const earthquakeWarningCardSection = computed(() => warning.earthquakeWarningCardSection);
  const earthquakeEstimateEvents = computed(() => warning.earthquakeEstimateEvents);
  const earthquakeOfficialForecast = computed(() => warning.earthquakeOfficialForecast);
  const earthquakeDisplayContext = computed(() => warning.earthquakeDisplayContext);

  const catalogue = useDashboardCatalogue();

  // Only against the live data mode ("remote"); the catalogue starts with it.
  function startEarthquakeWarningMonitoring(mode: DataMode = DATA_MODE): void {
    if (warning.startMonitoring(mode)) catalogue.startCatalogue();
  }

  function stopEarthquakeWarningMonitoring(): void {
    warning.stopMonitoring();
    catalogue.stopCatalogue();
  }

  const weather = useDashboardWeather();
  const station = useDashboardStation();
  const home = useDashboardHome(weather, station, mergedCatalogueFeed(catalogue, () => useEarthquakePreferencesStore().catalogue.minimumMagnitude));
  const stopEarthquakeMonitoring = stopEarthquakeWarningMonitoring;

  const { startCatalogue: _start, stopCatalogue: _stop, earthquakes: earthquakeCatalogue, ...catalogueState } = catalogue;

  return {
    ...weather,
    ...catalogueState,
    // The merged catalogue's own section (the earthquake panel); the home
    // page's history list `earthquakes` follows the same merged events.
    earthquakeCatalogue,
    ...station,
    ...home,
    startEarthquakeWarningMonitoring(mode: DataMode = DATA_MODE): void {
      startEarthquakeWarningMonitoring(mode);
      if (mode === "remote") home.startCatalogueMonitoring();
    },
    stopEarthquakeWarningMonitoring(): void {
      stopEarthquakeMonitoring();
      home.stopCatalogueMonitoring();
    },
    earthquakeWarning,
    earthquakeWarningCard,
    earthquakeWarningCardSection,
    earthquakeEstimateEvents,
    earthquakeOfficialForecast,
    earthquakeDisplayContext,
    isEarthquakeWarningDisplayed: warning.isEarthquakeWarningDisplayed,
    setEarthquakeWarning: warning.setEarthquakeWarning,
    applyEarthquakeWarningSection: warning.applyEarthquakeWarningSection,
  };
});
