import { describe, expect, it } from "vitest";
import { guideLayout, needsScroll, type Box } from "./guide-layout";

const viewport = { width: 960, height: 600 };
const layout = (target: Box | null, placement: "right" | "inside" = "right", cardHeight: number | null = null, details = false) =>
  guideLayout({ target, placement, details, viewport, cardHeight });

describe("the tour's layout", () => {
  it.each([
    ["missing", null],
    ["narrower than 2 px", { left: 100, top: 100, width: 1, height: 200 }],
  ])("centres the card over the whole window for a %s target", (_name, target) => {
    expect(layout(target)).toEqual({
      highlight: { left: 12, top: 12, width: 936, height: 576 },
      card: { left: 295, top: 177, width: 370 },
      centred: true,
    });
  });

  it("puts the card right of a sidebar, its top 22% down, unmeasured as 246 px", () => {
    const sidebar = { left: 0, top: 0, width: 220, height: 600 };
    expect(layout(sidebar)).toEqual({
      highlight: { left: 6, top: 6, width: 221, height: 588 },
      card: { left: 240, top: 132, width: 370 },
      centred: false,
    });
  });

  it("puts the card left of a target at the right edge, kept 20 px inside", () => {
    const target = { left: 800, top: 500, width: 120, height: 60 };
    const result = layout(target, "right", 180);
    expect(result.card).toEqual({ left: 410, top: 400, width: 370 });
  });

  it.each([
    ["below a wide bar near the top", { left: 240, top: 100, width: 700, height: 40 }, { left: 240, top: 160, width: 370 }],
    ["above a wide bar near the bottom", { left: 240, top: 480, width: 700, height: 40 }, { left: 240, top: 280, width: 370 }],
    ["beside a wide block that fits neither below nor above", { left: 240, top: 200, width: 700, height: 300 }, { left: 20, top: 266, width: 370 }],
  ])("puts the card %s", (_name, target, card) => {
    expect(layout(target, "right", 180).card).toEqual(card);
  });

  it("places inside a large target, capped at 96 and 116 px", () => {
    const target = { left: 240, top: 80, width: 1000, height: 1000 };
    expect(layout(target, "inside", 200).card).toEqual({ left: 336, top: 196, width: 370 });
    expect(layout(target, "inside").highlight).toEqual({ left: 228, top: 68, width: 726, height: 526 });
  });

  it("widens the card for details and never past the window less 40 px", () => {
    expect(layout(null, "right", null, true).card.width).toBe(420);
    expect(guideLayout({ target: null, placement: "right", details: true, viewport: { width: 400, height: 600 }, cardHeight: null }).card.width).toBe(360);
  });

  it.each([
    [{ left: 0, top: 71, width: 10, height: 10 }, true],
    [{ left: 0, top: 72, width: 10, height: 10 }, false],
    [{ left: 0, top: 500, width: 10, height: 82 }, false],
    [{ left: 0, top: 500, width: 10, height: 83 }, true],
  ])("scrolls %o first: %s", (target, expected) => {
    expect(needsScroll(target, 600)).toBe(expected);
  });
});
