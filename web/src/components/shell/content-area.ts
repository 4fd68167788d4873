// The content area's reading of its own scroll state: overflow on each axis
// and which edges it touches (1 px tolerance), for the edge fades.

export interface ScrollEdges {
  overflowX: boolean;
  overflowY: boolean;
  atTop: boolean;
  atRight: boolean;
  atBottom: boolean;
  atLeft: boolean;
}

export function scrollEdges(element: {
  scrollLeft: number;
  scrollTop: number;
  scrollWidth: number;
  scrollHeight: number;
  clientWidth: number;
  clientHeight: number;
}): ScrollEdges {
  const overflowX = element.scrollWidth > element.clientWidth + 1;
  const overflowY = element.scrollHeight > element.clientHeight + 1;
  return {
    overflowX,
    overflowY,
    atTop: element.scrollTop <= 1,
    atLeft: element.scrollLeft <= 1,
    atBottom: element.scrollTop + element.clientHeight >= element.scrollHeight - 1,
    atRight: element.scrollLeft + element.clientWidth >= element.scrollWidth - 1,
  };
}

export const SCROLLING_MARK_MS = 850;
export const SCROLLBAR_HIDE_MS = 1400;
export const PAGE_TRANSITION_MS = 200;
export const PAGE_TRANSITION_FROM = 0.65;
export const SHELL_EASING = "cubic-bezier(0.2, 0.7, 0.25, 1)";
