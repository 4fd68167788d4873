// The settings window's stores only mirror the main window's: their relayed
// actions run in the main window ("store-action" requests), their other
// actions do nothing here, and their state comes from the snapshots.

import type { Pinia, PiniaPluginContext, StateTree } from "pinia";
import { reactive } from "vue";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { RELAYED_STORE_ACTIONS } from "./settings-relay-methods";

export type MainWindowRequest = (method: string, value: unknown) => Promise<unknown>;

export function relayStoreActions(request: MainWindowRequest) {
  return ({ store, options }: PiniaPluginContext) => {
    const relayed = RELAYED_STORE_ACTIONS[store.$id];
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

type StoreRegistry = Map<string, { $patch(partial: Record<string, unknown>): void }>;

function patchStore(pinia: Pinia, id: string, keys: Record<string, unknown>): void {
  const store = (pinia as unknown as { _s: StoreRegistry })._s.get(id);
  if (store) {
    store.$patch(keys);
    return;
  }
  // Not created yet in this window: the store starts from these values when it is.
  const states = pinia.state.value as Record<string, StateTree>;
  states[id] = { ...(states[id] ?? {}), ...keys };
}

export function applySettingsSnapshot(pinia: Pinia, snapshot: Record<string, unknown>): void {
  const stores = snapshot.stores;
  if (typeof stores === "object" && stores !== null) {
    for (const [id, keys] of Object.entries(stores as Record<string, unknown>)) {
      if (typeof keys === "object" && keys !== null) patchStore(pinia, id, keys as Record<string, unknown>);
    }
  }
  if (snapshot.ui !== undefined && snapshot.ui !== null) applyExternalUiPreferences(snapshot.ui);
  if (Object.hasOwn(snapshot, "geologicalTts")) settingsWindowMirror.geologicalTts = snapshot.geologicalTts;
  if (Object.hasOwn(snapshot, "intelligence")) settingsWindowMirror.intelligence = snapshot.intelligence;
}

// A new section shows no station data of the previous one.
export function clearMirroredStationFields(pinia: Pinia): void {
  const states = pinia.state.value as Record<string, StateTree>;
  if (states.dashboard) patchStore(pinia, "dashboard", { ...STATION_FIELDS, discoveredStations: [] });
}
