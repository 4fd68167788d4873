// The shared loader of the intensity areas: the four files are fetched in
// parallel and parsed in the area-boundaries worker (in the page when no worker
// can run). The loaded set is shared by every overlay and dropped 30 s after
// the last one releases it.
import { AREA_FILE_NAMES, IntensityAreaSet, type AreaFileName } from "./area-set";
import { INVALID_BOUNDARIES, packAreaFile, type PackedAreaFile } from "./packed-areas";
import { createTimer } from "@/platform/timers";

export const AREAS_UNAVAILABLE = "Area boundaries unavailable";
const RELEASE_DELAY_MS = 30_000;
// Largest area file read (the world file is the biggest, under 10 MB).
const MAX_FILE_BYTES = 32 * 1024 * 1024;

export function areaFileUrl(name: AreaFileName): string {
  return `/map-data/${name}-intensity-areas.json`;
}

async function fetchText(url: string, fetcher: typeof fetch): Promise<string> {
  let response: Response;
  try {
    response = await fetcher(url);
  } catch {
    throw new Error(AREAS_UNAVAILABLE);
  }
  if (!response.ok) throw new Error(AREAS_UNAVAILABLE);
  const length = Number(response.headers.get("content-length") ?? "0");
  if (length > MAX_FILE_BYTES) throw new Error(INVALID_BOUNDARIES);
  const text = await response.text();
  if (text.length > MAX_FILE_BYTES) throw new Error(INVALID_BOUNDARIES);
  return text;
}

function parseInPage(texts: string[]): PackedAreaFile[] {
  return texts.map((text) => {
    let raw: unknown;
    try {
      raw = JSON.parse(text);
    } catch {
      throw new Error(INVALID_BOUNDARIES);
    }
    return packAreaFile(raw);
  });
}

export type WorkerFactory = () => Worker;

const defaultWorker: WorkerFactory = () =>
  new Worker(new URL("./area-boundaries.worker.ts", import.meta.url), { type: "module" });

// Parses in the worker; resolves null when the worker cannot be used (failed to
// start, errored or could not post), so that the page parses instead. A file
// the worker found invalid rejects.
function parseInWorker(texts: string[], factory: WorkerFactory): Promise<PackedAreaFile[] | null> {
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = factory();
    } catch {
      resolve(null);
      return;
    }
    const finish = () => worker.terminate();
    worker.onmessage = (message: MessageEvent<{ files?: PackedAreaFile[]; error?: string }>) => {
      finish();
      if (message.data.error === INVALID_BOUNDARIES) reject(new Error(INVALID_BOUNDARIES));
      else if (message.data.files) resolve(message.data.files);
      else resolve(null);
    };
    worker.onerror = () => {
      finish();
      resolve(null);
    };
    worker.onmessageerror = worker.onerror as never;
    try {
      worker.postMessage({ id: 1, texts });
    } catch {
      finish();
      resolve(null);
    }
  });
}

export interface LoadOptions {
  fetcher?: typeof fetch;
  // null: parse in the page.
  worker?: WorkerFactory | null;
}

export async function loadAreaSet(options: LoadOptions = {}): Promise<IntensityAreaSet> {
  const fetcher = options.fetcher ?? fetch.bind(globalThis);
  const texts = await Promise.all(AREA_FILE_NAMES.map((name) => fetchText(areaFileUrl(name), fetcher)));
  const factory = options.worker === undefined ? (typeof Worker === "function" ? defaultWorker : null) : options.worker;
  const files = (factory ? await parseInWorker(texts, factory) : null) ?? parseInPage(texts);
  const byName: Partial<Record<AreaFileName, PackedAreaFile>> = {};
  AREA_FILE_NAMES.forEach((name, index) => (byName[name] = files[index]!));
  return new IntensityAreaSet(byName);
}

// ---------------------------------------------------------------- sharing

let shared: Promise<IntensityAreaSet> | null = null;
let users = 0;
const releaseTimer = createTimer();

export interface AreaSetLease {
  areas: Promise<IntensityAreaSet>;
  release(): void;
}

// Takes the shared area set (loading it when none is held); `release` gives
// it back, and 30 s after the last release the set is dropped.
export function loadIntensityAreas(options: LoadOptions = {}): AreaSetLease {
  if (releaseTimer.pending) {
    releaseTimer.cancel();
  }
  if (!shared) {
    shared = loadAreaSet(options);
    // A failed load is not kept: the next user tries again.
    shared.catch(() => {
      shared = null;
    });
  }
  users += 1;
  let released = false;
  return {
    areas: shared,
    release() {
      if (released) return;
      released = true;
      users -= 1;
      if (users === 0) {
        releaseTimer.start(RELEASE_DELAY_MS, () => {
          if (users === 0) shared = null;
        });
      }
    },
  };
}
