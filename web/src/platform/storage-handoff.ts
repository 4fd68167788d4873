// Web Preview keeps records in localStorage, which Chromium caches per page
// process and brings up to date asynchronously. A page that takes the record's
// lock right after another page wrote it can still read the old text from its
// cache and overwrite the other page's change. IndexedDB reads and writes go
// through the browser in order, so every write under the lock also notes its
// text there; the next holder waits until its own cache shows that text. When
// the text was changed outside the program (the developer tools, a cleared
// profile) the note never matches and the wait ends after a short bound.

import { INDEXED_DB } from "./storage-inventory";

const DATABASE = INDEXED_DB.storageHandoff.name;
const STORE = INDEXED_DB.storageHandoff.store;
const SETTLE_BOUND_MS = 400;

let opening: Promise<IDBDatabase | null> | null = null;

function openDatabase(): Promise<IDBDatabase | null> {
  if (typeof indexedDB === "undefined") return Promise.resolve(null);
  opening ??= new Promise((resolve) => {
    try {
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => {
        const database = request.result;
        // Clearing the local data deletes the database: let it go.
        database.onversionchange = () => {
          database.close();
          opening = null;
        };
        resolve(database);
      };
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return opening;
}

function transact<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest | null): Promise<T | undefined> {
  return openDatabase().then(
    (database) =>
      new Promise<T | undefined>((resolve) => {
        if (!database) return resolve(undefined);
        try {
          const transaction = database.transaction(STORE, mode);
          const request = work(transaction.objectStore(STORE));
          transaction.oncomplete = () => resolve(request ? (request.result as T) : undefined);
          transaction.onerror = () => resolve(undefined);
          transaction.onabort = () => resolve(undefined);
        } catch {
          resolve(undefined);
        }
      }),
  );
}

// Notes that `key` now holds `text` (null: removed). Resolves once the note is committed.
export async function noteLocalStorageWrite(key: string, text: string | null): Promise<void> {
  await transact("readwrite", (store) => store.put(text, key));
}

// Reads `key` from localStorage once this page's copy shows the last noted write,
// or after the bound when it never does.
export async function readLocalStorageSettled(key: string): Promise<string | null> {
  const noted = await transact<string | null>("readonly", (store) => store.get(key));
  const current = () => localStorage.getItem(key);
  if (noted === undefined || current() === noted) return current();
  await new Promise<void>((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      window.removeEventListener("storage", onStorage);
      resolve();
    };
    const onStorage = (event: StorageEvent) => {
      if ((event.key === key || event.key === null) && current() === noted) finish();
    };
    const timer = setTimeout(finish, SETTLE_BOUND_MS);
    window.addEventListener("storage", onStorage);
    if (current() === noted) finish();
  });
  return current();
}
