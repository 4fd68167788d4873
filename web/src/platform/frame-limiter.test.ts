import { describe, expect, it } from "vitest";
import { createFrameLimiter, LOW_PERFORMANCE_FRAME_MS, type FrameSource } from "./frame-limiter";

// A display that refreshes at `hz`: each requested frame comes at the next refresh.
function fakeDisplay(hz: number) {
  let handle = 0;
  let waiting: { handle: number; callback: (time: number) => void } | null = null;
  let refreshes = 0;
  const source: FrameSource = {
    request(callback) {
      waiting = { handle: ++handle, callback };
      return handle;
    },
    cancel(cancelled) {
      if (waiting?.handle === cancelled) waiting = null;
    },
  };
  return {
    source,
    get waiting() {
      return waiting !== null;
    },
    runFor(ms: number) {
      const period = 1000 / hz;
      while ((refreshes + 1) * period <= ms) {
        refreshes += 1;
        const frame = waiting;
        waiting = null;
        frame?.callback(refreshes * period);
      }
    },
  };
}

describe("frame limiter", () => {
  it("a loop asking for every frame on a 144 Hz display runs at most 60 times a second while limited", () => {
    const display = fakeDisplay(144);
    let limited = true;
    const limiter = createFrameLimiter(display.source, () => limited, () => {});
    const times: number[] = [];
    const loop = (time: number) => {
      times.push(time);
      limiter.request(loop);
    };
    limiter.request(loop);
    display.runFor(1000);
    expect(times.length).toBeLessThanOrEqual(60);
    expect(times.length).toBeGreaterThanOrEqual(55);
    // Over any stretch the allowed times stay one period apart on average.
    expect(times.at(-1)! - times[0]!).toBeGreaterThanOrEqual((times.length - 2) * LOW_PERFORMANCE_FRAME_MS);

    limited = false;
    times.length = 0;
    display.runFor(2000);
    expect(times.length).toBe(144);
  });

  it("a 60 Hz display with frames a hair early keeps every frame", () => {
    const display = fakeDisplay(60.003);
    const limiter = createFrameLimiter(display.source, () => true, () => {});
    let count = 0;
    const loop = () => {
      count += 1;
      limiter.request(loop);
    };
    limiter.request(loop);
    display.runFor(1000);
    expect(count).toBe(60);
  });

  it("a throwing callback is reported and the others run; cancelling the last request cancels the browser's", () => {
    const display = fakeDisplay(60);
    const reported: unknown[] = [];
    const limiter = createFrameLimiter(display.source, () => true, (error) => reported.push(error));
    const ran: string[] = [];
    limiter.request(() => {
      throw new Error("boom");
    });
    const dropped = limiter.request(() => ran.push("dropped"));
    limiter.request(() => ran.push("kept"));
    limiter.cancel(dropped);
    display.runFor(20);
    expect(ran).toEqual(["kept"]);
    expect(reported).toEqual([new Error("boom")]);

    const only = limiter.request(() => ran.push("late"));
    expect(display.waiting).toBe(true);
    limiter.cancel(only);
    expect(display.waiting).toBe(false);
    display.runFor(100);
    expect(ran).toEqual(["kept"]);
  });
});
