// Retries failed tiles of the style's vector and raster sources: 1 s, 3 s and
// 10 s after a failure, then no more until the last failure is a minute old or
// the browser comes back online. Aborts and client errors other than 408 and
// 429 are never retried.
//
// `TileRetryPolicy` holds the rule and takes the time as an argument;
// `installTileRetry` drives it on a map with the real clock.

import type { Map as MapboxMap } from "mapbox-gl";

const TILE_RETRY_DELAYS_MS = [1000, 3000, 10_000] as const;
const TILE_RETRY_RESET_MS = 60_000;

interface TileFailure {
  status?: number;
  aborted?: boolean;
}

export function isRetryableTileFailure(failure: TileFailure): boolean {
  if (failure.aborted) return false;
  const status = failure.status;
  if (typeof status === "number" && status >= 400 && status < 500) return status === 408 || status === 429;
  return true;
}

interface SourceRetryState {
  attempts: number;
  lastFailureAt: number;
}

export class TileRetryPolicy {
  private readonly sources = new Map<string, SourceRetryState>();

  // The delay before the next retry of the source, or null for none.
  onFailure(sourceId: string, failure: TileFailure, now: number): number | null {
    if (!isRetryableTileFailure(failure)) return null;
    let state = this.sources.get(sourceId);
    if (!state || now - state.lastFailureAt >= TILE_RETRY_RESET_MS) {
      state = { attempts: 0, lastFailureAt: now };
      this.sources.set(sourceId, state);
    }
    state.lastFailureAt = now;
    if (state.attempts >= TILE_RETRY_DELAYS_MS.length) return null;
    const delay = TILE_RETRY_DELAYS_MS[state.attempts]!;
    state.attempts += 1;
    return delay;
  }

  // The browser came back online: every source starts afresh.
  reset(): void {
    this.sources.clear();
  }
}

// What the driver needs of the page; tests give their own.
interface TileRetryEnvironment {
  now(): number;
  online(): boolean;
  visible(): boolean;
  window: Pick<Window, "addEventListener" | "removeEventListener" | "setTimeout" | "clearTimeout">;
  document: Pick<Document, "addEventListener" | "removeEventListener">;
}

const browserEnvironment = (): TileRetryEnvironment => ({
  now: () => Date.now(),
  online: () => navigator.onLine,
  visible: () => document.visibilityState === "visible",
  window,
  document,
});

interface MapErrorEvent {
  sourceId?: string;
  error?: { status?: number; name?: string; message?: string };
}

function failureOf(event: MapErrorEvent): TileFailure {
  const error = event.error ?? {};
  const aborted = error.name === "AbortError" || /abort/i.test(error.message ?? "");
  return { status: typeof error.status === "number" ? error.status : undefined, aborted };
}

function tiledSourceIds(map: MapboxMap): Set<string> {
  const sources = map.getStyle()?.sources ?? {};
  return new Set(Object.entries(sources).filter(([, source]) => source.type === "vector" || source.type === "raster").map(([id]) => id));
}

export function installTileRetry(map: MapboxMap, environment: TileRetryEnvironment = browserEnvironment()): () => void {
  const policy = new TileRetryPolicy();
  const timers = new Map<string, number>();
  const due = new Set<string>();

  const reload = (sourceId: string) => {
    const source = map.getSource(sourceId) as { reload?: () => void } | undefined;
    source?.reload?.();
    map.triggerRepaint();
  };

  // Runs the retries whose time has come, when the page can take them.
  const runDue = () => {
    if (!environment.online() || !environment.visible() || map.isMoving()) return;
    for (const sourceId of [...due]) {
      due.delete(sourceId);
      reload(sourceId);
    }
  };

  const onError = (event: MapErrorEvent) => {
    const sourceId = event.sourceId;
    if (!sourceId || !tiledSourceIds(map).has(sourceId) || timers.has(sourceId) || due.has(sourceId)) return;
    const delay = policy.onFailure(sourceId, failureOf(event), environment.now());
    if (delay === null) return;
    const timer = environment.window.setTimeout(() => {
      timers.delete(sourceId);
      due.add(sourceId);
      runDue();
    }, delay);
    timers.set(sourceId, timer);
  };
  const onOnline = () => {
    policy.reset();
    runDue();
  };

  map.on("error", onError);
  map.on("moveend", runDue);
  environment.window.addEventListener("online", onOnline);
  environment.document.addEventListener("visibilitychange", runDue);
  return () => {
    map.off("error", onError);
    map.off("moveend", runDue);
    environment.window.removeEventListener("online", onOnline);
    environment.document.removeEventListener("visibilitychange", runDue);
    for (const timer of timers.values()) environment.window.clearTimeout(timer);
    timers.clear();
    due.clear();
  };
}
