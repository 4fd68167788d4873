// Where a FadeOverflowText tooltip goes: at most min(420, viewport − 24) px
// wide, kept 12 px inside the window, below the element unless fewer than
// 88 px of room remain there, then above it.

export const TOOLTIP_HOVER_DELAY_MS = 500;

export interface TooltipPlacement {
  left: number;
  maxWidth: number;
  // Exactly one of top (below the element) and bottom (distance of the
  // tooltip's bottom edge from the viewport's bottom, above the element).
  top: number | null;
  bottom: number | null;
}

export function placeTooltip(
  element: { left: number; top: number; bottom: number },
  viewport: { width: number; height: number },
): TooltipPlacement {
  const maxWidth = Math.min(420, viewport.width - 24);
  const left = Math.min(Math.max(12, element.left), Math.max(12, viewport.width - maxWidth - 12));
  if (element.bottom + 88 > viewport.height) {
    return { left, maxWidth, top: null, bottom: viewport.height - (element.top - 8) };
  }
  return { left, maxWidth, top: element.bottom + 8, bottom: null };
}

// Overflowing: the text is more than 1 px wider than what shows.
export function isOverflowing(element: { scrollWidth: number; clientWidth: number }): boolean {
  return element.scrollWidth - element.clientWidth > 1;
}
