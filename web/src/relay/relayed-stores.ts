// The main window's stores that the settings window acts on, by Pinia id: the
// actions it hands over and how to get the store. The account and its
// announcements are part of every window (the sidebars show them); the other
// definitions load with the store's own code, so a window carries only the
// stores it uses. A store is created on first use in whichever window asks for
// it (a store the main window has not shown yet still takes its actions).

import type { Pinia } from "pinia";
import { useAccountStore } from "@/stores/account";
import { useAnnouncementsStore } from "@/stores/announcements";

export type StoreInstance = Record<string, unknown>;
type StoreDefinition = (pinia: Pinia) => StoreInstance;

interface RelayedStore {
  readonly actions: readonly string[];
  readonly definition: () => Promise<StoreDefinition>;
}

// Pinia's `useStore` functions, seen only as "a store for this Pinia".
const asDefinition = (use: (pinia: Pinia) => unknown): StoreDefinition => use as StoreDefinition;

const RELAYED_STORES: Readonly<Record<string, RelayedStore>> = {
  announcements: {
    actions: ["refresh", "loadMore", "markRead", "markAllRead", "dismissPopup"],
    definition: async () => asDefinition(useAnnouncementsStore),
  },
  account: {
    actions: [
      "initialize",
      "login",
      "logout",
      "register",
      "getCaptcha",
      "validateCaptcha",
      "sendEmailCode",
      "changePassword",
      "recoverPassword",
      "getRecoveryCaptcha",
      "sendRecoveryCode",
      "updateProfile",
      "updateSessionLifetime",
      "loadSyncSettings",
      "setCloudSyncEnabled",
      "synchronizeCloudSettings",
      "postponeConflict",
      "uploadLocalSettings",
      "restoreCloudSettings",
      "saveIntelligenceSettings",
    ],
    definition: async () => asDefinition(useAccountStore),
  },
  dashboard: {
    actions: [
      "discoverStationDevices",
      "selectDiscoveredStation",
      "selectCustomStationSource",
      "connectStationMonitor",
      "disconnectStationMonitor",
      "uploadStationMetadata",
      "loadStationMetadata",
      "startStationMonitoring",
      "startStationAutoConnect",
      "stopStationAutoConnect",
    ],
    definition: async () => asDefinition((await import("@/stores/dashboard")).useDashboardStore),
  },
  weather: {
    actions: ["load", "loadPreferences", "reloadPreferences", "updatePreferences", "setDefaultLocation", "moveSavedLocation", "deleteSavedLocation"],
    definition: async () => asDefinition((await import("@/stores/weather")).useWeatherStore),
  },
  "intelligence-session": {
    actions: ["clearAllContext"],
    definition: async () => asDefinition((await import("@/stores/intelligence-session")).useIntelligenceSession),
  },
};

// The actions of store `id` the settings window hands over; null for a store not in the table.
export function relayedActionsOf(id: string): readonly string[] | null {
  return Object.hasOwn(RELAYED_STORES, id) ? RELAYED_STORES[id]!.actions : null;
}

export function isRelayedStoreAction(store: string, action: string): boolean {
  return relayedActionsOf(store)?.includes(action) ?? false;
}

// The store `id` of this Pinia, created when it does not exist yet; null for a store not in the table.
export async function relayedStore(pinia: Pinia, id: string): Promise<StoreInstance | null> {
  if (!Object.hasOwn(RELAYED_STORES, id)) return null;
  const use = await RELAYED_STORES[id]!.definition();
  return use(pinia);
}
