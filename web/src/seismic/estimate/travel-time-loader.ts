// Loads the travel-time tables once per page. Lookups never wait: until the
// table chunk has arrived and parsed, every table-backed answer is "not
// available", and the first lookup starts the load.
import type { TravelTimeTables } from "./travel-time-data";

let loaded: TravelTimeTables | null = null;
let pending: Promise<boolean> | null = null;
let failedAt = Number.NEGATIVE_INFINITY;
const listeners = new Set<() => void>();

// After a failed fetch of the chunk, lookups wait this long before asking again.
const RETRY_AFTER_MS = 30_000;

// Resolves true once the tables are in place, false when the chunk could not
// be fetched (a later call tries again at once; lookups retry after 30 s).
// Never rejects.
export function loadTravelTimeTables(): Promise<boolean> {
  if (loaded) return Promise.resolve(true);
  pending ??= import("./travel-time-data").then(
    (chunk) => {
      loaded = chunk.parseTravelTimeTables();
      for (const errorText of loaded.errors) console.error(errorText);
      for (const listener of listeners) {
        try {
          listener();
        } catch (error) {
          console.error(error);
        }
      }
      listeners.clear();
      return true;
    },
    () => {
      pending = null;
      failedAt = Date.now();
      return false;
    },
  );
  return pending;
}

// The tables, or null while they are still loading.
export function travelTimeTables(): TravelTimeTables | null {
  if (!loaded && !pending && Date.now() - failedAt >= RETRY_AFTER_MS) void loadTravelTimeTables();
  return loaded;
}

export function travelTimeTablesLoaded(): boolean {
  return loaded !== null;
}

// Called once when the tables arrive, so views can recompute; returns the
// unsubscribe function.
export function onTravelTimeTablesLoaded(listener: () => void): () => void {
  if (loaded) {
    listener();
    return () => undefined;
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}
