// The shared global-station feed: one read of the direct snapshot at a time,
// a back-off after failures, the optional GlobalQuake part merged in, and
// every outcome handed to all listeners. Polling runs only while someone
// listens; the last listener leaving stops the receiver.

import { watch } from "vue";
import { getDirectGlobalStations, getGqStationSnapshot, stopDirectGlobalStations, stopGqStations } from "@/platform/native";
import { developerPreview } from "@/relay/developer-preview";
import { networkNow } from "@/platform/network-clock";
import { stationFeedText } from "../station-feeds/feed-texts";
import { mergeGqSnapshot, MAX_REMEMBERED_IDS, validateStationSnapshot, type ValidSnapshot } from "./station-snapshot";
import { timedSignal } from "@/platform/bounded-fetch";
import { createTimer } from "@/platform/timers";

const DIRECT_READ_TIMEOUT_MS = 12_000;
const POLL_MS = 2_000;
const MAX_BACKOFF_MS = 8_000;
const SNAPSHOT_MAX_AGE_MS = 20_000;
const SNAPSHOT_MAX_AHEAD_MS = 5_000;

export interface GlobalStationUpdate {
  snapshot: ValidSnapshot | null;
  error: string | null;
}

type GlobalStationListener = (update: GlobalStationUpdate) => void;

interface GlobalStationBackend {
  read(signal: AbortSignal): Promise<unknown>;
  stop(): Promise<void>;
  readGq(): Promise<unknown>;
  stopGq(): Promise<void>;
  now(): number;
}

// The pause before the next read after `errors` failures in a row.
export const nextReadDelay = (errors: number): number => (errors === 0 ? POLL_MS : Math.min(MAX_BACKOFF_MS, POLL_MS * 2 ** Math.min(errors, 2)));

const isRecent = (generatedAt: number, nowMs: number) => generatedAt - nowMs <= SNAPSHOT_MAX_AHEAD_MS && nowMs - generatedAt <= SNAPSHOT_MAX_AGE_MS;

export class GlobalStationFeed {
  private readonly listeners = new Set<GlobalStationListener>();
  private direct: ValidSnapshot | null = null;
  private gq: ValidSnapshot | null = null;
  private error: string | null = null;
  private errors = 0;
  private readonly remembered = new Set<string>();
  private readonly timer = createTimer();
  private readonly gqTimer = createTimer();
  private reading: AbortController | null = null;
  private gqMode = false;
  private generation = 0;

  constructor(private readonly backend: GlobalStationBackend) {}

  subscribe(listener: GlobalStationListener): () => void {
    this.listeners.add(listener);
    if (this.listeners.size === 1) this.begin();
    return () => {
      if (!this.listeners.delete(listener) || this.listeners.size > 0) return;
      this.end();
    };
  }

  setGqMode(on: boolean): void {
    if (this.gqMode === on) return;
    this.gqMode = on;
    if (on) {
      if (this.listeners.size > 0) this.scheduleGq(0);
      return;
    }
    this.clearGq();
    this.gq = null;
    void this.backend.stopGq().catch(() => undefined);
    this.notify();
  }

  // The direct snapshot with the GQ part merged in.
  current(): GlobalStationUpdate {
    const snapshot = this.direct ? mergeGqSnapshot(this.direct, this.gqMode ? this.gq : null, this.remembered) : null;
    return { snapshot, error: this.error };
  }

  private begin(): void {
    this.generation += 1;
    this.errors = 0;
    this.schedule(0);
    if (this.gqMode) this.scheduleGq(0);
  }

  private end(): void {
    this.generation += 1;
    this.timer.cancel();
    this.reading?.abort();
    this.reading = null;
    this.clearGq();
    void this.backend.stop().catch(() => undefined);
  }

  private schedule(delayMs: number): void {
    const generation = this.generation;
    this.timer.start(delayMs, () => {
      if (generation === this.generation) void this.readOnce(generation);
    });
  }

  private async readOnce(generation: number): Promise<void> {
    const reading = new AbortController();
    this.reading = reading;
    const timed = timedSignal(DIRECT_READ_TIMEOUT_MS, reading.signal);
    try {
      const raw = await Promise.race([
        this.backend.read(timed.signal),
        new Promise<never>((_, reject) => timed.signal.addEventListener("abort", () => reject(new Error("timed out")), { once: true })),
      ]);
      if (generation !== this.generation) return;
      const snapshot = validateStationSnapshot(raw);
      if (!isRecent(snapshot.generatedAt, this.backend.now())) throw stationFeedText("stationFeeds.staleSnapshot");
      if (!this.direct || snapshot.generatedAt >= this.direct.generatedAt) {
        this.direct = snapshot;
        for (const station of snapshot.stations) {
          if (this.remembered.size >= MAX_REMEMBERED_IDS) break;
          this.remembered.add(station.physicalId);
        }
      }
      this.error = null;
      this.errors = 0;
    } catch (error) {
      if (generation !== this.generation) return;
      this.error = typeof error === "string" ? error : stationFeedText("stationFeeds.directInterrupted");
      this.errors += 1;
    } finally {
      timed.done();
      if (this.reading === reading) this.reading = null;
    }
    this.notify();
    if (generation === this.generation) this.schedule(nextReadDelay(this.errors));
  }

  private scheduleGq(delayMs: number): void {
    this.clearGq();
    const generation = this.generation;
    this.gqTimer.start(delayMs, () => void this.readGq(generation));
  }

  private async readGq(generation: number): Promise<void> {
    if (generation !== this.generation || !this.gqMode) return;
    try {
      const snapshot = validateStationSnapshot(await this.backend.readGq());
      if (!isRecent(snapshot.generatedAt, this.backend.now())) throw new Error(stationFeedText("stationFeeds.staleGqSnapshot"));
      if (generation === this.generation && this.gqMode) this.gq = snapshot;
    } catch {
      this.gq = null;
    }
    if (generation !== this.generation || !this.gqMode) return;
    this.notify();
    this.scheduleGq(POLL_MS);
  }

  private clearGq(): void {
    this.gqTimer.cancel();
  }

  private notify(): void {
    const update = this.current();
    for (const listener of [...this.listeners]) {
      try {
        listener(update);
      } catch (error) {
        console.error("全球台站地图更新失败", error);
      }
    }
  }
}

let shared: GlobalStationFeed | null = null;

// The page's one feed; GQ mode follows the developer preview flag.
export function globalStationFeed(): GlobalStationFeed {
  if (shared) return shared;
  const feed = new GlobalStationFeed({
    read: () => getDirectGlobalStations(),
    stop: () => stopDirectGlobalStations(),
    readGq: () => getGqStationSnapshot("map"),
    stopGq: () => stopGqStations(),
    now: () => networkNow(),
  });
  watch(() => developerPreview.gqStationMode, (on) => feed.setGqMode(on), { immediate: true });
  shared = feed;
  return feed;
}
