// Clearing what this page keeps in the browser, as the last step of wiping the
// application from this device.
//
// Contract:
// - `releaseBeforeClearing(hook)` registers something held in memory that must
//   let go first (a running load aborted, an object URL released); answers a
//   function that takes it back. Hooks run in registration order; a failing
//   hook does not stop the others.
// - `clearBrowserStorage()` empties local and session storage, deletes the
//   program's own databases (all at once; each deletion counts as finished on
//   success, on error and when blocked) and every cache of the page's cache
//   storage. A facility the browser lacks is skipped; single failures are
//   ignored. The live replay recorder's and the replay scratch databases stay.

import { INDEXED_DB } from "./storage-inventory";

export const CLEARED_DATABASES: readonly string[] = [
  INDEXED_DB.customWallpaper.name,
  INDEXED_DB.replayPackages.name,
  INDEXED_DB.accountAvatars.name,
  INDEXED_DB.storageHandoff.name,
];

type ReleaseHook = () => void | Promise<void>;
const releaseHooks: ReleaseHook[] = [];

export function releaseBeforeClearing(hook: ReleaseHook): () => void {
  releaseHooks.push(hook);
  return () => {
    const at = releaseHooks.indexOf(hook);
    if (at >= 0) releaseHooks.splice(at, 1);
  };
}

export async function releaseHeldData(): Promise<void> {
  for (const hook of [...releaseHooks]) {
    try {
      await hook();
    } catch (reason) {
      console.warn("Held data not released", reason);
    }
  }
}

function clearWebStorage(storage: () => Storage): void {
  try {
    storage().clear();
  } catch {
    // no storage in this context
  }
}

function deleteDatabase(factory: IDBFactory, name: string): Promise<void> {
  return new Promise((resolve) => {
    try {
      const request = factory.deleteDatabase(name);
      request.onsuccess = () => resolve();
      request.onerror = () => resolve();
      // The deletion still happens once the other connection closes; the page
      // does not wait for another window to let go.
      request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

async function clearCaches(): Promise<void> {
  if (typeof caches === "undefined") return;
  let names: string[];
  try {
    names = await caches.keys();
  } catch {
    return;
  }
  await Promise.all(names.map((name) => caches.delete(name).catch(() => false)));
}

export async function clearBrowserStorage(): Promise<void> {
  clearWebStorage(() => localStorage);
  clearWebStorage(() => sessionStorage);
  const factory = typeof indexedDB === "undefined" ? null : indexedDB;
  await Promise.all([...(factory ? CLEARED_DATABASES.map((name) => deleteDatabase(factory, name)) : []), clearCaches()]);
}
