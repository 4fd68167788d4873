import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPoller } from "./poller";

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers();
  setVisibility("visible");
});

afterEach(() => {
  vi.useRealTimers();
  setVisibility("visible");
});

describe("the poller", () => {
  it("keeps one request in flight: a slow answer delays the next run instead of piling up", async () => {
    const started: number[] = [];
    let answer: (() => void) | null = null;
    const poller = createPoller(
      () => {
        started.push(Date.now());
        return new Promise<void>((resolve) => (answer = resolve));
      },
      { intervalMs: 1_000 },
    );
    const t0 = Date.now();
    poller.start();
    poller.start();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(started).toEqual([t0]);
    answer!();
    await vi.advanceTimersByTimeAsync(999);
    expect(started).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toEqual([t0, t0 + 6_000]);
    poller.stop();
  });

  it("pauses while the page is hidden and runs at once when it is shown again", async () => {
    const run = vi.fn(async () => {});
    const poller = createPoller(run, { intervalMs: 1_000 });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);
    setVisibility("hidden");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(run).toHaveBeenCalledTimes(1);
    setVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(run).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it("stop aborts the run in flight and ends the polling; a failed run does not end it", async () => {
    const signals: AbortSignal[] = [];
    let calls = 0;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const poller = createPoller(
      (signal) => {
        signals.push(signal);
        calls += 1;
        if (calls === 1) return Promise.reject(new Error("busy"));
        return new Promise<void>(() => {});
      },
      { intervalMs: 500 },
    );
    poller.start();
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toBe(2);
    expect(warn).toHaveBeenCalledTimes(1);
    poller.stop();
    expect(signals[1]!.aborted).toBe(true);
    expect(poller.running).toBe(false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toBe(2);
    warn.mockRestore();
  });

  it("refresh runs now and restarts the interval", async () => {
    const run = vi.fn(async () => {});
    const poller = createPoller(run, { intervalMs: 1_000 });
    poller.start();
    await vi.advanceTimersByTimeAsync(600);
    poller.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(999);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it("can wait one interval before its first run, keeps running while hidden when asked, and reads a changing interval", async () => {
    let intervalMs = 1_000;
    const started: number[] = [];
    const t0 = Date.now();
    const poller = createPoller(() => void started.push(Date.now() - t0), { intervalMs: () => intervalMs, pauseWhenHidden: false, startAtOnce: false });
    setVisibility("hidden");
    poller.start();
    await vi.advanceTimersByTimeAsync(999);
    expect(started).toEqual([]);
    intervalMs = 3_000;
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(started).toEqual([1_000, 4_000]);
    poller.stop();
  });
});
