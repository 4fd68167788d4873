import { describe, expect, it } from "vitest";
import { createRainGlassPlayback, rainGlassCanvasSize, type RainGlassRenderer } from "./rain-glass";

// A hand-driven clock: frames run when the test says, timers when their time comes.
function harness(options: { renderer?: boolean } = {}) {
  const log: string[] = [];
  let frames = new Map<number, (now: number) => void>();
  let nextFrame = 1;
  const timers: { at: number; callback: () => void; id: number }[] = [];
  let now = 0;
  let created = 0;
  const playback = createRainGlassPlayback(
    (): RainGlassRenderer | null => {
      created += 1;
      if (options.renderer === false) return null;
      const id = created;
      log.push(`create ${id}`);
      return {
        draw: (seconds) => log.push(`draw ${id} ${seconds}`),
        resize: (width, height, dpr) => log.push(`resize ${id} ${width}x${height}@${dpr}`),
        release: () => log.push(`release ${id}`),
      };
    },
    {
      requestFrame: (callback) => {
        frames.set(nextFrame, callback);
        return nextFrame++;
      },
      cancelFrame: (handle) => frames.delete(handle),
      setTimer: (callback, ms) => {
        const timer = { at: now + ms, callback, id: timers.length + 1 };
        timers.push(timer);
        return timer.id;
      },
      clearTimer: (handle) => {
        const index = timers.findIndex((timer) => timer.id === handle);
        if (index >= 0) timers.splice(index, 1);
      },
    },
  );
  const frameAt = (at: number) => {
    now = at;
    const due = frames;
    frames = new Map();
    for (const callback of due.values()) callback(at);
  };
  const advanceTo = (at: number) => {
    now = at;
    for (const timer of [...timers].sort((a, b) => a.at - b.at)) {
      if (timer.at > at) continue;
      timers.splice(timers.indexOf(timer), 1);
      timer.callback();
    }
  };
  return { playback, log, frameAt, advanceTo, pendingFrames: () => frames.size, created: () => created };
}

describe("rain on the glass", () => {
  it.each([
    [400, 200, 1, 400, 200],
    [400, 200, 1.25, 500, 250],
    [400, 200, 2, 600, 300],
    [400, 200, 3, 600, 300],
    [400, 200, Number.NaN, 400, 200],
    [0, 0, 2, 1, 1],
  ])("a %d×%d card at a pixel ratio of %d draws into %d×%d", (width, height, dpr, bufferWidth, bufferHeight) => {
    expect(rainGlassCanvasSize(width, height, dpr)).toEqual({ width: bufferWidth, height: bufferHeight });
  });

  it.each([
    ["60 Hz", 1000 / 60, 30],
    ["120 Hz", 1000 / 120, 40],
    ["144 Hz", 1000 / 144, 36],
    ["40 Hz", 25, 40],
    ["41.7 Hz", 24, 32],
    ["30 Hz", 1000 / 30, 30],
  ])("draws at most 40 frames a second on a %s display", (_, interval, drawn) => {
    const { playback, log, frameAt } = harness();
    playback.setNear(true);
    for (let at = 0; at < 1000 - 1e-9; at += interval) frameAt(at);
    expect(log.filter((line) => line.startsWith("draw")).length).toBe(drawn);
  });

  it("draws only while near the viewport and visible, made with the card's size", () => {
    const { playback, log, frameAt, pendingFrames } = harness();
    playback.resize(320, 180, 2);
    playback.setNear(true);
    frameAt(0);
    expect(log).toEqual(["create 1", "resize 1 320x180@2", "draw 1 0"]);
    playback.setVisible(false);
    expect(pendingFrames()).toBe(0);
    frameAt(100);
    playback.setVisible(true);
    playback.setNear(false);
    frameAt(200);
    expect(log.filter((line) => line.startsWith("draw"))).toEqual(["draw 1 0"]);
  });

  it("releases the renderer 20 s after a pause, and makes a fresh one on the next run", () => {
    const { playback, log, frameAt, advanceTo } = harness();
    playback.setNear(true);
    frameAt(0);
    playback.setNear(false);
    advanceTo(19_999);
    expect(log).not.toContain("release 1");
    // Back within the 20 s: the same renderer runs on and the release is off.
    playback.setNear(true);
    playback.setNear(false);
    advanceTo(39_998);
    expect(log).not.toContain("release 1");
    advanceTo(39_999);
    expect(log).toContain("release 1");
    playback.setNear(true);
    frameAt(40_000);
    expect(log.slice(-2)).toEqual(["create 2", "draw 2 40"]);
  });

  it("releases at once when the card goes, and tries no second renderer where none can be made", () => {
    const one = harness();
    one.playback.setNear(true);
    one.playback.dispose();
    expect(one.log).toEqual(["create 1", "release 1"]);
    expect(one.pendingFrames()).toBe(0);

    const none = harness({ renderer: false });
    none.playback.setNear(true);
    none.playback.setNear(false);
    none.playback.setNear(true);
    expect(none.created()).toBe(1);
    expect(none.pendingFrames()).toBe(0);
  });
});
