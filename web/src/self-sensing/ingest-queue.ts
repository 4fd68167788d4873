// The live ingest queue between the station readings and the hypocentre
// worker. Readings arrive far faster than the engine needs them (the own
// station at 4 Hz, hundreds of NIED stations per frame): the queue keeps one
// pending observation per physical station and sends them together.
//
// Contract:
// - `push` keeps the pending observation of a physical id unless the new one
//   is later, or equally timed with a later PGA time. At most 10,000 physical
//   ids are held; the oldest entry goes first.
// - A push schedules one send in a microtask. Only one ingest is in flight:
//   while one is, sends wait until `settled()` is called for it.
// - `force()` sends even with nothing pending (so the engine advances its
//   clock), unless an ingest is in flight.
// - `clear()` drops what is pending and forgets the in-flight ingest (a stop
//   or a new generation: its reply is no longer awaited).
// Single page thread.
import type { MotionObservation } from "@/seismic/hypocentre/records";

export const MAX_QUEUED_STATIONS = 10_000;

export class IngestQueue {
  private pending = new Map<string, MotionObservation>();
  private inFlight = false;
  private scheduled = false;
  private closed = false;

  // `send` receives the batch and must call `settled()` once its reply came.
  constructor(private readonly send: (motion: MotionObservation[]) => void) {}

  get size(): number {
    return this.pending.size;
  }

  get busy(): boolean {
    return this.inFlight;
  }

  push(observation: MotionObservation): void {
    const id = observation.station.physicalId;
    const held = this.pending.get(id);
    if (held && !replaces(held, observation)) return;
    if (held) this.pending.delete(id);
    else if (this.pending.size >= MAX_QUEUED_STATIONS) this.pending.delete(this.pending.keys().next().value!);
    this.pending.set(id, observation);
    this.schedule();
  }

  force(): void {
    this.flush(true);
  }

  settled(): void {
    this.inFlight = false;
    if (this.pending.size > 0) this.schedule();
  }

  clear(): void {
    this.pending.clear();
    this.inFlight = false;
  }

  close(): void {
    this.clear();
    this.closed = true;
  }

  open(): void {
    this.closed = false;
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.flush(false);
    });
  }

  private flush(evenEmpty: boolean): void {
    if (this.closed || this.inFlight) return;
    if (this.pending.size === 0 && !evenEmpty) return;
    const batch = [...this.pending.values()];
    this.pending.clear();
    this.inFlight = true;
    this.send(batch);
  }
}

function replaces(held: MotionObservation, next: MotionObservation): boolean {
  if (next.observedAt !== held.observedAt) return next.observedAt > held.observedAt;
  return (next.pgaObservedAt ?? -Infinity) > (held.pgaObservedAt ?? -Infinity);
}
