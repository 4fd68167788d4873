// Keeping of the account session token: the credential store on the desktop,
// session storage in Web Preview (native.ts), never local storage.
//
// Contract:
// - load, save and clear run one after another in one queue.
// - Each save and clear takes a new generation when it is asked for; a load or
//   save that a later save or clear was asked for while it waited or ran is
//   "overtaken": the load answers null, the save fails with LOGIN_CANCELLED
//   (its token may have been written; the later operation replaces it).
// - On the desktop a clear sets the revocation marker before the back end is
//   asked, and removes it only once the back end confirmed; a marker still set
//   at the next load makes the load clear the stored token first.
// - A token left in local storage by an older version is moved to its proper
//   place and removed there.

import { isDesktopApp } from "@/platform/bridge";
import { clearAccountSessionToken, loadAccountSessionToken, saveAccountSessionToken } from "@/platform/native";
import { createSerialQueue } from "@/platform/serial-queue";
import { LOCAL_STORAGE, SESSION_STORAGE } from "@/platform/storage-inventory";

export const LOGIN_CANCELLED = "登录已取消";

const queue = createSerialQueue();
let generation = 0;

function removeLegacyCopies(): void {
  try {
    localStorage.removeItem(LOCAL_STORAGE.accountSessionToken);
  } catch {
    // storage unavailable: nothing kept there either
  }
}

function setMarker(on: boolean): void {
  try {
    if (on) localStorage.setItem(LOCAL_STORAGE.accountCredentialRevoked, "1");
    else localStorage.removeItem(LOCAL_STORAGE.accountCredentialRevoked);
  } catch {
    // storage unavailable
  }
}

function revocationPending(): boolean {
  try {
    return localStorage.getItem(LOCAL_STORAGE.accountCredentialRevoked) === "1";
  } catch {
    return false;
  }
}

export function loadSessionToken(): Promise<string | null> {
  const mine = generation;
  return queue.run(async () => {
    if (revocationPending()) {
      await clearAccountSessionToken();
      setMarker(false);
    }
    let token = await loadAccountSessionToken();
    const legacy = localStorage.getItem(LOCAL_STORAGE.accountSessionToken);
    if (legacy !== null) {
      if (token === null && legacy !== "") {
        await saveAccountSessionToken(legacy);
        token = legacy;
      }
      removeLegacyCopies();
    }
    return mine === generation ? token : null;
  });
}

export function saveSessionToken(token: string): Promise<void> {
  const mine = ++generation;
  return queue.run(async () => {
    await saveAccountSessionToken(token);
    removeLegacyCopies();
    if (mine !== generation) throw new Error(LOGIN_CANCELLED);
    setMarker(false);
  });
}

// Forgets the token in web storage at once; the stored one is cleared in turn.
export function clearSessionToken(): Promise<void> {
  ++generation;
  removeLegacyCopies();
  try {
    sessionStorage.removeItem(SESSION_STORAGE.accountSessionToken);
  } catch {
    // storage unavailable
  }
  const desktop = isDesktopApp();
  if (desktop) setMarker(true);
  return queue.run(async () => {
    await clearAccountSessionToken();
    setMarker(false);
  });
}
