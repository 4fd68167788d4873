// The rules of dragging a row of the source priority list, kept apart from
// the component so they can be checked without a pointer.

const DRAG_THRESHOLD_PX = 4;
const AUTO_SCROLL_EDGE_PX = 36;
const AUTO_SCROLL_STEP_PX = 10;

export function dragHasMoved(startY: number, y: number): boolean {
  return Math.abs(y - startY) >= DRAG_THRESHOLD_PX;
}

// The index of the row whose vertical centre is nearest to `y`.
export function nearestRowIndex(centres: readonly number[], y: number): number {
  let best = 0;
  for (let i = 1; i < centres.length; i += 1) {
    if (Math.abs(centres[i]! - y) < Math.abs(centres[best]! - y)) best = i;
  }
  return best;
}

// Pixels to scroll this frame: up near the top edge, down near the bottom.
export function autoScrollStep(y: number, top: number, bottom: number): number {
  if (y < top + AUTO_SCROLL_EDGE_PX) return -AUTO_SCROLL_STEP_PX;
  if (y > bottom - AUTO_SCROLL_EDGE_PX) return AUTO_SCROLL_STEP_PX;
  return 0;
}

export function movedOrder<T>(order: readonly T[], from: number, to: number): T[] {
  const next = [...order];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length || from === to) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item!);
  return next;
}
