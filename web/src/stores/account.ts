// The account store (id "account"): the signed-in user, the session token,
// the avatar, password changes and recovery, and the cloud sync of settings.
//
// Contract:
// - The session token is never part of the store's state (the relay mirrors
//   state to other windows): it lives in this module and in the token queue.
// - Signing in saves the token before the user is taken; a failed or
//   overtaken save signs the new session out on the service again. Signing out
//   forgets everything locally at once, whatever the service or the back end
//   answer.
// - Every answer is dropped when the session changed while it ran
//   (`sessionGeneration`).

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { openExternalUrl } from "@/platform/bridge";
import { serviceAddresses } from "@/platform/service-config";
import { accountCloudSyncEnabledKey } from "@/platform/storage-inventory";
import { windowRole } from "@/platform/window-role";
import { applyAccountSync, getAppPreferences, updateAppPreferences } from "@/preferences/app-preferences";
import type { AppPreferences } from "@/preferences/app-preferences-record";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import {
  accountRequest,
  accountServiceBase,
  failureText,
  isNetworkFailure,
  isUnauthorized,
} from "@/account/account-api";
import { avatarSource, clearAvatarCache, loadAvatar } from "@/account/avatar";
import { releaseBeforeClearing } from "@/platform/local-data";
import { synchronizeSettings, SYNC_FAILED, type CloudSettings, type SyncChoice, type SyncConflict } from "@/account/cloud-sync";
import { clearSessionToken, loadSessionToken, LOGIN_CANCELLED, saveSessionToken } from "@/account/session-token";
import { startWebHandoff } from "@/account/web-handoff";

export const RESTORE_FAILED = "无法读取系统登录凭据，请检查系统凭据服务或重新登录";
export const RESTORE_UNVERIFIED = "暂时无法验证登录状态，已保留本机凭据，联网后将自动重试";
export const LOGIN_FAILED = "登录失败，请稍后重试";
export const CLEAR_FAILED = "本机凭据清理失败，已阻止自动恢复，请重新登录";
export const ACCOUNT_REFRESH_MS = 60_000;

export interface AccountUser {
  id: string;
  qid: string;
  displayName: string;
  email: string;
  avatarDataUrl: string | null;
  createdAt: string;
  sessionLifetimeDays: number;
}

const LIMIT = 256;
const text = (value: unknown, limit = LIMIT) => (typeof value === "string" ? value.slice(0, limit) : "");

// A user record as the service answers it, bounded; null when it is not one.
export function readUser(value: unknown): AccountUser | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const id = typeof record.id === "number" && Number.isSafeInteger(record.id) ? String(record.id) : text(record.id, 128);
  if (id === "") return null;
  const days = record.sessionLifetimeDays;
  return {
    id,
    qid: typeof record.qid === "number" ? String(record.qid) : text(record.qid, 64),
    displayName: text(record.displayName, 80),
    email: text(record.email, 254),
    avatarDataUrl: typeof record.avatarDataUrl === "string" ? record.avatarDataUrl.slice(0, 3 * 1024 * 1024) : null,
    createdAt: text(record.createdAt, 64),
    sessionLifetimeDays: typeof days === "number" && [1, 7, 30, 90].includes(days) ? days : 30,
  };
}

function userOf(answer: unknown): AccountUser {
  const user = readUser((answer as { user?: unknown } | null)?.user);
  if (!user) throw new Error(LOGIN_FAILED);
  return user;
}

function readCloud(answer: unknown): CloudSettings {
  const record = (answer ?? {}) as { settings?: unknown; updatedAt?: unknown };
  const settings = typeof record.settings === "object" && record.settings !== null && !Array.isArray(record.settings) ? (record.settings as Record<string, unknown>) : {};
  return { settings, updatedAt: typeof record.updatedAt === "string" ? record.updatedAt : null };
}

// What the settings page reloads after the cloud part was applied; the App replaces it.
export const accountSyncHooks = {
  afterCloudApplied: async (record: AppPreferences): Promise<void> => {
    applyExternalUiPreferences(record.ui);
  },
};

export const useAccountStore = defineStore("account", () => {
  // Outside the state on purpose: the relay mirrors state to other windows.
  let sessionToken: string | null = null;
  const user = ref<AccountUser | null>(null);
  const initialized = ref(false);
  const pending = ref(false);
  const error = ref<string | null>(null);
  // Signed in, but the service could not confirm the session yet.
  const unconfirmed = ref(false);
  const sessionGeneration = ref(0);
  const lastRefreshAt = ref(0);
  const avatarUrl = ref<string | null>(null);
  const syncEnabled = ref(false);
  const syncing = ref(false);
  const syncError = ref<string | null>(null);
  const lastSyncAt = ref<string | null>(null);
  const syncConflict = ref<{ localUpdatedAt: string | null; cloudUpdatedAt: string } | null>(null);
  // "Later": the conflict stays (automatic sync waits) but its dialog closes.
  const conflictPostponed = ref(false);
  let rememberedConflict: SyncConflict | null = null;
  let initializing: Promise<void> | null = null;
  let loginCounter = 0;
  let syncRun: Promise<void> | null = null;
  let avatarObjectUrl: string | null = null;
  let avatarLoad: AbortController | null = null;

  const signedIn = computed(() => user.value !== null);

  function currentToken(): string | null {
    return sessionToken;
  }

  function setAvatar(url: string | null): void {
    if (avatarObjectUrl) URL.revokeObjectURL(avatarObjectUrl);
    avatarObjectUrl = url?.startsWith("blob:") ? url : null;
    avatarUrl.value = url;
  }

  async function showAvatar(): Promise<void> {
    const shown = user.value;
    const token = sessionToken;
    if (!shown || !token) return setAvatar(null);
    let base: string;
    try {
      base = accountServiceBase();
    } catch {
      return setAvatar(null);
    }
    const source = avatarSource(shown.avatarDataUrl, base);
    if (!source) return setAvatar(null);
    if (source.kind === "data") return setAvatar(source.url);
    const generation = sessionGeneration.value;
    avatarLoad?.abort();
    const load = new AbortController();
    avatarLoad = load;
    try {
      const blob = await loadAvatar(base, shown.id, source.path, token, load.signal);
      if (generation === sessionGeneration.value && !load.signal.aborted) setAvatar(URL.createObjectURL(blob));
    } catch {
      if (generation === sessionGeneration.value && !load.signal.aborted) setAvatar(null);
    } finally {
      if (avatarLoad === load) avatarLoad = null;
    }
  }

  // Clearing the local data: the running load stops and the picture in memory goes.
  function dropAvatarCache(): void {
    avatarLoad?.abort();
    avatarLoad = null;
    setAvatar(null);
  }
  releaseBeforeClearing(dropAvatarCache);

  function takeUser(next: AccountUser): void {
    user.value = next;
    unconfirmed.value = false;
    lastRefreshAt.value = Date.now();
    syncEnabled.value = readSyncSwitch(next.id);
    void showAvatar();
  }

  function readSyncSwitch(id: string): boolean {
    try {
      return localStorage.getItem(accountCloudSyncEnabledKey(id)) === "true";
    } catch {
      return false;
    }
  }

  function forgetLocally(): Promise<void> {
    sessionToken = null;
    sessionGeneration.value += 1;
    user.value = null;
    unconfirmed.value = false;
    setAvatar(null);
    syncEnabled.value = false;
    syncing.value = false;
    syncError.value = null;
    syncConflict.value = null;
    conflictPostponed.value = false;
    lastSyncAt.value = null;
    rememberedConflict = null;
    syncRun = null;
    void clearAvatarCache();
    return clearSessionToken();
  }

  async function signOutLocally(): Promise<void> {
    try {
      await forgetLocally();
    } catch {
      error.value = CLEAR_FAILED;
    }
  }

  async function confirmSession(): Promise<void> {
    const token = sessionToken;
    const generation = sessionGeneration.value;
    if (!token) return;
    try {
      const answer = await accountRequest("/v1/account/me", { token });
      if (generation !== sessionGeneration.value) return;
      takeUser(userOf(answer));
      error.value = null;
    } catch (failure) {
      if (generation !== sessionGeneration.value) return;
      if (isUnauthorized(failure)) {
        await signOutLocally();
        error.value ??= failureText(failure, LOGIN_FAILED);
      } else if (isNetworkFailure(failure)) {
        unconfirmed.value = true;
        error.value = RESTORE_UNVERIFIED;
      } else {
        unconfirmed.value = true;
        error.value = failureText(failure, RESTORE_UNVERIFIED);
      }
      lastRefreshAt.value = Date.now();
    }
  }

  // Once; again while a signed-in state is still unconfirmed.
  function initialize(): Promise<void> {
    if (initialized.value && !unconfirmed.value) return Promise.resolve();
    initializing ??= (async () => {
      try {
        if (!initialized.value) {
          let token: string | null;
          try {
            token = await loadSessionToken();
          } catch {
            error.value = RESTORE_FAILED;
            return;
          }
          if (!token) return;
          sessionToken = token;
          sessionGeneration.value += 1;
          unconfirmed.value = true;
        }
        await confirmSession();
      } finally {
        initialized.value = true;
        initializing = null;
      }
    })();
    return initializing;
  }

  async function login(email: string, password: string): Promise<void> {
    const mine = ++loginCounter;
    pending.value = true;
    error.value = null;
    try {
      const answer = await accountRequest<{ token?: unknown; user?: unknown }>("/v1/account/login", {
        method: "POST",
        body: { email: email.trim().slice(0, 254), password: password.slice(0, 128) },
      });
      const token = typeof answer?.token === "string" ? answer.token : "";
      const next = userOf(answer);
      try {
        // A newer sign-in started meanwhile: the newest one wins.
        if (mine !== loginCounter) throw new Error(LOGIN_CANCELLED);
        await saveSessionToken(token);
      } catch (failure) {
        // The new session must not outlive its lost token.
        void accountRequest("/v1/account/logout", { method: "POST", token }).catch(() => undefined);
        throw failure;
      }
      sessionToken = token;
      sessionGeneration.value += 1;
      initialized.value = true;
      takeUser(next);
    } catch (failure) {
      // The failure belongs to the form that signed in: it shows it there,
      // and a view opened later (here or in another window) starts clean.
      throw new Error(failureText(failure, LOGIN_FAILED));
    } finally {
      if (mine === loginCounter) pending.value = false;
    }
  }

  async function logout(): Promise<void> {
    const token = sessionToken;
    if (token) void accountRequest("/v1/account/logout", { method: "POST", token }).catch(() => undefined);
    error.value = null;
    await signOutLocally();
  }

  // The current user again; 401/403 signs out.
  async function refresh(): Promise<void> {
    if (!sessionToken) return;
    lastRefreshAt.value = Date.now();
    await confirmSession();
  }

  function refreshIfDue(now = Date.now()): Promise<void> {
    if (!sessionToken || now - lastRefreshAt.value < ACCOUNT_REFRESH_MS) return Promise.resolve();
    return refresh();
  }

  async function authorized<T>(path: string, method: "GET" | "POST" | "PUT" | "PATCH", body?: unknown): Promise<T> {
    const token = sessionToken;
    if (!token) throw new Error("Session required");
    const generation = sessionGeneration.value;
    try {
      const answer = await accountRequest<T>(path, { method, body, token });
      if (generation !== sessionGeneration.value) throw new Error("Session changed");
      return answer;
    } catch (failure) {
      if (isUnauthorized(failure) && generation === sessionGeneration.value) await signOutLocally();
      throw failure;
    }
  }

  async function updateProfile(patch: { displayName: string } | { avatarDataUrl: string }): Promise<void> {
    takeUser(userOf(await authorized("/v1/account/profile", "PATCH", patch)));
  }

  async function changePassword(currentPassword: string, newPassword: string): Promise<void> {
    await authorized("/v1/account/password", "PATCH", { currentPassword, newPassword });
    // Every session of the account ends with the password.
    await signOutLocally();
  }

  async function updateSessionLifetime(days: number): Promise<void> {
    if (![1, 7, 30, 90].includes(days)) throw new Error("Invalid session lifetime");
    takeUser(userOf(await authorized("/v1/account/settings", "PUT", { sessionLifetimeDays: days })));
  }

  // ------------------------------------------------------------ password recovery

  async function getRecoveryCaptcha(): Promise<{ token: string; imageDataUrl: string }> {
    const answer = await accountRequest<{ token?: unknown; imageDataUrl?: unknown }>("/v1/account/password-recovery/captcha");
    const image = text(answer?.imageDataUrl, 512 * 1024);
    const captcha = text(answer?.token, 512);
    if (captcha === "" || !/^data:image\/(png|jpeg|webp|gif|svg\+xml);base64,/.test(image)) throw new Error("Invalid captcha");
    return { token: captcha, imageDataUrl: image };
  }

  async function sendRecoveryCode(email: string, captchaToken: string, captchaAnswer: string): Promise<void> {
    await accountRequest("/v1/account/password-recovery/email-code", { method: "POST", body: { email, captchaToken, captchaAnswer } });
  }

  async function recoverPassword(email: string, emailVerificationCode: string, newPassword: string): Promise<void> {
    await accountRequest("/v1/account/password-recovery/reset", { method: "POST", body: { email, emailVerificationCode, newPassword } });
  }

  // ------------------------------------------------------------ web panel

  function openWebPanel(): Promise<void> {
    return startWebHandoff({ token: currentToken, openSite: openExternalUrl, siteBase: serviceAddresses.account });
  }

  // ------------------------------------------------------------ cloud sync

  async function loadSyncSettings(): Promise<CloudSettings> {
    return readCloud(await authorized("/v1/account/sync/settings", "GET"));
  }

  function setCloudSyncEnabled(enabled: boolean): Promise<void> {
    const current = user.value;
    if (!current || windowRole() !== "main") return Promise.resolve();
    try {
      if (enabled) localStorage.setItem(accountCloudSyncEnabledKey(current.id), "true");
      else localStorage.removeItem(accountCloudSyncEnabledKey(current.id));
    } catch {
      // storage unavailable: the switch holds for this run
    }
    syncEnabled.value = enabled;
    if (!enabled) {
      syncConflict.value = null;
      rememberedConflict = null;
      return Promise.resolve();
    }
    return synchronizeCloudSettings();
  }

  function synchronizeCloudSettings(choice?: SyncChoice): Promise<void> {
    const token = sessionToken;
    if (!token) return Promise.resolve();
    if (syncRun) return syncRun;
    const generation = sessionGeneration.value;
    let cloudRead: Promise<CloudSettings> | null = null;
    syncing.value = true;
    syncError.value = null;
    conflictPostponed.value = false;
    const run = (async () => {
      try {
        const outcome = await synchronizeSettings(
          {
            token,
            readLocal: getAppPreferences,
            readCloud: () => (cloudRead ??= loadSyncSettings()),
            upload: async (settings) => readCloud(await authorized("/v1/account/sync/settings", "PUT", settings)),
            applyCloud: async (base, cloudUpdatedAt, settings) => {
              const applied = await applyAccountSync(base, cloudUpdatedAt, settings, () => generation === sessionGeneration.value);
              if (applied) await accountSyncHooks.afterCloudApplied(await getAppPreferences());
              return applied;
            },
            markSynced: async (cloudUpdatedAt) => {
              await updateAppPreferences((record) => {
                record.accountSyncUpdatedAt = cloudUpdatedAt;
              }, true);
            },
            isCurrent: () => generation === sessionGeneration.value && sessionToken === token,
            conflict: rememberedConflict,
            lastSyncedCloudAt: lastSyncAt.value,
          },
          choice,
        );
        if (outcome.kind === "conflict") {
          rememberedConflict = outcome.conflict;
          syncConflict.value = { localUpdatedAt: outcome.conflict.localUpdatedAt, cloudUpdatedAt: outcome.conflict.cloudUpdatedAt };
          return;
        }
        rememberedConflict = null;
        syncConflict.value = null;
        lastSyncAt.value = outcome.cloudUpdatedAt;
      } catch (failure) {
        if (generation === sessionGeneration.value) syncError.value = failureText(failure, SYNC_FAILED());
      } finally {
        if (generation === sessionGeneration.value) syncing.value = false;
        syncRun = null;
      }
    })();
    syncRun = run;
    return run;
  }

  // "稍后处理": nothing changes on either side; the conflict waits for a choice
  // or the next "sync now".
  function postponeConflict(): void {
    conflictPostponed.value = true;
  }

  async function uploadLocalSettings(): Promise<void> {
    await synchronizeCloudSettings("local");
  }

  async function restoreCloudSettings(): Promise<void> {
    await synchronizeCloudSettings("cloud");
  }

  // The intelligence provider's fields, written into the synced settings.
  async function saveIntelligenceSettings(settings: { apiToken: string; baseUrl: string; model: string }): Promise<void> {
    const cloud = await loadSyncSettings();
    const intelligence = {
      apiToken: settings.apiToken.slice(0, 4096),
      baseUrl: settings.baseUrl.slice(0, 2048),
      model: settings.model.slice(0, 256),
    };
    await authorized("/v1/account/sync/settings", "PUT", { ...cloud.settings, intelligence });
  }

  return {
    user,
    initialized,
    pending,
    error,
    unconfirmed,
    sessionGeneration,
    lastRefreshAt,
    avatarUrl,
    dropAvatarCache,
    syncEnabled,
    syncing,
    syncError,
    lastSyncAt,
    syncConflict,
    conflictPostponed,
    signedIn,
    currentToken,
    initialize,
    login,
    logout,
    refresh,
    refreshIfDue,
    updateProfile,
    changePassword,
    updateSessionLifetime,
    getRecoveryCaptcha,
    sendRecoveryCode,
    recoverPassword,
    openWebPanel,
    loadSyncSettings,
    setCloudSyncEnabled,
    synchronizeCloudSettings,
    postponeConflict,
    uploadLocalSettings,
    restoreCloudSettings,
    saveIntelligenceSettings,
  };
});
