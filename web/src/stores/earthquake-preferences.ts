// The earthquake preferences the warning display reads: the arrival-card
// thresholds, kept in local storage ("quorvel.earthquake-preferences.v1") and
// held here so that whatever derives from them (display windows, the map's
// estimate events) follows a change at once instead of reading storage once.
//
// Contract: `thresholds` is read from storage when the store is created and
// again when another window of the page's origin writes the record (the
// "storage" event); `setArrivalThresholds` stores a change and applies it here.
// Unknown or unreadable values read as "none".
import { defineStore } from "pinia";
import { ref } from "vue";
import {
  readCataloguePreferences,
  updateCataloguePreferences,
  type CataloguePreferences,
} from "@/catalogue/catalogue-preferences";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import {
  loadArrivalThresholds,
  readArrivalThresholds,
  type ArrivalThresholds,
} from "@/seismic/eew-intensity-estimate";

function storedRecord(): Record<string, unknown> {
  try {
    const text = globalThis.localStorage?.getItem(LOCAL_STORAGE.earthquakePreferences);
    const parsed: unknown = text ? JSON.parse(text) : null;
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const useEarthquakePreferencesStore = defineStore("earthquake-preferences", () => {
  const thresholds = ref<ArrivalThresholds>(loadArrivalThresholds());
  // The catalogue's sources, priority, magnitude floor and panel switches.
  const catalogue = ref<CataloguePreferences>(readCataloguePreferences(storedRecord()));

  // Keeps the record's other members; a storage failure leaves the value applied here only.
  function setArrivalThresholds(patch: Partial<ArrivalThresholds>): void {
    const next = readArrivalThresholds({ ...thresholds.value, ...patch });
    thresholds.value = next;
    try {
      globalThis.localStorage?.setItem(LOCAL_STORAGE.earthquakePreferences, JSON.stringify({ ...storedRecord(), ...next }));
    } catch (error) {
      console.warn("Earthquake preferences not stored", error);
    }
  }

  // Writes the whole record; the catalogue's part is normalised first.
  function setCataloguePreferences(patch: Partial<CataloguePreferences>): void {
    const next = updateCataloguePreferences(catalogue.value, patch);
    catalogue.value = next;
    try {
      globalThis.localStorage?.setItem(LOCAL_STORAGE.earthquakePreferences, JSON.stringify({ ...storedRecord(), ...next }));
    } catch (error) {
      console.warn("Earthquake preferences not stored", error);
    }
  }

  function reload(): void {
    thresholds.value = loadArrivalThresholds();
    catalogue.value = readCataloguePreferences(storedRecord());
  }

  if (typeof window !== "undefined") {
    window.addEventListener("storage", (event) => {
      if (event.key === null || event.key === LOCAL_STORAGE.earthquakePreferences) reload();
    });
  }

  return { thresholds, setArrivalThresholds, catalogue, setCataloguePreferences, reload };
});
