// The replay clock: a play head between `start` and `end` that advances with
// monotonic time at the chosen speed while not paused.
//
// Contract: now = min(end, position + (paused ? 0 : elapsed × speed)). Seeks
// clamp to [start, end]. Pausing and changing speed first fix the position at
// now, so neither makes the play head jump. Only the offered speeds are taken;
// any other value leaves the clock as it was. Resuming at the end starts again
// from the beginning.

export const REPLAY_SPEEDS = [0.5, 1, 2, 4, 8] as const;
type ReplaySpeed = (typeof REPLAY_SPEEDS)[number];

const isReplaySpeed = (value: unknown): value is ReplaySpeed => (REPLAY_SPEEDS as readonly unknown[]).includes(value);

export type MonotonicNow = () => number;

export class ReplayClock {
  private position: number;
  private anchor: number;
  private currentSpeed: ReplaySpeed;
  private isPaused: boolean;

  constructor(
    readonly start: number,
    readonly end: number,
    options: { position?: number; speed?: number; paused?: boolean } = {},
    private readonly monotonic: MonotonicNow = () => performance.now(),
  ) {
    if (!(Number.isFinite(start) && Number.isFinite(end) && start <= end)) throw new RangeError("replay clock range");
    this.position = this.clamp(options.position ?? start);
    this.currentSpeed = isReplaySpeed(options.speed) ? options.speed : 1;
    this.isPaused = options.paused ?? true;
    this.anchor = this.monotonic();
  }

  get speed(): ReplaySpeed {
    return this.currentSpeed;
  }

  get paused(): boolean {
    return this.isPaused;
  }

  // The replay time shown now.
  now(): number {
    if (this.isPaused) return this.position;
    return Math.min(this.end, this.position + (this.monotonic() - this.anchor) * this.currentSpeed);
  }

  get atEnd(): boolean {
    return this.now() >= this.end;
  }

  private clamp(t: number): number {
    return Math.min(this.end, Math.max(this.start, t));
  }

  // Fixes the position at now and restarts the elapsed count.
  private settle(): void {
    this.position = this.now();
    this.anchor = this.monotonic();
  }

  seek(t: number): void {
    if (!Number.isFinite(t)) return;
    this.position = this.clamp(t);
    this.anchor = this.monotonic();
  }

  // Returns whether the speed was taken.
  setSpeed(speed: unknown): boolean {
    if (!isReplaySpeed(speed)) return false;
    this.settle();
    this.currentSpeed = speed;
    return true;
  }

  setPaused(paused: boolean): void {
    this.settle();
    if (!paused && this.position >= this.end) this.position = this.start;
    this.isPaused = paused;
  }
}
