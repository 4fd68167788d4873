// Station reaction levels: a reading's level by the three intensity
// thresholds of the reaction alert settings, and the level's colour.
import type { StationReactionAlerts } from "../../preferences/station-reaction-alerts";

export type ReactionLevel = "weak" | "detected" | "strong";

export const REACTION_LEVEL_COLORS: Readonly<Record<ReactionLevel, string>> = {
  weak: "#35df72",
  detected: "#ffd84a",
  strong: "#ff514d",
};

export type ReactionThresholds = readonly [number, number, number];

export function reactionThresholds(alerts: StationReactionAlerts): ReactionThresholds {
  return [alerts.bands.shindo0.threshold, alerts.bands.shindo1.threshold, alerts.bands.shindo2.threshold];
}

// Below the weak threshold still counts as weak.
export function reactionLevelOf(value: number, [, detected, strong]: ReactionThresholds): ReactionLevel {
  if (value >= strong) return "strong";
  if (value >= detected) return "detected";
  return "weak";
}
