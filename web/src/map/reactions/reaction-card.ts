// What the station reaction card shows for the events on the map: the
// strongest event's level, and the places that react, strongest first.
import { translateText, type TextKey } from "@/i18n/text-tables";
import type { StationColorMode } from "../station-display";
import type { ReactionEvent } from "./reaction-bands";
import { REACTION_LEVEL_COLORS, type ReactionLevel } from "./reaction-levels";

const LEVEL_RANK: Readonly<Record<ReactionLevel, number>> = { weak: 0, detected: 1, strong: 2 };
const LEVEL_TEXT: Readonly<Record<ReactionLevel, TextKey>> = { weak: "reactions.weak", detected: "reactions.detected", strong: "reactions.strong" };

// The worker's samples carry the station's name and region beside the fields the bands read.
interface CardSample {
  id: string;
  label?: unknown;
  region?: unknown;
  intensity: number;
  reactionIntensity?: unknown;
  pgaGal?: number | null;
}

interface ReactionCardModel {
  level: ReactionLevel;
  title: string;
  colour: string;
  places: string[];
  // Shown instead of the places when no station has a name or region.
  summary: string | null;
}

const text = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

function valueOf(sample: CardSample, byIntensity: boolean): number | null {
  if (!byIntensity) return finite(sample.pgaGal);
  return finite(sample.reactionIntensity) ?? finite(sample.intensity);
}

const collator = new Intl.Collator("zh-CN");

export function reactionCardModel(events: readonly ReactionEvent[], colourMode: StationColorMode): ReactionCardModel | null {
  if (events.length === 0) return null;
  const level = events.reduce<ReactionLevel>((top, event) => (LEVEL_RANK[event.level] > LEVEL_RANK[top] ? event.level : top), events[0]!.level);
  // A station in two events counts once.
  const samples = new Map<string, CardSample>();
  for (const event of events) for (const sample of event.samples as readonly CardSample[]) if (!samples.has(sample.id)) samples.set(sample.id, sample);
  const anyRegion = [...samples.values()].some((sample) => text(sample.region) !== null);
  const byIntensity = colourMode !== "pga";
  const groups = new Map<string, { sum: number; count: number }>();
  for (const sample of samples.values()) {
    const name = anyRegion ? (text(sample.region) ?? text(sample.label)) : text(sample.label);
    if (name === null) continue;
    const group = groups.get(name) ?? { sum: 0, count: 0 };
    const value = valueOf(sample, byIntensity);
    if (value !== null) {
      group.sum += value;
      group.count += 1;
    }
    groups.set(name, group);
  }
  const mean = (group: { sum: number; count: number }) => (group.count > 0 ? group.sum / group.count : -Infinity);
  const places = [...groups]
    .sort(([a, ga], [b, gb]) => mean(gb) - mean(ga) || collator.compare(a, b))
    .map(([name]) => name);
  return {
    level,
    title: translateText(LEVEL_TEXT[level]),
    colour: REACTION_LEVEL_COLORS[level],
    places,
    summary: places.length > 0 ? null : translateText("reactions.summary", { events: events.length, stations: samples.size }),
  };
}
