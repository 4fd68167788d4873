// The page's animation frames while low-performance mode is on: every request
// of the page is collected and run together in one frame of the browser, at
// most 60 times a second.
//
// Contract:
// - Limited, a browser frame that comes more than 0.1 ms before the next
//   allowed time is skipped (the callbacks wait for a later one). The next
//   allowed time moves one period on from the previous one when that was less
//   than a period ago, else one period on from the current frame.
// - A callback that throws is reported and the others still run.
// - Cancelling a collected request removes it; the browser's frame request is
//   cancelled when none remain.

export const LOW_PERFORMANCE_FRAME_MS = 1000 / 60;
const EARLY_FRAME_TOLERANCE_MS = 0.1;

export interface FrameSource {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
}

interface FrameLimiter extends FrameSource {
  readonly pending: number;
}

export function createFrameLimiter(source: FrameSource, limited: () => boolean, report: (error: unknown) => void): FrameLimiter {
  const callbacks = new Map<number, FrameRequestCallback>();
  let nextId = 1;
  let browserHandle: number | null = null;
  let nextAllowed = Number.NEGATIVE_INFINITY;

  function ensureFrame() {
    if (browserHandle === null && callbacks.size > 0) browserHandle = source.request(onFrame);
  }

  function onFrame(time: number) {
    browserHandle = null;
    if (limited()) {
      if (time < nextAllowed - EARLY_FRAME_TOLERANCE_MS) {
        ensureFrame();
        return;
      }
      nextAllowed = time - nextAllowed < LOW_PERFORMANCE_FRAME_MS ? nextAllowed + LOW_PERFORMANCE_FRAME_MS : time + LOW_PERFORMANCE_FRAME_MS;
    }
    const batch = [...callbacks.values()];
    callbacks.clear();
    for (const callback of batch) {
      try {
        callback(time);
      } catch (error) {
        report(error);
      }
    }
  }

  return {
    request(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      ensureFrame();
      return id;
    },
    cancel(id) {
      callbacks.delete(id);
      if (callbacks.size === 0 && browserHandle !== null) {
        source.cancel(browserHandle);
        browserHandle = null;
      }
    },
    get pending() {
      return callbacks.size;
    },
  };
}

// Replaces the requestAnimationFrame and cancelAnimationFrame of `target` (this
// page's window, or a same-origin frame's window that follows this page's flag).
// Installed once per document: a second call leaves the first in place (a
// frame's window object stays the same when the frame loads a new page, whose
// document is then a new one).
const installed = new WeakSet<Document>();

export function installFrameLimiter(limited: () => boolean, target: Window = window): () => void {
  const page = target.document;
  if (installed.has(page)) return () => {};
  installed.add(page);
  const original = { request: target.requestAnimationFrame, cancel: target.cancelAnimationFrame };
  const report = (error: unknown) => {
    if (typeof target.reportError === "function") target.reportError(error);
    else console.error(error);
  };
  const limiter = createFrameLimiter(
    { request: (callback) => original.request.call(target, callback), cancel: (handle) => original.cancel.call(target, handle) },
    limited,
    report,
  );
  target.requestAnimationFrame = (callback) => limiter.request(callback);
  target.cancelAnimationFrame = (handle) => limiter.cancel(handle);
  return () => {
    target.requestAnimationFrame = original.request;
    target.cancelAnimationFrame = original.cancel;
    installed.delete(page);
  };
}
