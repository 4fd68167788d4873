import { describe, expect, it } from "vitest";
import type { EewCardModel, EewCardSection } from "@/eew/warning-types";
import { CardRotation, stackOffset, type StackCard } from "./card-stack-rotation";

const section: EewCardSection = { status: "ready", attribution: null, sourceName: "Wolfx", isDemo: false, errorMessage: null };

function card(key: string, overrides: Partial<EewCardModel> = {}, extra: Partial<StackCard> = {}): StackCard {
  return {
    key,
    section,
    warning: {
      eventId: key, epicenter: "宫城县冲", originTime: null, originTimeIso: null, magnitude: 6, depthKm: 40,
      estimatedIntensity: "4", revision: 1, isFinal: false, messageMarker: "预", cardVariant: "forecast", ...overrides,
    },
    ...extra,
  };
}

describe("card stack rotation", () => {
  it("offsets cards by style", () => {
    expect([stackOffset("diagonal", 2), stackOffset("vertical", 1), stackOffset("horizontal", 1)]).toEqual([{ x: 48, y: 16 }, { x: 0, y: 24 }, { x: 24, y: 0 }]);
  });

  it("rotates through main cards every 3 s, and a new card or a new alert jumps to the front", () => {
    const rotation = new CardRotation();
    const cards = [card("a"), card("b"), card("sensor", { messageMarker: "感测" }, { variant: "sensor" }), card("c")];
    rotation.update(cards, 0);
    expect(rotation.selected).toBe("c"); // the last new card came in last
    rotation.select("a", 0);
    expect(rotation.tick(cards, 2999)).toBe(false);
    rotation.tick(cards, 3000);
    expect(rotation.selected).toBe("b");
    rotation.tick(cards, 6000);
    expect(rotation.selected).toBe("c"); // the sensor card is skipped
    const alerted = cards.map((c) => (c.key === "a" ? card("a", { messageMarker: "警", cardVariant: "alert" }) : c));
    rotation.update(alerted, 7000);
    expect(rotation.selected).toBe("a");
    expect(rotation.tick(alerted, 9999)).toBe(false);
    const revised = alerted.map((c) => (c.key === "a" ? card("a", { messageMarker: "警", cardVariant: "alert", revision: 2 }) : c));
    rotation.tick(revised, 10_000);
    rotation.update(revised, 10_001);
    expect(rotation.selected).toBe("a");
  });
});
