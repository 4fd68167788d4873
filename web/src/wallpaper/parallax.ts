// The wallpaper's parallax: where the picture wants to be for a mouse
// position, and one animation frame's move towards it.

export interface Offset {
  x: number;
  y: number;
}

export const PARALLAX_SCALE = 1.04;
const MAX_SHIFT_PX = 24;
const SHIFT_SHARE = 0.035;
const SMOOTHING_MS = 85;
const MAX_FRAME_MS = 64;
const FIRST_FRAME_MS = 16;
const SETTLED_PX = 0.05;

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

// The target offset for a pointer at (rx, ry), relative to the layer.
export function parallaxTarget(rx: number, ry: number, width: number, height: number): Offset {
  return {
    x: (0.5 - clamp01(rx)) * Math.min(MAX_SHIFT_PX, width * SHIFT_SHARE),
    y: (0.5 - clamp01(ry)) * Math.min(MAX_SHIFT_PX, height * SHIFT_SHARE),
  };
}

// One frame: `dtMs` since the previous frame (null for the first). Answers the
// new offset and whether it has settled on the target.
export function parallaxStep(offset: Offset, target: Offset, dtMs: number | null): { offset: Offset; settled: boolean } {
  const dt = dtMs === null ? FIRST_FRAME_MS : Math.min(MAX_FRAME_MS, Math.max(0, dtMs));
  const factor = 1 - Math.exp(-dt / SMOOTHING_MS);
  const next = { x: offset.x + (target.x - offset.x) * factor, y: offset.y + (target.y - offset.y) * factor };
  if (Math.hypot(target.x - next.x, target.y - next.y) <= SETTLED_PX) return { offset: { ...target }, settled: true };
  return { offset: next, settled: false };
}
