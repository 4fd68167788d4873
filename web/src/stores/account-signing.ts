// Signing in and out, restoring and confirming the session, and the calls
// made with it. Signing in saves the token before the user is taken; a failed
// or overtaken save signs the new session out on the service again. Signing
// out forgets everything locally at once, whatever the service or the back end
// answer. Every answer is dropped when the session changed while it ran.

import { accountRequest, failureText, isNetworkFailure, isUnauthorized } from "@/account/account-api";
import { clearAvatarCache } from "@/account/avatar";
import { clearSessionToken, loadSessionToken, LOGIN_CANCELLED, saveSessionToken } from "@/account/session-token";
import { accountCloudSyncEnabledKey } from "@/platform/storage-inventory";
import { setAvatar, showAvatar } from "./account-avatar";
import { CLEAR_FAILED, LOGIN_FAILED, RESTORE_FAILED, RESTORE_UNVERIFIED, userOf, type AccountState, type AccountUser } from "./account-state";

export const ACCOUNT_REFRESH_MS = 60_000;

export function takeUser(state: AccountState, next: AccountUser): void {
  state.user.value = next;
  state.unconfirmed.value = false;
  state.lastRefreshAt.value = Date.now();
  state.syncEnabled.value = readSyncSwitch(next.id);
  void showAvatar(state);
}

function readSyncSwitch(id: string): boolean {
  try {
    return localStorage.getItem(accountCloudSyncEnabledKey(id)) === "true";
  } catch {
    return false;
  }
}

function forgetLocally(state: AccountState): Promise<void> {
  state.sessionToken = null;
  state.sessionGeneration.value += 1;
  state.user.value = null;
  state.unconfirmed.value = false;
  setAvatar(state, null);
  state.syncEnabled.value = false;
  state.syncing.value = false;
  state.syncError.value = null;
  state.syncConflict.value = null;
  state.conflictPostponed.value = false;
  state.lastSyncAt.value = null;
  state.rememberedConflict = null;
  state.syncRun = null;
  void clearAvatarCache();
  return clearSessionToken();
}

async function signOutLocally(state: AccountState): Promise<void> {
  try {
    await forgetLocally(state);
  } catch {
    state.error.value = CLEAR_FAILED;
  }
}

async function confirmSession(state: AccountState): Promise<void> {
  const token = state.sessionToken;
  const generation = state.sessionGeneration.value;
  if (!token) return;
  try {
    const answer = await accountRequest("/v1/account/me", { token });
    if (generation !== state.sessionGeneration.value) return;
    takeUser(state, userOf(answer));
    state.error.value = null;
  } catch (failure) {
    if (generation !== state.sessionGeneration.value) return;
    if (isUnauthorized(failure)) {
      await signOutLocally(state);
      state.error.value ??= failureText(failure, LOGIN_FAILED);
    } else if (isNetworkFailure(failure)) {
      state.unconfirmed.value = true;
      state.error.value = RESTORE_UNVERIFIED;
    } else {
      state.unconfirmed.value = true;
      state.error.value = failureText(failure, RESTORE_UNVERIFIED);
    }
    state.lastRefreshAt.value = Date.now();
  }
}

async function restoreSession(state: AccountState): Promise<void> {
  try {
    if (!state.initialized.value) {
      let token: string | null;
      try {
        token = await loadSessionToken();
      } catch {
        state.error.value = RESTORE_FAILED;
        return;
      }
      if (!token) return;
      state.sessionToken = token;
      state.sessionGeneration.value += 1;
      state.unconfirmed.value = true;
    }
    await confirmSession(state);
  } finally {
    state.initialized.value = true;
    state.initializing = null;
  }
}

// Once; again while a signed-in state is still unconfirmed.
export function initialize(state: AccountState): Promise<void> {
  if (state.initialized.value && !state.unconfirmed.value) return Promise.resolve();
  state.initializing ??= restoreSession(state);
  return state.initializing;
}

export async function login(state: AccountState, email: string, password: string): Promise<void> {
  const mine = ++state.loginCounter;
  state.pending.value = true;
  state.error.value = null;
  try {
    const answer = await accountRequest<{ token?: unknown; user?: unknown }>("/v1/account/login", {
      method: "POST",
      body: { email: email.trim().slice(0, 254), password: password.slice(0, 128) },
    });
    const token = typeof answer?.token === "string" ? answer.token : "";
    const next = userOf(answer);
    try {
      // A newer sign-in started meanwhile: the newest one wins.
      if (mine !== state.loginCounter) throw new Error(LOGIN_CANCELLED);
      await saveSessionToken(token);
    } catch (failure) {
      // The new session must not outlive its lost token.
      void accountRequest("/v1/account/logout", { method: "POST", token }).catch(() => undefined);
      throw failure;
    }
    state.sessionToken = token;
    state.sessionGeneration.value += 1;
    state.initialized.value = true;
    takeUser(state, next);
  } catch (failure) {
    // The failure belongs to the form that signed in: it shows it there,
    // and a view opened later (here or in another window) starts clean.
    throw new Error(failureText(failure, LOGIN_FAILED));
  } finally {
    if (mine === state.loginCounter) state.pending.value = false;
  }
}

export async function logout(state: AccountState): Promise<void> {
  const token = state.sessionToken;
  if (token) void accountRequest("/v1/account/logout", { method: "POST", token }).catch(() => undefined);
  state.error.value = null;
  await signOutLocally(state);
}

// The current user again; 401/403 signs out.
export async function refresh(state: AccountState): Promise<void> {
  if (!state.sessionToken) return;
  state.lastRefreshAt.value = Date.now();
  await confirmSession(state);
}

export function refreshIfDue(state: AccountState, now = Date.now()): Promise<void> {
  if (!state.sessionToken || now - state.lastRefreshAt.value < ACCOUNT_REFRESH_MS) return Promise.resolve();
  return refresh(state);
}

// A call with the session token; 401/403 signs out.
export async function authorized<T>(state: AccountState, path: string, method: "GET" | "POST" | "PUT" | "PATCH", body?: unknown): Promise<T> {
  const token = state.sessionToken;
  if (!token) throw new Error("Session required");
  const generation = state.sessionGeneration.value;
  try {
    const answer = await accountRequest<T>(path, { method, body, token });
    if (generation !== state.sessionGeneration.value) throw new Error("Session changed");
    return answer;
  } catch (failure) {
    if (isUnauthorized(failure) && generation === state.sessionGeneration.value) await signOutLocally(state);
    throw failure;
  }
}

export async function changePassword(state: AccountState, currentPassword: string, newPassword: string): Promise<void> {
  await authorized(state, "/v1/account/password", "PATCH", { currentPassword, newPassword });
  // Every session of the account ends with the password.
  await signOutLocally(state);
}
