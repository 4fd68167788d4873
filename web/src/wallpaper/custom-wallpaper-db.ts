// The custom wallpaper a person imported: one IndexedDB record {blob, kind,
// name} under "active". Every failure answers the text a person sees.

import { INDEXED_DB } from "@/platform/storage-inventory";

export type StoredWallpaperKind = "image" | "video";
interface StoredWallpaper {
  blob: Blob;
  kind: StoredWallpaperKind;
  name: string;
}

const WALLPAPER_STORE_TEXT = {
  unsupported: "当前环境不支持本地壁纸存储。",
  open: "无法打开本地壁纸存储。",
  read: "无法读取自定义壁纸。",
  save: "无法保存自定义壁纸。",
} as const;

const { name: DATABASE, store: STORE, entry: ENTRY } = INDEXED_DB.customWallpaper;

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === "undefined") return reject(new Error(WALLPAPER_STORE_TEXT.unsupported));
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DATABASE, 1);
    } catch {
      return reject(new Error(WALLPAPER_STORE_TEXT.open));
    }
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
    };
    request.onerror = () => reject(new Error(WALLPAPER_STORE_TEXT.open));
    request.onblocked = () => reject(new Error(WALLPAPER_STORE_TEXT.open));
    request.onsuccess = () => {
      // Clearing the local data deletes the database: never hold it up.
      request.result.onversionchange = () => request.result.close();
      resolve(request.result);
    };
  });
}

function run<T>(mode: IDBTransactionMode, failure: string, act: (store: IDBObjectStore) => IDBRequest): Promise<T> {
  return openDatabase().then(
    (database) =>
      new Promise<T>((resolve, reject) => {
        const done = (settle: () => void) => {
          database.close();
          settle();
        };
        try {
          const transaction = database.transaction(STORE, mode);
          const request = act(transaction.objectStore(STORE));
          transaction.oncomplete = () => done(() => resolve(request.result as T));
          transaction.onerror = () => done(() => reject(new Error(failure)));
          transaction.onabort = () => done(() => reject(new Error(failure)));
        } catch {
          done(() => reject(new Error(failure)));
        }
      }),
  );
}

const isKind = (value: unknown): value is StoredWallpaperKind => value === "image" || value === "video";

// The stored wallpaper, or null when there is none (or the record is not one).
export async function readCustomWallpaper(): Promise<StoredWallpaper | null> {
  const record = await run<unknown>("readonly", WALLPAPER_STORE_TEXT.read, (store) => store.get(ENTRY));
  if (typeof record !== "object" || record === null) return null;
  const { blob, kind, name } = record as Record<string, unknown>;
  if (!(blob instanceof Blob) || !isKind(kind)) return null;
  return { blob, kind, name: typeof name === "string" ? name : "" };
}

export async function saveCustomWallpaper(wallpaper: StoredWallpaper): Promise<void> {
  await run("readwrite", WALLPAPER_STORE_TEXT.save, (store) => store.put(wallpaper, ENTRY));
}
