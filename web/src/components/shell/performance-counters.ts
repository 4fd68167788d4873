// The title bar's frame-rate and memory read-outs.

type FpsClass = "good" | "fair" | "poor";

// "good" at 50 or more (and before the first value), "fair" at 30 or more.
export function fpsClass(fps: number | null): FpsClass {
  if (fps === null || fps >= 50) return "good";
  return fps >= 30 ? "fair" : "poor";
}

// Counts frames; every time 500 ms or more have passed since the window began,
// answers round(frames × 1000 / elapsed) and starts a new window.
export function createFpsWindow(start: number) {
  let windowStart = start;
  let frames = 0;
  return {
    frame(now: number): number | null {
      frames += 1;
      const elapsed = now - windowStart;
      if (elapsed < 500) return null;
      const fps = Math.round((frames * 1000) / elapsed);
      windowStart = now;
      frames = 0;
      return fps;
    },
  };
}

// Bytes in MB: one decimal below 100, else whole.
export function formatMegabytes(bytes: number): string {
  const megabytes = bytes / 1024 / 1024;
  return megabytes < 100 ? megabytes.toFixed(1) : String(Math.round(megabytes));
}
