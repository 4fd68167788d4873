// The settings window's stores only mirror the main window's: their relayed
// actions run in the main window ("store-action" requests), their other
// actions do nothing here, and their state comes from the snapshots.

import type { Pinia, PiniaPluginContext, StateTree } from "pinia";
import { reactive } from "vue";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { relayedActionsOf } from "./relayed-stores";

type MainWindowRequest = (method: string, value: unknown) => Promise<unknown>;

export function relayStoreActions(request: MainWindowRequest) {
  return ({ store, options }: PiniaPluginContext) => {
    const relayed = relayedActionsOf(store.$id);
    if (!relayed) return;
    const replaced: Record<string, (...args: unknown[]) => unknown> = {};
    for (const action of Object.keys(options.actions ?? {})) {
      replaced[action] = relayed.includes(action)
        ? (...args: unknown[]) => request("store-action", { store: store.$id, action, args })
        : async () => undefined;
    }
    return replaced;
  };
}

// What the settings window shows of the main window beside its stores.
export const settingsWindowMirror = reactive<{ geologicalTts: unknown; intelligence: unknown }>({
  geologicalTts: null,
  intelligence: null,
});

const STATION_FIELDS: Readonly<Record<string, unknown>> = {
  stationReading: null,
  importedStationMetadata: null,
  discoveredStations: [],
  selectedStation: null,
};

// Each mirrored key takes the main window's value whole. A deep merge (what
// `$patch` with an object does) would keep nested keys the main window has
// removed. Writing into `pinia.state` reaches a store that exists (its state
// lives there) as well as one created later (it starts from these values).
export function replaceStoreKeys(pinia: Pinia, id: string, keys: Record<string, unknown>): void {
  const states = pinia.state.value as Record<string, StateTree>;
  const state = states[id];
  if (!state) {
    states[id] = { ...keys };
    return;
  }
  for (const [key, value] of Object.entries(keys)) state[key] = value;
}

export function applySettingsSnapshot(pinia: Pinia, snapshot: Record<string, unknown>): void {
  const stores = snapshot.stores;
  if (typeof stores === "object" && stores !== null) {
    for (const [id, keys] of Object.entries(stores as Record<string, unknown>)) {
      if (typeof keys === "object" && keys !== null) replaceStoreKeys(pinia, id, keys as Record<string, unknown>);
    }
  }
  if (snapshot.ui !== undefined && snapshot.ui !== null) applyExternalUiPreferences(snapshot.ui);
  if (Object.hasOwn(snapshot, "geologicalTts")) settingsWindowMirror.geologicalTts = snapshot.geologicalTts;
  if (Object.hasOwn(snapshot, "intelligence")) settingsWindowMirror.intelligence = snapshot.intelligence;
  // Only the intelligence section mirrors the conversation: coming back to it
  // shows nothing older than the main window's next snapshot.
  else if (snapshot.section !== "intelligence") settingsWindowMirror.intelligence = null;
}

// A new section shows no station data of the previous one.
export function clearMirroredStationFields(pinia: Pinia): void {
  const states = pinia.state.value as Record<string, StateTree>;
  if (states.dashboard) replaceStoreKeys(pinia, "dashboard", { ...STATION_FIELDS, discoveredStations: [] });
}
