// The main window's account upkeep, installed by the App: the session check
// every 60 s and when the page becomes visible, the automatic cloud sync, the
// conflict hand-over to the settings window and the relayed web hand-off.
//
// Automatic sync runs while signed in with the switch on and no sync or
// conflict pending: when the user changes, 750 ms after a preference change
// and every 60 s.

import { watch } from "vue";
import { createPoller } from "@/platform/poller";
import { openSettingsWindow } from "@/platform/native";
import { UI_PREFERENCES_CHANGED_EVENT } from "@/platform/storage-inventory";
import { windowRole, relayToMainWindow } from "@/platform/window-role";
import { registerSettingsRelayMethod } from "@/relay/settings-relay-methods";
import { ACCOUNT_REFRESH_MS, useAccountStore } from "@/stores/account";
import { debounce } from "@/platform/timers";

const SYNC_AFTER_CHANGE_MS = 750;
const ACCOUNT_WEB_METHOD = "account-web";

// The web hand-off from any window: the main window runs it.
export async function openAccountWebPanel(): Promise<void> {
  if (windowRole() === "settings") {
    await relayToMainWindow("settings", ACCOUNT_WEB_METHOD, null);
    return;
  }
  await useAccountStore().openWebPanel();
}

export function installAccountSession(): () => void {
  const account = useAccountStore();
  const stops: Array<() => void> = [];

  const syncDue = () => account.signedIn && account.syncEnabled && !account.syncing && account.syncConflict === null;
  const syncIfDue = () => {
    if (syncDue()) void account.synchronizeCloudSettings();
  };

  const poller = createPoller(async () => {
    await account.refreshIfDue();
    syncIfDue();
  }, { intervalMs: ACCOUNT_REFRESH_MS });
  poller.start();
  stops.push(() => poller.stop());

  const onPreferencesChanged = debounce(() => syncIfDue(), SYNC_AFTER_CHANGE_MS);
  window.addEventListener(UI_PREFERENCES_CHANGED_EVENT, onPreferencesChanged);
  stops.push(() => {
    window.removeEventListener(UI_PREFERENCES_CHANGED_EVENT, onPreferencesChanged);
    onPreferencesChanged.cancel();
  });

  stops.push(watch(() => [account.user?.id ?? null, account.syncEnabled] as const, syncIfDue));
  stops.push(
    watch(
      () => account.syncConflict,
      (conflict) => {
        if (conflict) void openSettingsWindow("account").catch(() => undefined);
      },
    ),
  );
  stops.push(registerSettingsRelayMethod(ACCOUNT_WEB_METHOD, () => account.openWebPanel().then(() => null)));
  return () => {
    for (const stop of stops.splice(0)) stop();
  };
}
