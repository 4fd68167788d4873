import { afterEach, describe, expect, it, vi } from "vitest";
import { createTickingClock } from "./ticking-clock";

afterEach(() => vi.useRealTimers());

describe("the ticking clock", () => {
  it.each([
    ["quarterSecond", 250],
    ["second", 1_000],
    ["minute", 60_000],
  ] as const)("ticks just after each whole %s of the given clock, and not after stop", async (step, stepMs) => {
    vi.useFakeTimers({ now: 1_700_000_000_300 });
    const clock = createTickingClock(step, () => Date.now());
    const values: number[] = [clock.now.value];
    const next = Math.ceil(1_700_000_000_300 / stepMs) * stepMs;
    await vi.advanceTimersByTimeAsync(next - Date.now() - 1);
    expect(clock.now.value).toBe(values[0]);
    await vi.advanceTimersByTimeAsync(10);
    expect(clock.now.value).toBeGreaterThanOrEqual(next);
    expect(clock.now.value).toBeLessThan(next + 10);
    await vi.advanceTimersByTimeAsync(stepMs);
    expect(Math.floor(clock.now.value / stepMs)).toBe(next / stepMs + 1);
    clock.stop();
    const stopped = clock.now.value;
    await vi.advanceTimersByTimeAsync(stepMs * 3);
    expect(clock.now.value).toBe(stopped);
  });
});
