// The clock of a scene replay: the play position runs from the scene's start
// with the wall clock, not counting paused time, and stops at the scene's end.
// The engine is fed one scene second at a time; the render time never runs
// more than a second ahead of the last second the engine has processed, so
// the map never shows a moment the engine has not seen.
//
// `wall` is a monotonic clock (ms); all other times are scene times (Unix ms).
export class ReplayClock {
  private startedWall: number;
  private pausedAt: number | null = null;
  private pausedTotal = 0;
  private stoppedAt: number | null = null;
  private lastProcessed: number | null = null;
  private nextSecond: number;

  constructor(
    readonly start: number,
    readonly end: number,
    private readonly wall: () => number,
  ) {
    this.startedWall = wall();
    this.nextSecond = start;
  }

  get paused(): boolean {
    return this.pausedAt !== null;
  }

  get stopped(): boolean {
    return this.stoppedAt !== null;
  }

  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    if (paused) this.pausedAt = this.wall();
    else {
      this.pausedTotal += this.wall() - this.pausedAt!;
      this.pausedAt = null;
    }
  }

  // Scene time of the play position.
  position(): number {
    if (this.stoppedAt !== null) return this.stoppedAt;
    const wallNow = this.pausedAt ?? this.wall();
    return Math.min(this.end, this.start + (wallNow - this.startedWall - this.pausedTotal));
  }

  renderTime(): number {
    const limit = this.lastProcessed === null ? this.start : this.lastProcessed + 1_000;
    return Math.min(this.position(), limit);
  }

  // The next second to feed when it is due (not after the play position or
  // the end), else null.
  due(): number | null {
    if (this.stopped || this.paused || this.nextSecond > this.end) return null;
    return this.nextSecond <= this.position() ? this.nextSecond : null;
  }

  // The engine has processed `second`.
  processed(second: number): void {
    this.lastProcessed = second;
    this.nextSecond = second + 1_000;
  }

  // The replay ended at `second` (its last processed one).
  stopAt(second: number): void {
    this.lastProcessed = second;
    this.stoppedAt = second;
  }

  stop(): void {
    this.stoppedAt = this.position();
  }
}
