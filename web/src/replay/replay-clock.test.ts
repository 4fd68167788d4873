import { describe, expect, it } from "vitest";
import { REPLAY_SPEEDS, ReplayClock } from "./replay-clock";

// A monotonic clock the test moves by hand.
function manual() {
  let at = 1_000;
  return { now: () => at, advance: (ms: number) => (at += ms) };
}

describe("the replay clock", () => {
  it("advances at its speed while playing and stops at the end", () => {
    const time = manual();
    const clock = new ReplayClock(0, 10_000, { paused: false }, time.now);
    time.advance(2_000);
    expect(clock.now()).toBe(2_000);
    expect(clock.setSpeed(4)).toBe(true);
    time.advance(1_000);
    expect(clock.now()).toBe(6_000);
    time.advance(5_000);
    expect([clock.now(), clock.atEnd]).toEqual([10_000, true]);
  });

  it.each([3, 0, -1, 16, Number.NaN, "2", null])("ignores the speed %s", (speed) => {
    const time = manual();
    const clock = new ReplayClock(0, 10_000, { paused: false, speed: 2 }, time.now);
    time.advance(500);
    expect(clock.setSpeed(speed)).toBe(false);
    time.advance(500);
    expect([clock.speed, clock.now()]).toEqual([2, 2_000]);
  });

  it("offers the five speeds", () => {
    expect(REPLAY_SPEEDS.map((speed) => `${speed}×`)).toEqual(["0.5×", "1×", "2×", "4×", "8×"]);
  });

  it("holds the position while paused and resumes from it", () => {
    const time = manual();
    const clock = new ReplayClock(0, 10_000, { paused: false }, time.now);
    time.advance(3_000);
    clock.setPaused(true);
    time.advance(5_000);
    expect(clock.now()).toBe(3_000);
    clock.setPaused(false);
    time.advance(1_000);
    expect(clock.now()).toBe(4_000);
  });

  it("clamps seeks to its range and restarts when resumed at the end", () => {
    const time = manual();
    const clock = new ReplayClock(5_000, 10_000, { paused: true }, time.now);
    clock.seek(99_000);
    expect(clock.now()).toBe(10_000);
    clock.seek(-1);
    expect(clock.now()).toBe(5_000);
    clock.seek(10_000);
    clock.setPaused(false);
    expect(clock.now()).toBe(5_000);
    time.advance(1_000);
    expect(clock.now()).toBe(6_000);
  });
});
