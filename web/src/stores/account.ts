// The account store (id "account"): the signed-in user, the session token,
// the avatar, password changes and recovery, and the cloud sync of settings.
//
// Contract:
// - The session token is never part of the store's state (the relay mirrors
//   state to other windows): it lives in the store's state record beside its
//   refs (account-state.ts) and in the token queue.
// - Signing in saves the token before the user is taken; a failed or
//   overtaken save signs the new session out on the service again. Signing out
//   forgets everything locally at once, whatever the service or the back end
//   answer.
// - Every answer is dropped when the session changed while it ran
//   (`sessionGeneration`).

import { defineStore } from "pinia";
import { computed } from "vue";
import { accountRequest } from "@/account/account-api";
import { startWebHandoff } from "@/account/web-handoff";
import type { SyncChoice } from "@/account/cloud-sync";
import { openExternalUrl } from "@/platform/bridge";
import { releaseBeforeClearing } from "@/platform/local-data";
import { serviceAddresses } from "@/platform/service-config";
import { dropAvatarCache } from "./account-avatar";
import { loadSyncSettings, saveIntelligenceSettings, setCloudSyncEnabled, synchronizeCloudSettings } from "./account-cloud-sync";
import { authorized, changePassword, initialize, login, logout, refresh, refreshIfDue, takeUser } from "./account-signing";
import { accountState, boundedText, userOf, type AccountState } from "./account-state";

export { CLEAR_FAILED, LOGIN_FAILED, RESTORE_UNVERIFIED } from "./account-state";
export { ACCOUNT_REFRESH_MS } from "./account-signing";

// ------------------------------------------------------------ profile

async function updateProfile(state: AccountState, patch: { displayName: string } | { avatarDataUrl: string }): Promise<void> {
  takeUser(state, userOf(await authorized(state, "/v1/account/profile", "PATCH", patch)));
}

async function updateSessionLifetime(state: AccountState, days: number): Promise<void> {
  if (![1, 7, 30, 90].includes(days)) throw new Error("Invalid session lifetime");
  takeUser(state, userOf(await authorized(state, "/v1/account/settings", "PUT", { sessionLifetimeDays: days })));
}

// ------------------------------------------------------------ password recovery

async function getRecoveryCaptcha(): Promise<{ token: string; imageDataUrl: string }> {
  const answer = await accountRequest<{ token?: unknown; imageDataUrl?: unknown }>("/v1/account/password-recovery/captcha");
  const image = boundedText(answer?.imageDataUrl, 512 * 1024);
  const captcha = boundedText(answer?.token, 512);
  if (captcha === "" || !/^data:image\/(png|jpeg|webp|gif|svg\+xml);base64,/.test(image)) throw new Error("Invalid captcha");
  return { token: captcha, imageDataUrl: image };
}

async function sendRecoveryCode(email: string, captchaToken: string, captchaAnswer: string): Promise<void> {
  await accountRequest("/v1/account/password-recovery/email-code", { method: "POST", body: { email, captchaToken, captchaAnswer } });
}

async function recoverPassword(email: string, emailVerificationCode: string, newPassword: string): Promise<void> {
  await accountRequest("/v1/account/password-recovery/reset", { method: "POST", body: { email, emailVerificationCode, newPassword } });
}

// The store: its state record, and each operation bound to it.
export const useAccountStore = defineStore("account", () => {
  const state = accountState();
  releaseBeforeClearing(() => dropAvatarCache(state));
  const { user, initialized, pending, error, unconfirmed, sessionGeneration, lastRefreshAt, avatarUrl } = state;
  const { syncEnabled, syncing, syncError, lastSyncAt, syncConflict, conflictPostponed } = state;
  return {
    user,
    initialized,
    pending,
    error,
    unconfirmed,
    sessionGeneration,
    lastRefreshAt,
    avatarUrl,
    dropAvatarCache: () => dropAvatarCache(state),
    syncEnabled,
    syncing,
    syncError,
    lastSyncAt,
    syncConflict,
    conflictPostponed,
    signedIn: computed(() => user.value !== null),
    currentToken: () => state.sessionToken,
    initialize: () => initialize(state),
    login: (email: string, password: string) => login(state, email, password),
    logout: () => logout(state),
    refresh: () => refresh(state),
    refreshIfDue: (now?: number) => refreshIfDue(state, now),
    updateProfile: (patch: { displayName: string } | { avatarDataUrl: string }) => updateProfile(state, patch),
    changePassword: (currentPassword: string, newPassword: string) => changePassword(state, currentPassword, newPassword),
    updateSessionLifetime: (days: number) => updateSessionLifetime(state, days),
    getRecoveryCaptcha,
    sendRecoveryCode,
    recoverPassword,
    openWebPanel: () => startWebHandoff({ token: () => state.sessionToken, openSite: openExternalUrl, siteBase: serviceAddresses.account }),
    loadSyncSettings: () => loadSyncSettings(state),
    setCloudSyncEnabled: (enabled: boolean) => setCloudSyncEnabled(state, enabled),
    synchronizeCloudSettings: (choice?: SyncChoice) => synchronizeCloudSettings(state, choice),
    // "稍后处理": nothing changes on either side; the conflict waits for a choice
    // or the next "sync now".
    postponeConflict: () => {
      conflictPostponed.value = true;
    },
    uploadLocalSettings: async () => {
      await synchronizeCloudSettings(state, "local");
    },
    restoreCloudSettings: async () => {
      await synchronizeCloudSettings(state, "cloud");
    },
    saveIntelligenceSettings: (settings: { apiToken: string; baseUrl: string; model: string }) => saveIntelligenceSettings(state, settings),
  };
});
