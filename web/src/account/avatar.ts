// The account avatar: which addresses are accepted, fetching and checking one,
// the per-account cache, and preparing an uploaded picture.
//
// Contract:
// - A data URL is accepted only as a base64 PNG, JPEG or WebP of at most
//   2 MiB; a service path only on the service's own origin, as
//   "/v1/account/avatars/" + 64 lower-case hex, with no query or fragment.
//   Anything else shows the letter avatar.
// - A path is fetched with the token: 10 s, no redirects, one more try after
//   250 ms on a network failure or 502/503/504; the body must be PNG, JPEG or
//   WebP by its bytes and at most 2 MiB. Fetched pictures are cached in
//   IndexedDB per service origin and account, keyed by the path.

import { translateText } from "@/i18n/text-tables";
import { readStreamWithin } from "@/platform/bounded-text";
import { INDEXED_DB } from "@/platform/storage-inventory";
import { pageFetch, withTimeout } from "@/platform/bounded-fetch";
import { delay } from "@/platform/timers";

const AVATAR_BYTE_LIMIT = 2 * 1024 * 1024;
const AVATAR_TIMEOUT_MS = 10_000;
const AVATAR_RETRY_DELAY_MS = 250;
const AVATAR_MAX_SIDE = 512;
const AVATAR_QUALITY = 0.82;
const AVATAR_PROCESSING_FAILED = () => translateText("account.avatarProcessingFailed");

const AVATAR_PATH = /^\/v1\/account\/avatars\/[0-9a-f]{64}$/;
const DATA_URL = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

type AvatarSource = { kind: "data"; url: string } | { kind: "path"; path: string } | null;

// What a user's avatarDataUrl may be shown as, for the service at `base`.
export function avatarSource(value: unknown, base: string): AvatarSource {
  if (typeof value !== "string" || value === "") return null;
  if (value.startsWith("data:")) {
    if (value.length > Math.ceil((AVATAR_BYTE_LIMIT * 4) / 3) + 32 || !DATA_URL.test(value)) return null;
    return { kind: "data", url: value };
  }
  if (value.includes("?") || value.includes("#") || value.includes("\\")) return null;
  let service: URL;
  let url: URL;
  try {
    service = new URL(base);
    url = new URL(value, service);
  } catch {
    return null;
  }
  if (url.origin !== service.origin || url.search !== "" || url.hash !== "" || !AVATAR_PATH.test(url.pathname)) return null;
  // The text itself must name that path: no dot segments or encodings folded away by the parser.
  if (value !== url.pathname && value !== url.href) return null;
  return { kind: "path", path: url.pathname };
}

type ImageKind = "image/png" | "image/jpeg" | "image/webp";

// The picture type by its first bytes, or null.
export function sniffImage(bytes: Uint8Array): ImageKind | null {
  const at = (offset: number, values: number[]) => values.every((value, index) => bytes[offset + index] === value);
  if (at(0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (at(0, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (at(0, [0x52, 0x49, 0x46, 0x46]) && at(8, [0x57, 0x45, 0x42, 0x50])) return "image/webp";
  return null;
}

async function fetchOnce(url: string, token: string, outer?: AbortSignal): Promise<Response | "network"> {
  try {
    return await withTimeout(AVATAR_TIMEOUT_MS, outer, (signal) =>
      pageFetch(url, { headers: { authorization: `Bearer ${token}` }, redirect: "error", cache: "no-store", signal }),
    );
  } catch {
    return "network";
  }
}

const AVATAR_ABORTED = "Avatar load aborted";

// The picture at `path` of the service at `base`, checked; throws on any
// failure, and as soon as `signal` aborts.
async function fetchAvatar(base: string, path: string, token: string, signal?: AbortSignal): Promise<Blob> {
  const url = `${new URL(base).origin}${path}`;
  let response = await fetchOnce(url, token, signal);
  const retryable = (answer: Response | "network") => answer === "network" || [502, 503, 504].includes(answer.status);
  if (retryable(response) && !signal?.aborted) {
    await delay(AVATAR_RETRY_DELAY_MS);
    if (signal?.aborted) throw new Error(AVATAR_ABORTED);
    response = await fetchOnce(url, token, signal);
  }
  if (signal?.aborted) throw new Error(AVATAR_ABORTED);
  if (response === "network") throw new Error("Avatar unavailable");
  if (!response.ok || response.type === "opaqueredirect" || response.redirected) throw new Error(`Avatar refused (${response.status})`);
  const bytes = response.body ? await readStreamWithin(response.body, AVATAR_BYTE_LIMIT) : new Uint8Array();
  if (bytes === null) throw new Error("Avatar too large");
  const kind = sniffImage(bytes);
  if (!kind) throw new Error("Avatar is not a picture");
  return new Blob([bytes], { type: kind });
}

// ---------------------------------------------------------------- cache

function openCache(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(INDEXED_DB.accountAvatars.name, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(INDEXED_DB.accountAvatars.store);
    request.onsuccess = () => {
      // Clearing the local data deletes the database: never hold it up.
      request.result.onversionchange = () => request.result.close();
      resolve(request.result);
    };
    request.onerror = () => reject(request.error);
  });
}

function cacheKey(base: string, userId: string, path: string): string {
  return `${new URL(base).origin}\n${userId}\n${path}`;
}

async function withStore<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openCache();
  try {
    return await new Promise<T>((resolve, reject) => {
      const request = work(db.transaction(INDEXED_DB.accountAvatars.store, mode).objectStore(INDEXED_DB.accountAvatars.store));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

// The cached picture, else the fetched one (then cached). The cache failing is not an error.
export async function loadAvatar(base: string, userId: string, path: string, token: string, signal?: AbortSignal): Promise<Blob> {
  const key = cacheKey(base, userId, path);
  if (typeof indexedDB !== "undefined") {
    const cached = await withStore<unknown>("readonly", (store) => store.get(key)).catch(() => undefined);
    if (cached instanceof Blob && cached.size <= AVATAR_BYTE_LIMIT) return cached;
  }
  const blob = await fetchAvatar(base, path, token, signal);
  if (signal?.aborted) throw new Error(AVATAR_ABORTED);
  if (typeof indexedDB !== "undefined") await withStore("readwrite", (store) => store.put(blob, key)).catch(() => undefined);
  return blob;
}

export async function clearAvatarCache(): Promise<void> {
  if (typeof indexedDB === "undefined") return;
  await withStore("readwrite", (store) => store.clear()).catch(() => undefined);
}

// ---------------------------------------------------------------- upload

type AvatarFileProblem = "type" | "size" | null;

export function avatarFileProblem(file: { type: string; size: number }): AvatarFileProblem {
  if (!["image/png", "image/jpeg", "image/webp"].includes(file.type)) return "type";
  if (file.size > AVATAR_BYTE_LIMIT) return "size";
  return null;
}

export function scaledSize(width: number, height: number, maxSide = AVATAR_MAX_SIDE): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= maxSide) return { width, height };
  const factor = maxSide / longer;
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

export class AvatarReadError extends Error {}

// The picture scaled to at most 512 px and encoded as WebP, as a data URL.
// Some web views answer PNG when asked for WebP: the type is checked and the
// pixels encoded by the bundled encoder then.
export async function prepareAvatar(file: Blob): Promise<string> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new AvatarReadError("unreadable");
  }
  try {
    const size = scaledSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error(AVATAR_PROCESSING_FAILED());
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    let blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/webp", AVATAR_QUALITY));
    if (!blob || blob.type !== "image/webp") {
      const { encode } = await import("@jsquash/webp");
      const pixels = context.getImageData(0, 0, size.width, size.height);
      blob = new Blob([await encode(pixels, { quality: AVATAR_QUALITY * 100 })], { type: "image/webp" });
    }
    if (blob.size > AVATAR_BYTE_LIMIT) throw new Error(AVATAR_PROCESSING_FAILED());
    return await blobToDataUrl(blob);
  } catch (error) {
    if (error instanceof AvatarReadError) throw error;
    throw new Error(AVATAR_PROCESSING_FAILED());
  } finally {
    bitmap.close();
  }
}
