// What a snapshot of the main window sets in the developer window: the
// signed-in user (the account store counts as initialised), the interface
// settings, the own station's reading, the previews and the speech settings.

import type { Pinia } from "pinia";
import { reactive } from "vue";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { applyPreviewRecord } from "@/relay/developer-preview";
import { replaceStoreKeys } from "@/relay/settings-window-stores";

// The main window's parts the developer section shows beside its stores.
export const developerWindowMirror = reactive<{ geologicalTts: unknown; dataMode: unknown }>({ geologicalTts: null, dataMode: null });

export function applyDeveloperSnapshot(pinia: Pinia, snapshot: Record<string, unknown>): void {
  replaceStoreKeys(pinia, "account", { user: snapshot.user ?? null, initialized: true });
  if (snapshot.ui !== undefined && snapshot.ui !== null) applyExternalUiPreferences(snapshot.ui);
  replaceStoreKeys(pinia, "dashboard", { stationReading: snapshot.stationReading ?? null });
  applyPreviewRecord(snapshot.preview);
  if (Object.hasOwn(snapshot, "geologicalTts")) developerWindowMirror.geologicalTts = snapshot.geologicalTts;
  if (Object.hasOwn(snapshot, "dataMode")) developerWindowMirror.dataMode = snapshot.dataMode;
}
