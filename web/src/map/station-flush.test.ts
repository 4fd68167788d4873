import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StationFlushScheduler, type FlushEnvironment, type MovingMap } from "./station-flush";
import type { StationFeatureLike } from "./station-source";

// A map that only moves when told, and frames that run as 16 ms timers.
function setUp(options: { visible?: () => boolean; paused?: () => boolean; patch?: () => boolean; backlog?: () => boolean } = {}) {
  const listeners = new Map<string, () => void>();
  let moving = false;
  const map: MovingMap = {
    on: (type, listener) => listeners.set(type, listener),
    off: (type) => listeners.delete(type),
    isMoving: () => moving,
  };
  const environment: FlushEnvironment = {
    requestFrame: (callback) => setTimeout(callback, 16) as unknown as number,
    cancelFrame: (handle) => clearTimeout(handle),
    setTimeout: (callback, ms) => setTimeout(callback, ms) as unknown as number,
    clearTimeout: (handle) => clearTimeout(handle as number),
    visible: options.visible ?? (() => true),
  };
  const patches: { at: number; ids: string[] }[] = [];
  const scheduler = new StationFlushScheduler({
    map,
    environment,
    paused: options.paused ?? (() => false),
    backlog: options.backlog,
    patch: (changes) => {
      if (options.patch && !options.patch()) return false;
      patches.push({ at: Date.now(), ids: [...changes.keys()] });
      return true;
    },
  });
  return {
    scheduler,
    patches,
    startMoving: () => {
      moving = true;
      listeners.get("movestart")!();
    },
    stopMoving: () => {
      moving = false;
      listeners.get("moveend")!();
    },
  };
}

const feature = (id: string): StationFeatureLike => ({ type: "Feature", geometry: { type: "Point", coordinates: [0, 0] }, properties: { id } });

describe("station flush", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it("sends all changes of a frame in one patch", () => {
    const { scheduler, patches } = setUp();
    scheduler.queue(feature("a"));
    scheduler.queue(feature("b"));
    scheduler.queue(feature("a"));
    vi.advanceTimersByTime(16);
    expect(patches).toEqual([{ at: 16, ids: ["a", "b"] }]);
    expect(scheduler.pendingCount).toBe(0);
  });

  it("flushes again each frame while sent changes wait to be completed, and not during a drag", () => {
    let waiting = 3;
    const { scheduler, patches, startMoving, stopMoving } = setUp({ backlog: () => waiting > 0 });
    const original = scheduler;
    scheduler.queue(feature("a"));
    vi.advanceTimersByTime(16);
    waiting -= 1;
    startMoving();
    vi.advanceTimersByTime(500);
    expect(patches.map((patch) => patch.at)).toEqual([16]);
    stopMoving();
    // Each completing flush takes one off the backlog.
    const counted = () => patches.length;
    for (let frame = 0; frame < 20 && waiting > 0; frame += 1) {
      const before = counted();
      vi.advanceTimersByTime(16);
      if (counted() > before) waiting -= 1;
    }
    expect(waiting).toBe(0);
    expect(patches.slice(1).every((patch) => patch.ids.length === 0 && patch.at >= 16 + 500 + 180)).toBe(true);
    const settled = counted();
    vi.advanceTimersByTime(200);
    expect(counted()).toBe(settled);
    original.dispose();
  });

  it("sends nothing of what was discarded, and later changes as usual", () => {
    const { scheduler, patches, startMoving, stopMoving } = setUp();
    startMoving();
    scheduler.queue(feature("held"));
    scheduler.discard();
    stopMoving();
    scheduler.queue(feature("later"));
    vi.advanceTimersByTime(1000);
    expect(patches.map((patch) => patch.ids)).toEqual([["later"]]);
  });

  it("holds changes during a drag and sends them in one patch 180 ms after it ends", () => {
    const { scheduler, patches, startMoving, stopMoving } = setUp();
    startMoving();
    scheduler.queue(feature("a"));
    vi.advanceTimersByTime(1000);
    scheduler.queue(feature("b"));
    vi.advanceTimersByTime(1000);
    expect(patches).toEqual([]);
    stopMoving();
    vi.advanceTimersByTime(170);
    expect(patches).toEqual([]);
    vi.advanceTimersByTime(30);
    expect(patches.length).toBe(1);
    expect(patches[0]!.ids).toEqual(["a", "b"]);
    expect(patches[0]!.at).toBeGreaterThanOrEqual(2180);
    expect(patches[0]!.at).toBeLessThanOrEqual(2200);
  });

  it("keeps the gate shut while a new move starts before the settle time", () => {
    const { scheduler, patches, startMoving, stopMoving } = setUp();
    startMoving();
    scheduler.queue(feature("a"));
    stopMoving();
    vi.advanceTimersByTime(100);
    startMoving();
    vi.advanceTimersByTime(500);
    expect(patches).toEqual([]);
    stopMoving();
    vi.advanceTimersByTime(200);
    expect(patches.length).toBe(1);
  });

  it("retries after 100 ms while hidden, paused or failing", () => {
    for (const blocked of ["visible", "paused", "patch"] as const) {
      let open = false;
      const { scheduler, patches } = setUp({
        visible: blocked === "visible" ? () => open : undefined,
        paused: blocked === "paused" ? () => !open : undefined,
        patch: blocked === "patch" ? () => open : undefined,
      });
      scheduler.queue(feature("a"));
      vi.advanceTimersByTime(500);
      expect(patches).toEqual([]);
      open = true;
      vi.advanceTimersByTime(116);
      expect(patches.length).toBe(1);
      scheduler.dispose();
    }
  });
});
