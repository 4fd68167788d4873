// The map page's side of the station worker. Frames go to the worker while it
// keeps up; the same engines run inline on the page otherwise, so the worker
// is an optimisation and never a requirement.
//
// Contract:
// - `run(frame, useWorker, deliver)`: with `useWorker` false the frame runs
//   inline (a live worker is reset away first) and `deliver` is called at
//   once. With `useWorker` true the worker is created when first needed; the
//   result reaches `deliver` when the worker's reply arrives, or inline at once
//   when there is no worker. "remove" frames never deliver.
// - Fallback, for the rest of the client's life: more than 32 frames waiting,
//   no reply for 3 s (re-armed by every accepted reply), a post that throws,
//   an error event from the worker, or a reply that cannot be read. The worker
//   is terminated and every waiting frame runs inline, in request order.
// - A worker still starting (loading its module on a busy machine) has not
//   failed to answer: until it says it is ready, or first replies, the budget
//   is the start-up allowance of 15 s rather than 3 s.
// - Replies from a worker that was reset away, or for an id not waiting, are
//   ignored. `reset` drops the worker, the waiting frames and the inline
//   engines' state; a failed client stays failed.
// - Everything runs on the page's thread; no locking.

import { createStationEngines, processStationFrame, type StationEngines } from "@/seismic/detection/station-engines";
import type { StationFrame, StationReply, StationRequest, StationResult, StationWorkerReady } from "@/seismic/detection/station-frames";
import { createTimer } from "@/platform/timers";

const STATION_WORKER_TIMEOUT_MS = 3_000;
const STATION_WORKER_STARTUP_MS = 15_000;
const STATION_WORKER_PENDING_LIMIT = 32;

type Listener = (event: Event) => void;

// What the client needs of a Worker (a fake one in tests).
export interface StationWorkerPort {
  postMessage(message: StationRequest): void;
  terminate(): void;
  addEventListener(type: "message" | "error" | "messageerror", listener: Listener): void;
  removeEventListener(type: "message" | "error" | "messageerror", listener: Listener): void;
}

type StationDeliver = (result: StationResult) => void;

interface StationWorkerClientOptions {
  // Makes the worker; the default starts the bundled module worker, when the platform has workers.
  createWorker?: () => StationWorkerPort;
  // Makes a fresh inline engine pair.
  createEngines?: () => StationEngines;
}

interface Pending {
  frame: StationFrame;
  deliver: StationDeliver;
}

function defaultWorker(): StationWorkerPort {
  return new Worker(new URL("./observation-station.worker.ts", import.meta.url), {
    type: "module",
    name: "observation-station",
  }) as unknown as StationWorkerPort;
}

const platformHasWorkers = () => typeof Worker === "function";

const isReadyMessage = (data: unknown): boolean =>
  typeof data === "object" && data !== null && (data as Partial<StationWorkerReady>).ready === true;

export class StationWorkerClient {
  private readonly makeWorker: (() => StationWorkerPort) | null;
  private readonly makeEngines: () => StationEngines;
  private engines: StationEngines;
  private worker: StationWorkerPort | null = null;
  private detach: (() => void) | null = null;
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;
  private readonly timer = createTimer();
  private failedForLife = false;
  private workerReady = false;

  constructor(options: StationWorkerClientOptions = {}) {
    this.makeWorker = options.createWorker ?? (platformHasWorkers() ? defaultWorker : null);
    this.makeEngines = options.createEngines ?? (() => createStationEngines());
    this.engines = this.makeEngines();
  }

  // True once the worker failed: every frame runs inline from then on.
  get failed(): boolean {
    return this.failedForLife;
  }

  // True while frames go to a worker.
  get usingWorker(): boolean {
    return this.worker !== null;
  }

  get pendingCount(): number {
    return this.pending.size;
  }

  warm(): void {
    if (this.worker || this.failedForLife || !this.makeWorker) return;
    let worker: StationWorkerPort;
    try {
      worker = this.makeWorker();
    } catch (error) {
      console.warn("Station worker not started:", error instanceof Error ? error.message : error);
      this.failedForLife = true;
      return;
    }
    const onMessage: Listener = (event) => {
      const data = (event as MessageEvent).data;
      if (isReadyMessage(data)) this.ready(worker);
      else this.reply(worker, data);
    };
    const onError: Listener = (event) => {
      event.preventDefault();
      if (this.worker === worker) this.fallBack();
    };
    const onMessageError: Listener = () => {
      if (this.worker === worker) this.fallBack();
    };
    worker.addEventListener("message", onMessage);
    worker.addEventListener("error", onError);
    worker.addEventListener("messageerror", onMessageError);
    this.detach = () => {
      worker.removeEventListener("message", onMessage);
      worker.removeEventListener("error", onError);
      worker.removeEventListener("messageerror", onMessageError);
    };
    this.worker = worker;
  }

  run(frame: StationFrame, useWorker: boolean, deliver: StationDeliver): void {
    if (!useWorker) {
      if (this.worker) this.reset();
      this.runInline(frame, deliver);
      return;
    }
    this.warm();
    const worker = this.worker;
    if (!worker) {
      this.runInline(frame, deliver);
      return;
    }
    const id = this.nextId++;
    this.pending.set(id, { frame, deliver });
    if (this.pending.size > STATION_WORKER_PENDING_LIMIT) {
      this.fallBack();
      return;
    }
    try {
      worker.postMessage({ id, frame });
    } catch (error) {
      console.warn("Station frame not posted:", error instanceof Error ? error.message : error);
      this.fallBack();
      return;
    }
    if (!this.timer.pending) this.arm();
  }

  reset(): void {
    this.clearTimer();
    this.stopWorker();
    this.pending.clear();
    this.engines = this.makeEngines();
  }

  private ready(from: StationWorkerPort): void {
    if (from !== this.worker || this.workerReady) return;
    this.workerReady = true;
    if (this.pending.size === 0) return;
    this.clearTimer();
    this.arm();
  }

  private reply(from: StationWorkerPort, data: unknown): void {
    if (from !== this.worker) return;
    if (typeof data !== "object" || data === null) return;
    const { id, result } = data as Partial<StationReply>;
    if (typeof id !== "number") return;
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    this.workerReady = true;
    this.clearTimer();
    if (this.pending.size > 0) this.arm();
    if (result) this.handOver(entry.deliver, result);
  }

  private fallBack(): void {
    this.failedForLife = true;
    this.stopWorker();
    this.clearTimer();
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const { frame, deliver } of waiting) this.runInline(frame, deliver);
  }

  private runInline(frame: StationFrame, deliver: StationDeliver): void {
    const result = processStationFrame(this.engines, frame);
    if (result) this.handOver(deliver, result);
  }

  // One page callback failing must not stop the frames after it.
  private handOver(deliver: StationDeliver, result: StationResult): void {
    try {
      deliver(result);
    } catch (error) {
      console.error("Station result not taken:", error);
    }
  }

  private arm(): void {
    this.timer.start(this.workerReady ? STATION_WORKER_TIMEOUT_MS : STATION_WORKER_STARTUP_MS, () => {
      if (this.pending.size > 0) this.fallBack();
    });
  }

  private clearTimer(): void {
    this.timer.cancel();
  }

  private stopWorker(): void {
    this.detach?.();
    this.detach = null;
    this.worker?.terminate();
    this.worker = null;
    this.workerReady = false;
  }
}
