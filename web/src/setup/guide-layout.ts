// Where the tour draws its highlight and card for a target's box.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type GuidePlacement = "right" | "inside";

interface GuideLayoutInput {
  target: Box | null;
  placement: GuidePlacement;
  details: boolean;
  viewport: { width: number; height: number };
  // The card's measured height, null before it has one.
  cardHeight: number | null;
}

export interface GuideLayout {
  highlight: Box;
  card: { left: number; top: number; width: number };
  centred: boolean;
}

const CARD_WIDTH = 370;
const CARD_WIDTH_DETAILS = 420;
const CARD_HEIGHT_UNMEASURED = 246;
const CARD_GAP = 20;
const WINDOW_MARGIN = 20;
const HIGHLIGHT_MARGIN = 6;
const MISSING_INSET = 12;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export function guideLayout({ target, placement, details, viewport, cardHeight }: GuideLayoutInput): GuideLayout {
  const { width: W, height: H } = viewport;
  const width = Math.max(0, Math.min(details ? CARD_WIDTH_DETAILS : CARD_WIDTH, W - 40));
  const height = cardHeight ?? CARD_HEIGHT_UNMEASURED;
  if (!target || target.width < 2) {
    return {
      highlight: { left: MISSING_INSET, top: MISSING_INSET, width: Math.max(0, W - 2 * MISSING_INSET), height: Math.max(0, H - 2 * MISSING_INSET) },
      card: { left: Math.max(0, (W - width) / 2), top: Math.max(0, (H - height) / 2), width },
      centred: true,
    };
  }
  const grow = placement === "inside" ? 12 : 7;
  const left = Math.max(HIGHLIGHT_MARGIN, target.left - grow);
  const top = Math.max(HIGHLIGHT_MARGIN, target.top - grow);
  const right = Math.min(W - HIGHLIGHT_MARGIN, target.left + target.width + grow);
  const bottom = Math.min(H - HIGHLIGHT_MARGIN, target.top + target.height + grow);
  const highlight = { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };

  let cardLeft: number;
  let cardTop: number;
  if (placement === "inside") {
    cardLeft = target.left + Math.min(target.width * 0.12, 96);
    cardTop = target.top + Math.min(target.height * 0.16, 116);
  } else {
    const targetRight = target.left + target.width;
    const roomRight = W - targetRight - CARD_GAP - WINDOW_MARGIN;
    const roomLeft = target.left - CARD_GAP - WINDOW_MARGIN;
    cardLeft = roomRight >= width || roomRight > roomLeft ? targetRight + CARD_GAP : target.left - CARD_GAP - width;
    cardTop = target.top + Math.min(target.height * 0.22, 168);
    // A target too wide for the card on either side: below it, else above it,
    // when the card fits there, so that the card does not cover the target.
    if (roomRight < width && roomLeft < width) {
      const below = target.top + target.height + CARD_GAP;
      const above = target.top - CARD_GAP - height;
      if (below + height <= H - WINDOW_MARGIN) {
        cardLeft = target.left;
        cardTop = below;
      } else if (above >= WINDOW_MARGIN) {
        cardLeft = target.left;
        cardTop = above;
      }
    }
  }
  return {
    highlight,
    card: {
      left: clamp(cardLeft, WINDOW_MARGIN, W - WINDOW_MARGIN - width),
      top: clamp(cardTop, WINDOW_MARGIN, H - WINDOW_MARGIN - height),
      width,
    },
    centred: false,
  };
}

// A target too near the top or bottom is scrolled to the centre first.
export function needsScroll(target: Box, viewportHeight: number): boolean {
  return target.top < 72 || target.top + target.height > viewportHeight - 18;
}
