// A poller: runs one request at a time on an interval, pauses while the page
// is hidden and stops for good when its owner goes away.
//
// Contract:
// - `start()` runs the request at once (or, with `startAtOnce: false`, after
//   the first interval) and then `intervalMs` after each run settles (never two runs in flight; a slow answer delays the next run
//   instead of piling up). Starting a running poller does nothing.
// - While `document.visibilityState` is "hidden" (and `pauseWhenHidden`, the
//   default) no run starts; when the page is shown again a run starts at once.
// - `stop()` ends the timer and the visibility listener and aborts the signal
//   of a run in flight; its answer must then be ignored (the signal says so).
// - `refresh()` runs now (unless a run is in flight) and restarts the interval.
// - `intervalMs` may be a function, read each time a run is scheduled, for a
//   period the user can change while polling.
// - A run's failure is the run's own business: `run` should catch and show it;
//   a rejection that escapes is logged once per run and the polling goes on.
// Single page thread.

export interface PollerOptions {
  intervalMs: number | (() => number);
  pauseWhenHidden?: boolean;
  startAtOnce?: boolean;
}

export type PollRun = (signal: AbortSignal) => Promise<void> | void;

export interface Poller {
  start(): void;
  stop(): void;
  refresh(): void;
  readonly running: boolean;
}

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

export function createPoller(run: PollRun, options: PollerOptions): Poller {
  const pauseWhenHidden = options.pauseWhenHidden ?? true;
  let running = false;
  let inFlight = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let controller: AbortController | null = null;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const schedule = () => {
    clearTimer();
    const interval = typeof options.intervalMs === "function" ? options.intervalMs() : options.intervalMs;
    if (running) timer = setTimeout(tick, interval);
  };

  async function tick() {
    timer = null;
    if (!running || inFlight) return;
    if (pauseWhenHidden && pageHidden()) return;
    inFlight = true;
    const own = new AbortController();
    controller = own;
    try {
      await run(own.signal);
    } catch (error) {
      if (!own.signal.aborted) console.warn("Poll failed", error);
    } finally {
      inFlight = false;
      if (controller === own) controller = null;
    }
    if (!own.signal.aborted) schedule();
  }

  const onVisibility = () => {
    if (!running || pageHidden()) return;
    clearTimer();
    void tick();
  };

  return {
    get running() {
      return running;
    },
    start() {
      if (running) return;
      running = true;
      if (pauseWhenHidden && typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
      if (options.startAtOnce === false) schedule();
      else void tick();
    },
    stop() {
      if (!running) return;
      running = false;
      clearTimer();
      controller?.abort();
      controller = null;
      inFlight = false;
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
    },
    refresh() {
      if (!running || inFlight) return;
      clearTimer();
      void tick();
    },
  };
}
