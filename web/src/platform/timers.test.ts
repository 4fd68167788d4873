import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterNextPaint, createTimer, debounce, delay, settleWithin } from "./timers";
import { timedSignal, withTimeout } from "./bounded-fetch";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the delay", () => {
  it("resolves after its time, and an abort before or during the wait rejects with the signal's reason", async () => {
    const settled: string[] = [];
    void delay(1_000).then(() => settled.push("plain"));
    const during = new AbortController();
    void delay(1_000, during.signal).catch((reason: unknown) => settled.push(`during ${String(reason)}`));
    const before = new AbortController();
    before.abort("gone");
    void delay(1_000, before.signal).catch((reason: unknown) => settled.push(`before ${String(reason)}`));
    await vi.advanceTimersByTimeAsync(500);
    during.abort("stopped");
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual(["before gone", "during stopped"]);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(settled).toEqual(["before gone", "during stopped", "plain"]);
  });
});

describe("the restartable timer and the debounce", () => {
  it("keeps one pending callback: a new start replaces it and cancel drops it", () => {
    const timer = createTimer();
    const fired: string[] = [];
    timer.start(1_000, () => fired.push("first"));
    vi.advanceTimersByTime(900);
    timer.start(1_000, () => fired.push("second"));
    expect(timer.pending).toBe(true);
    vi.advanceTimersByTime(999);
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual(["second"]);
    expect(timer.pending).toBe(false);
    timer.start(10, () => fired.push("third"));
    timer.cancel();
    vi.advanceTimersByTime(100);
    expect(fired).toEqual(["second"]);
  });

  it("runs once with the latest arguments after a quiet spell, and not after cancel", () => {
    const run = vi.fn();
    const debounced = debounce(run, 300);
    debounced("a");
    vi.advanceTimersByTime(200);
    debounced("b");
    vi.advanceTimersByTime(299);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run.mock.calls).toEqual([["b"]]);
    debounced("c");
    debounced.cancel();
    vi.advanceTimersByTime(1_000);
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe("deadlines", () => {
  it("answers the work's value in time, else the fallback, and ends its timer either way", async () => {
    await expect(settleWithin(Promise.resolve("answer"), 1_000, () => "late")).resolves.toBe("answer");
    expect(vi.getTimerCount()).toBe(0);
    const slow = settleWithin(new Promise<string>(() => {}), 1_000, () => "late");
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(slow).resolves.toBe("late");
    await expect(settleWithin(Promise.reject(new Error("broken")), 1_000, () => "late")).rejects.toThrow("broken");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("tells a time-out from the caller's abort and carries the named reason", async () => {
    const outer = new AbortController();
    const byCaller = timedSignal(1_000, outer.signal);
    outer.abort("caller");
    expect([byCaller.signal.reason, byCaller.timedOut()]).toEqual(["caller", false]);
    byCaller.done();

    const late = timedSignal(1_000, undefined, () => new Error("too slow"));
    vi.advanceTimersByTime(1_000);
    expect(late.timedOut()).toBe(true);
    expect((late.signal.reason as Error).message).toBe("too slow");

    const plain = timedSignal(5);
    vi.advanceTimersByTime(5);
    expect((plain.signal.reason as DOMException).name).toBe("TimeoutError");
  });

  it("runs work under one time limit and lets go of the timer and the caller's signal when it settles", async () => {
    const outer = new AbortController();
    const remove = vi.spyOn(outer.signal, "removeEventListener");
    await expect(withTimeout(1_000, outer.signal, async (signal) => signal.aborted)).resolves.toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    expect(remove).toHaveBeenCalledWith("abort", expect.any(Function));

    const hung = withTimeout(1_000, undefined, (signal, timedOut) =>
      new Promise<never>((_, reject) => signal.addEventListener("abort", () => reject(new Error(timedOut() ? "timed out" : "aborted")))),
    );
    const outcome = expect(hung).rejects.toThrow("timed out");
    await vi.advanceTimersByTimeAsync(1_000);
    await outcome;
  });
});

describe("after the next paint", () => {
  it("waits two animation frames in a shown page and runs at once in a hidden one", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    try {
      const ran: string[] = [];
      afterNextPaint(() => ran.push("shown"));
      frames.shift()!(0);
      expect(ran).toEqual([]);
      frames.shift()!(16);
      expect(ran).toEqual(["shown"]);

      visibility.mockReturnValue("hidden");
      afterNextPaint(() => ran.push("hidden"));
      expect(ran).toEqual(["shown", "hidden"]);
      expect(frames).toEqual([]);
    } finally {
      visibility.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
