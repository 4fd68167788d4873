// Scrolling while a tile is dragged near an edge: the pointer within `edge`
// pixels of a scrolling box's start or end side scrolls that box by `step`
// pixels a frame, as far as it can still go that way.

interface EdgeZone {
  edge: number;
  step: number;
}

// Near the top or bottom of any scrolling box around the editor.
export const VERTICAL_EDGE: EdgeZone = { edge: 44, step: 12 };
// Near the left or right of the editor's own scroll area.
export const HORIZONTAL_EDGE: EdgeZone = { edge: 32, step: 10 };

// The scroll change along one axis: negative towards the start, 0 where the
// pointer is away from both edges or the box cannot move further that way.
export function edgeScrollDelta(
  pointer: number,
  box: { start: number; end: number },
  scroll: { position: number; max: number },
  zone: EdgeZone,
): number {
  if (pointer < box.start + zone.edge) return scroll.position > 0 ? -Math.min(zone.step, scroll.position) : 0;
  if (pointer > box.end - zone.edge) return scroll.position < scroll.max ? Math.min(zone.step, scroll.max - scroll.position) : 0;
  return 0;
}

function scrollsVertically(element: HTMLElement): boolean {
  const overflow = getComputedStyle(element).overflowY;
  return (overflow === "auto" || overflow === "scroll") && element.scrollHeight > element.clientHeight;
}

// One frame of edge scrolling for a pointer at (x, y): the editor's own area
// sideways, then the nearest box around `from` that can still scroll up or
// down. Answers whether anything moved.
export function scrollNearEdges(from: HTMLElement, ownArea: HTMLElement | null, x: number, y: number): boolean {
  let moved = false;
  if (ownArea) {
    const rect = ownArea.getBoundingClientRect();
    const dx = edgeScrollDelta(x, { start: rect.left, end: rect.right }, { position: ownArea.scrollLeft, max: ownArea.scrollWidth - ownArea.clientWidth }, HORIZONTAL_EDGE);
    if (dx !== 0) {
      ownArea.scrollLeft += dx;
      moved = true;
    }
  }
  for (let element: HTMLElement | null = from; element; element = element.parentElement) {
    if (!scrollsVertically(element)) continue;
    const rect = element.getBoundingClientRect();
    const dy = edgeScrollDelta(y, { start: rect.top, end: rect.bottom }, { position: element.scrollTop, max: element.scrollHeight - element.clientHeight }, VERTICAL_EDGE);
    if (dy !== 0) {
      element.scrollTop += dy;
      return true;
    }
  }
  return moved;
}
