import { describe, expect, it } from "vitest";
import { createCameraFollow, FOLLOW_DELAY_MS } from "./ocean-camera";

function harness() {
  let now = 0;
  const timers: Array<{ at: number; run: () => void; live: boolean }> = [];
  const fits: number[] = [];
  const follow = createCameraFollow({
    fit: () => fits.push(now),
    now: () => now,
    setTimer: (run, ms) => {
      const timer = { at: now + ms, run, live: true };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => ((handle as { live: boolean }).live = false),
  });
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const next = timers.filter((timer) => timer.live && timer.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      now = next.at;
      next.live = false;
      next.run();
    }
    now = end;
  };
  return { follow, fits, advance, at: () => now };
}

describe("ocean camera follow", () => {
  it("fits at once without a recent gesture", () => {
    const h = harness();
    h.advance(100_000);
    h.follow.request();
    expect(h.fits).toEqual([100_000]);
  });

  it("delays a fit asked for during a pan until 15 s after the pan ends", () => {
    const h = harness();
    h.advance(100_000);
    h.follow.gestureStart();
    h.follow.request();
    h.advance(4_000);
    expect(h.fits).toEqual([]);
    h.follow.gestureEnd();
    h.advance(FOLLOW_DELAY_MS - 1);
    expect(h.fits).toEqual([]);
    h.advance(1);
    expect(h.fits).toEqual([104_000 + FOLLOW_DELAY_MS]);
  });

  it("restarts the wait when the user selects something", () => {
    const h = harness();
    h.advance(100_000);
    h.follow.gestureStart();
    h.follow.gestureEnd();
    h.follow.request();
    h.advance(10_000);
    h.follow.interacted();
    h.advance(14_999);
    expect(h.fits).toEqual([]);
    h.advance(1);
    expect(h.fits).toEqual([125_000]);
  });
});
