// Collects station changes and hands them to the map at most once per
// animation frame, and only while the page is visible, updates are not paused
// and the map is not moving. The movement gate shuts at move start and opens
// 180 ms after the last move end (again later if the map still moves then);
// a refused or failed flush is tried again after 100 ms.

import type { StationFeatureId, StationFeatureLike } from "./station-source";
import { systemTimers } from "@/platform/timers";

export const MOVE_SETTLE_MS = 180;
export const FLUSH_RETRY_MS = 100;

export interface FlushEnvironment {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  visible(): boolean;
}

export const browserFlushEnvironment = (): FlushEnvironment => ({
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimeout: systemTimers.setTimeout,
  clearTimeout: systemTimers.clearTimeout,
  visible: () => document.visibilityState === "visible",
});

// The map as the gate sees it.
export interface MovingMap {
  on(type: "movestart" | "moveend", listener: () => void): unknown;
  off(type: "movestart" | "moveend", listener: () => void): unknown;
  isMoving(): boolean;
}

export interface StationFlushOptions {
  map: MovingMap;
  // Sends the changes; false when the map could not take them now.
  patch(changes: ReadonlyMap<StationFeatureId, StationFeatureLike>): boolean;
  // Whether sent changes still wait to be completed by later flushes (one a frame).
  backlog?(): boolean;
  paused(): boolean;
  environment?: FlushEnvironment;
}

export class StationFlushScheduler {
  private readonly pending = new Map<StationFeatureId, StationFeatureLike>();
  private readonly environment: FlushEnvironment;
  private frame: number | null = null;
  private retry: unknown = null;
  private settle: unknown = null;
  private gateShut = false;
  private disposed = false;

  constructor(private readonly options: StationFlushOptions) {
    this.environment = options.environment ?? browserFlushEnvironment();
    options.map.on("movestart", this.onMoveStart);
    options.map.on("moveend", this.onMoveEnd);
  }

  get pendingCount(): number {
    return this.pending.size;
  }

  // A changed feature (geometry null: the station is gone).
  queue(feature: StationFeatureLike): void {
    this.pending.set(feature.properties.id, feature);
    this.schedule();
  }

  queueRemoval(id: StationFeatureId): void {
    this.pending.set(id, { type: "Feature", geometry: null, properties: { id } });
    this.schedule();
  }

  // Forgets the changes not sent yet (the source was replaced whole).
  discard(): void {
    this.pending.clear();
  }

  // Asks for a flush at the next frame (after a resume or a visibility change).
  schedule(): void {
    if (this.disposed || this.frame !== null || !this.hasWork()) return;
    this.frame = this.environment.requestFrame(() => {
      this.frame = null;
      this.flush();
    });
  }

  dispose(): void {
    this.disposed = true;
    this.options.map.off("movestart", this.onMoveStart);
    this.options.map.off("moveend", this.onMoveEnd);
    if (this.frame !== null) this.environment.cancelFrame(this.frame);
    for (const timer of [this.retry, this.settle]) if (timer !== null) this.environment.clearTimeout(timer);
    this.frame = this.retry = this.settle = null;
    this.pending.clear();
  }

  private hasWork(): boolean {
    return this.pending.size > 0 || this.options.backlog?.() === true;
  }

  private flush(): void {
    if (!this.hasWork()) return;
    const refused = !this.environment.visible() || this.options.paused() || this.gateShut || this.options.map.isMoving();
    if (!refused && this.options.patch(this.pending)) {
      this.pending.clear();
      this.schedule();
      return;
    }
    this.retryLater();
  }

  private retryLater(): void {
    if (this.retry !== null) return;
    this.retry = this.environment.setTimeout(() => {
      this.retry = null;
      this.schedule();
    }, FLUSH_RETRY_MS);
  }

  private readonly onMoveStart = () => {
    this.gateShut = true;
    if (this.settle !== null) this.environment.clearTimeout(this.settle);
    this.settle = null;
  };

  private readonly onMoveEnd = () => {
    this.gateShut = true;
    this.armSettle();
  };

  private armSettle(): void {
    if (this.settle !== null) this.environment.clearTimeout(this.settle);
    this.settle = this.environment.setTimeout(() => {
      this.settle = null;
      if (this.options.map.isMoving()) return this.armSettle();
      this.gateShut = false;
      this.schedule();
    }, MOVE_SETTLE_MS);
  }
}
