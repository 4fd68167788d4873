// The fixed choices of the personalisation panel: each list is the preference's
// values in the order they are offered, with the text key of each; and the
// season in which the Christmas sleigh flies over the map.

import type { TextKey } from "@/i18n/text-tables";
import type { UiPreferences } from "@/preferences/ui-preferences-record";

export interface Choice<Value> {
  value: Value;
  key: TextKey;
}

export const LOGO_STYLES: readonly Choice<UiPreferences["logoStyle"]>[] = [
  { value: "color", key: "personalization.logoColor" },
  { value: "line", key: "personalization.logoLine" },
];

export const ARRIVAL_STYLES: readonly Choice<UiPreferences["eewSurfaceArrivalStyle"]>[] = [
  { value: "standard", key: "personalization.arrivalStyle.standard" },
  { value: "srev", key: "personalization.arrivalStyle.srev" },
];

export const CARD_STACK_STYLES: readonly Choice<UiPreferences["eewCardStackStyle"]>[] = [
  { value: "diagonal", key: "personalization.cardStack.diagonal" },
  { value: "vertical", key: "personalization.cardStack.vertical" },
  { value: "horizontal", key: "personalization.cardStack.horizontal" },
];

export const HYP_STYLES: readonly Choice<UiPreferences["hypEewStyle"]>[] = [
  { value: "srev", key: "personalization.hypStyle.srev" },
  { value: "standard", key: "personalization.hypStyle.standard" },
  { value: "subdued", key: "personalization.hypStyle.subdued" },
];

export const hypStyleHintKey = (style: UiPreferences["hypEewStyle"]): TextKey => `personalization.hypStyleHint.${style}`;

// A value from outside the list (a stale record, a hand-edited page) is not stored.
export function isChoice<Value>(choices: readonly Choice<Value>[], value: unknown): value is Value {
  return choices.some((choice) => choice.value === value);
}

// The sleigh flies from 23 December 08:00 UTC until 26 December 00:00 UTC: the
// season of this year, or of next year once this year's is over.
export function santaSeason(now: Date): { start: Date; end: Date } {
  const year = now.getUTCFullYear();
  const endOf = (y: number) => new Date(Date.UTC(y, 11, 26, 0, 0, 0));
  const seasonYear = now.getTime() >= endOf(year).getTime() ? year + 1 : year;
  return { start: new Date(Date.UTC(seasonYear, 11, 23, 8, 0, 0)), end: endOf(seasonYear) };
}

export const SANTA_SEASON_FORMAT: Readonly<Intl.DateTimeFormatOptions> = {
  month: "long",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
};
