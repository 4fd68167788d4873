// The page's one-shot timers, for code outside platform/: a delay that an
// abort ends early, a debounce, and a restartable timer. Repeating work takes
// the poller (poller.ts) and time shown on screen the ticking clock
// (ticking-clock.ts).
//
// Contract:
// - `delay(ms, signal?)` resolves after `ms`; an abort of `signal` (before or
//   during the wait) rejects it at once with the signal's reason and ends the
//   timer.
// - `settleWithin(work, ms, fallback)` answers `work`'s value, or
//   `fallback()` when `ms` pass first (a failure of `work` stays a failure);
//   the timer ends as soon as either side settles.
// - `createTimer()` holds at most one pending callback: `start` replaces the
//   pending one, `cancel` drops it, `pending` says whether one waits.
// - `debounce(run, ms)` answers a function that runs `run` with the latest
//   arguments once `ms` have passed without another call; `cancel` drops a
//   waiting run.
// - `afterNextPaint(work)` runs `work` once the frame being prepared has been
//   painted (two animation frames on); in a hidden page, which paints no
//   frames, at once.
// Single page thread.

export function delay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export async function settleWithin<T, F>(work: Promise<T>, ms: number, fallback: () => F): Promise<T | F> {
  const timer = createTimer();
  const late = new Promise<F>((resolve) => timer.start(ms, () => resolve(fallback())));
  try {
    return await Promise.race([work, late]);
  } finally {
    timer.cancel();
  }
}

export interface Timer {
  start(ms: number, callback: () => void): void;
  cancel(): void;
  readonly pending: boolean;
}

export function createTimer(): Timer {
  let handle: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (handle !== null) clearTimeout(handle);
    handle = null;
  };
  return {
    get pending() {
      return handle !== null;
    },
    start(ms, callback) {
      cancel();
      handle = setTimeout(() => {
        handle = null;
        callback();
      }, ms);
    },
    cancel,
  };
}

interface Debounced<A extends unknown[]> {
  (...args: A): void;
  cancel(): void;
}

export function debounce<A extends unknown[]>(run: (...args: A) => void, ms: number): Debounced<A> {
  const timer = createTimer();
  const debounced = (...args: A) => timer.start(ms, () => run(...args));
  debounced.cancel = () => timer.cancel();
  return debounced;
}

// The clock's own timers, for modules that take their timers as a parameter
// (tests hand them fake ones).
interface TimerSource {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemTimers: TimerSource = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export function afterNextPaint(work: () => void): void {
  if (typeof document === "undefined" || document.visibilityState === "hidden" || typeof requestAnimationFrame !== "function") {
    work();
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => work()));
}
