// The dashboard store: the sections the home page shows. The EEW section
// (`earthquakeWarning`) is replaced as a whole by the warning pipeline; the
// home page's warning card binds to it.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { buildEewCardModel, cardSectionOf } from "@/eew/eew-card-model";
import { emptyWarningSection, type WarningSection } from "@/eew/warning-types";

export const useDashboardStore = defineStore("dashboard", () => {
  const earthquakeWarning = ref<WarningSection>(emptyWarningSection());

  // The card model and section status of the current warning.
  const earthquakeWarningCard = computed(() => {
    const record = earthquakeWarning.value.data;
    return record ? buildEewCardModel(record) : null;
  });
  const earthquakeWarningCardSection = computed(() => cardSectionOf(earthquakeWarning.value));

  function setEarthquakeWarning(section: WarningSection): void {
    earthquakeWarning.value = section;
  }

  return { earthquakeWarning, earthquakeWarningCard, earthquakeWarningCardSection, setEarthquakeWarning };
});
