// Where the select control's list goes: under the trigger, or above it when
// there is too little room below and more above; never closer than 10 px to
// the window's sides.

const OPTION_HEIGHT = 38;
const LIST_PADDING = 12;
const LIST_MAX_HEIGHT = 300;
const LIST_MIN_WIDTH = 160;
const WINDOW_MARGIN = 10;
const TRIGGER_GAP = 6;

export interface ListPlacement {
  left: number;
  top: number;
  width: number;
  height: number;
  above: boolean;
}

export function placeList(
  trigger: { left: number; top: number; bottom: number; width: number },
  optionCount: number,
  window: { width: number; height: number },
): ListPlacement {
  const width = Math.min(Math.max(trigger.width, LIST_MIN_WIDTH), window.width - 2 * WINDOW_MARGIN);
  const height = Math.min(LIST_MAX_HEIGHT, OPTION_HEIGHT * optionCount + LIST_PADDING);
  const left = Math.min(Math.max(trigger.left, WINDOW_MARGIN), window.width - WINDOW_MARGIN - width);
  const below = window.height - trigger.bottom;
  const above = trigger.top;
  const flip = below < height + WINDOW_MARGIN && above > height;
  const top = flip ? trigger.top - TRIGGER_GAP - height : trigger.bottom + TRIGGER_GAP;
  return { left: Math.max(WINDOW_MARGIN, left), top, width, height, above: flip };
}

// The next enabled index from `from` in direction `step`, cycling; `from` itself when none other is.
export function nextEnabled(disabled: readonly boolean[], from: number, step: 1 | -1): number {
  const count = disabled.length;
  if (count === 0) return -1;
  let index = from;
  for (let i = 0; i < count; i += 1) {
    index = (index + step + count) % count;
    if (!disabled[index]) return index;
    if (index === from) break;
  }
  return from;
}
