// The cloud sync of settings for the signed-in user: the switch (per user,
// main window only), one run at a time, a remembered conflict waiting for the
// user's choice, and the intelligence provider's fields in the synced settings.

import { failureText } from "@/account/account-api";
import { synchronizeSettings, SYNC_FAILED, type CloudSettings, type SyncChoice } from "@/account/cloud-sync";
import { accountCloudSyncEnabledKey } from "@/platform/storage-inventory";
import { windowRole } from "@/platform/window-role";
import { applyAccountSync, getAppPreferences, updateAppPreferences } from "@/preferences/app-preferences";
import type { AppPreferences } from "@/preferences/app-preferences-record";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { authorized } from "./account-signing";
import type { AccountState } from "./account-state";

// What the settings page reloads after the cloud part was applied; the App replaces it.
const accountSyncHooks = {
  afterCloudApplied: async (record: AppPreferences): Promise<void> => {
    applyExternalUiPreferences(record.ui);
  },
};

function readCloud(answer: unknown): CloudSettings {
  const record = (answer ?? {}) as { settings?: unknown; updatedAt?: unknown };
  const settings = typeof record.settings === "object" && record.settings !== null && !Array.isArray(record.settings) ? (record.settings as Record<string, unknown>) : {};
  return { settings, updatedAt: typeof record.updatedAt === "string" ? record.updatedAt : null };
}

export async function loadSyncSettings(state: AccountState): Promise<CloudSettings> {
  return readCloud(await authorized(state, "/v1/account/sync/settings", "GET"));
}

export function setCloudSyncEnabled(state: AccountState, enabled: boolean): Promise<void> {
  const current = state.user.value;
  if (!current || windowRole() !== "main") return Promise.resolve();
  try {
    if (enabled) localStorage.setItem(accountCloudSyncEnabledKey(current.id), "true");
    else localStorage.removeItem(accountCloudSyncEnabledKey(current.id));
  } catch {
    // storage unavailable: the switch holds for this run
  }
  state.syncEnabled.value = enabled;
  if (!enabled) {
    state.syncConflict.value = null;
    state.rememberedConflict = null;
    return Promise.resolve();
  }
  return synchronizeCloudSettings(state);
}

// One run of the sync with the session it started in; its outcome is dropped
// when the session changed meanwhile.
async function syncOnce(state: AccountState, token: string, generation: number, choice?: SyncChoice): Promise<void> {
  let cloudRead: Promise<CloudSettings> | null = null;
  const isCurrentSession = () => generation === state.sessionGeneration.value;
  try {
    const outcome = await synchronizeSettings(
      {
        token,
        readLocal: getAppPreferences,
        readCloud: () => (cloudRead ??= loadSyncSettings(state)),
        upload: async (settings) => readCloud(await authorized(state, "/v1/account/sync/settings", "PUT", settings)),
        applyCloud: async (base, cloudUpdatedAt, settings) => {
          const applied = await applyAccountSync(base, cloudUpdatedAt, settings, isCurrentSession);
          if (applied) await accountSyncHooks.afterCloudApplied(await getAppPreferences());
          return applied;
        },
        markSynced: async (cloudUpdatedAt) => {
          await updateAppPreferences((record) => {
            record.accountSyncUpdatedAt = cloudUpdatedAt;
          }, true);
        },
        isCurrent: () => isCurrentSession() && state.sessionToken === token,
        conflict: state.rememberedConflict,
        lastSyncedCloudAt: state.lastSyncAt.value,
      },
      choice,
    );
    if (outcome.kind === "conflict") {
      state.rememberedConflict = outcome.conflict;
      state.syncConflict.value = { localUpdatedAt: outcome.conflict.localUpdatedAt, cloudUpdatedAt: outcome.conflict.cloudUpdatedAt };
      return;
    }
    state.rememberedConflict = null;
    state.syncConflict.value = null;
    state.lastSyncAt.value = outcome.cloudUpdatedAt;
  } catch (failure) {
    if (isCurrentSession()) state.syncError.value = failureText(failure, SYNC_FAILED());
  } finally {
    if (isCurrentSession()) state.syncing.value = false;
    state.syncRun = null;
  }
}

export function synchronizeCloudSettings(state: AccountState, choice?: SyncChoice): Promise<void> {
  const token = state.sessionToken;
  if (!token) return Promise.resolve();
  if (state.syncRun) return state.syncRun;
  state.syncing.value = true;
  state.syncError.value = null;
  state.conflictPostponed.value = false;
  state.syncRun = syncOnce(state, token, state.sessionGeneration.value, choice);
  return state.syncRun;
}

// The intelligence provider's fields, written into the synced settings.
export async function saveIntelligenceSettings(state: AccountState, settings: { apiToken: string; baseUrl: string; model: string }): Promise<void> {
  const cloud = await loadSyncSettings(state);
  const intelligence = {
    apiToken: settings.apiToken.slice(0, 4096),
    baseUrl: settings.baseUrl.slice(0, 2048),
    model: settings.model.slice(0, 256),
  };
  await authorized(state, "/v1/account/sync/settings", "PUT", { ...cloud.settings, intelligence });
}
