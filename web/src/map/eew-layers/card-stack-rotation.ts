// Which card of the map's EEW stack is in front: the stack rotates through
// its main cards every 3 s; a new card, or one that turns into an alert (or
// an alert with a new revision), jumps to the front and restarts the timer.
import type { EewCardModel, EewCardSection, EewCardVariant } from "@/eew/warning-types";

export const ROTATION_MS = 3000;

export type CardStackStyle = "diagonal" | "vertical" | "horizontal";

export interface StackCard {
  key: string;
  warning: EewCardModel;
  section: EewCardSection;
  variant?: EewCardVariant;
  // Cards of the automatic engine whose quality is not yet enough to lead.
  automaticQuality?: boolean;
}

export function stackOffset(style: CardStackStyle, position: number): { x: number; y: number } {
  if (style === "vertical") return { x: 0, y: 24 * position };
  if (style === "horizontal") return { x: 24 * position, y: 0 };
  return { x: 24 * position, y: 8 * position };
}

function variantOf(card: StackCard): EewCardVariant | undefined {
  return card.variant ?? card.warning.cardVariant;
}

function isAlertCard(card: StackCard): boolean {
  const variant = variantOf(card);
  return variant === "alert" || variant === "plum-alert" || card.warning.messageMarker === "警";
}

function isMainCard(card: StackCard): boolean {
  const variant = variantOf(card);
  if (variant === "sensor" || variant === "provisional" || card.automaticQuality) return false;
  const marker = card.warning.messageMarker as string;
  return marker !== "感测" && marker !== "估算";
}

export class CardRotation {
  selected: string | null = null;
  private lastSwitchAt = 0;
  private seen = new Map<string, { alert: boolean; revision: number | null }>();

  // Takes the new card list; answers whether the front card changed.
  update(cards: readonly StackCard[], nowMs: number): boolean {
    const before = this.selected;
    let jump: string | null = null;
    for (const card of cards) {
      const previous = this.seen.get(card.key);
      const alert = isAlertCard(card);
      const revision = card.warning.revision;
      if (!previous || (alert && !previous.alert) || (alert && previous.revision !== revision)) jump = card.key;
      this.seen.set(card.key, { alert, revision });
    }
    const keys = new Set(cards.map((card) => card.key));
    for (const key of [...this.seen.keys()]) if (!keys.has(key)) this.seen.delete(key);
    if (jump !== null && this.seen.size > 0) {
      this.selected = jump;
      this.lastSwitchAt = nowMs;
    } else if (this.selected === null || !keys.has(this.selected)) {
      this.selected = cards[0]?.key ?? null;
      this.lastSwitchAt = nowMs;
    }
    return before !== this.selected;
  }

  // Advances to the next main card once 3 s have passed.
  tick(cards: readonly StackCard[], nowMs: number): boolean {
    if (cards.length < 2 || nowMs - this.lastSwitchAt < ROTATION_MS) return false;
    const main = cards.filter(isMainCard);
    const pool = main.length > 0 ? main : cards;
    const index = pool.findIndex((card) => card.key === this.selected);
    const next = pool[(index + 1) % pool.length]!.key;
    this.lastSwitchAt = nowMs;
    if (next === this.selected) return false;
    this.selected = next;
    return true;
  }

  select(key: string, nowMs: number): void {
    this.selected = key;
    this.lastSwitchAt = nowMs;
  }
}
