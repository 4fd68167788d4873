// The local library of imported replay packages.
//
// Contract:
// - One IndexedDB database, "quorvel-replay-packages" version 1, with one
//   object store "packages": key = scenario id, value = the package file as a
//   blob, kept byte for byte as imported.
// - Every failure is a `QwrTextError` with one of the storage texts below. A save
//   runs in one transaction: when it fails, the previous package of that
//   scenario stays.
// - Save and remove announce the scenario id as the window event
//   "quorvel:qwr-changed" and on the BroadcastChannel of the same name.
// - The connection is opened once per page and forgotten when it closes or
//   another page upgrades the database.

import { INDEXED_DB, QWR_CHANGED_CHANNEL, QWR_CHANGED_EVENT } from "@/platform/storage-inventory";
import type { TextKey } from "@/i18n/text-tables";
import { QwrPackage, QwrTextError, type QwrManifest } from "./qwr-package";

export const QWR_STORAGE_TEXTS = {
  unavailable: "replay.storageUnavailable",
  openFailed: "replay.storageOpenFailed",
  blocked: "replay.storageBlocked",
  readFailed: "replay.readFailed",
  listFailed: "replay.listFailed",
  saveFailed: "replay.saveFailed",
  removeFailed: "replay.removeFailed",
  mismatch: "replay.scenarioMismatch",
  required: "replay.importRequired",
} as const satisfies Record<string, TextKey>;

const DATABASE = INDEXED_DB.replayPackages.name;
const STORE = INDEXED_DB.replayPackages.store;

let connection: Promise<IDBDatabase> | null = null;

function openDatabase(): Promise<IDBDatabase> {
  const factory = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  if (!factory) return Promise.reject(new QwrTextError(QWR_STORAGE_TEXTS.unavailable));
  return new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DATABASE, 1);
    } catch {
      reject(new QwrTextError(QWR_STORAGE_TEXTS.openFailed));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    };
    request.onblocked = () => reject(new QwrTextError(QWR_STORAGE_TEXTS.blocked));
    request.onerror = () => reject(new QwrTextError(QWR_STORAGE_TEXTS.openFailed));
    request.onsuccess = () => {
      const db = request.result;
      const forget = () => {
        connection = null;
        db.close();
      };
      db.onversionchange = forget;
      db.onclose = () => {
        connection = null;
      };
      resolve(db);
    };
  });
}

function database(): Promise<IDBDatabase> {
  if (!connection) {
    const opening = openDatabase();
    connection = opening;
    opening.catch(() => {
      if (connection === opening) connection = null;
    });
  }
  return connection;
}

// Runs one request in its own transaction; resolves when the transaction commits.
async function run<T>(mode: IDBTransactionMode, failure: TextKey, body: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await database();
  return new Promise<T>((resolve, reject) => {
    let request: IDBRequest<T>;
    let transaction: IDBTransaction;
    try {
      transaction = db.transaction(STORE, mode);
      request = body(transaction.objectStore(STORE));
    } catch {
      reject(new QwrTextError(failure));
      return;
    }
    transaction.oncomplete = () => resolve(request.result);
    transaction.onerror = () => reject(new QwrTextError(failure));
    transaction.onabort = () => reject(new QwrTextError(failure));
  });
}

function announce(scenario: string): void {
  const target = globalThis as { dispatchEvent?: (event: Event) => boolean };
  if (typeof target.dispatchEvent === "function") {
    target.dispatchEvent(new CustomEvent(QWR_CHANGED_EVENT, { detail: scenario }));
  }
  if (typeof BroadcastChannel === "function") {
    const channel = new BroadcastChannel(QWR_CHANGED_CHANNEL);
    channel.postMessage(scenario);
    channel.close();
  }
}

// Calls `listener` with the scenario id whenever this or another page changes the library.
export function onQwrChanged(listener: (scenario: string) => void): () => void {
  const target = globalThis as { addEventListener?: EventTarget["addEventListener"]; removeEventListener?: EventTarget["removeEventListener"] };
  const onEvent = (event: Event) => listener(String((event as CustomEvent).detail ?? ""));
  target.addEventListener?.(QWR_CHANGED_EVENT, onEvent);
  const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(QWR_CHANGED_CHANNEL) : null;
  if (channel) channel.onmessage = (message: MessageEvent) => listener(String(message.data ?? ""));
  return () => {
    target.removeEventListener?.(QWR_CHANGED_EVENT, onEvent);
    channel?.close();
  };
}

async function openStored(blob: unknown, failure: TextKey): Promise<QwrPackage> {
  if (!(blob instanceof Blob)) throw new QwrTextError(failure);
  try {
    return await QwrPackage.open(blob);
  } catch {
    throw new QwrTextError(failure);
  }
}

// The stored package of `scenario`, or null.
export async function findReplayPackage(scenario: string): Promise<QwrPackage | null> {
  const stored = await run<unknown>("readonly", QWR_STORAGE_TEXTS.readFailed, (store) => store.get(scenario));
  if (stored === undefined) return null;
  const pkg = await openStored(stored, QWR_STORAGE_TEXTS.readFailed);
  if (pkg.scenario !== scenario) throw new QwrTextError(QWR_STORAGE_TEXTS.mismatch);
  return pkg;
}

export async function requireReplayPackage(scenario: string): Promise<QwrPackage> {
  const pkg = await findReplayPackage(scenario);
  if (!pkg) throw new QwrTextError(QWR_STORAGE_TEXTS.required);
  return pkg;
}

export interface StoredReplayPackage {
  readonly manifest: QwrManifest;
  readonly size: number;
}

// Every stored manifest, sorted by label.
export async function listReplayPackages(): Promise<StoredReplayPackage[]> {
  const blobs = await run<unknown[]>("readonly", QWR_STORAGE_TEXTS.listFailed, (store) => store.getAll());
  const listed: StoredReplayPackage[] = [];
  for (const blob of blobs) {
    const pkg = await openStored(blob, QWR_STORAGE_TEXTS.listFailed);
    listed.push({ manifest: pkg.manifest, size: pkg.blob.size });
  }
  return listed.sort((a, b) => a.manifest.label.localeCompare(b.manifest.label, "zh-CN") || a.manifest.scenario.localeCompare(b.manifest.scenario));
}

// Stores `pkg` in place of any package of the same scenario.
export async function saveReplayPackage(pkg: QwrPackage): Promise<void> {
  await run("readwrite", QWR_STORAGE_TEXTS.saveFailed, (store) => store.put(pkg.blob, pkg.scenario));
  announce(pkg.scenario);
}

export async function removeReplayPackage(scenario: string): Promise<void> {
  await run("readwrite", QWR_STORAGE_TEXTS.removeFailed, (store) => store.delete(scenario));
  announce(scenario);
}

// Closes this page's connection (tests, and before deleting the database).
export async function closeReplayLibrary(): Promise<void> {
  const open = connection;
  connection = null;
  if (open) (await open.catch(() => null))?.close();
}
