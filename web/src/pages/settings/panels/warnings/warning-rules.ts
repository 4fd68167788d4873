// The warnings section's pure rules: the threshold choices of an intensity
// scale, which member of the earthquake preferences a scale edits, and the
// notification sources in their fixed order.
import type { TextKey } from "@/i18n/text-tables";
import { EEW_NOTIFICATION_SOURCES } from "@/preferences/ui-preferences-record";
import {
  JMA_ARRIVAL_THRESHOLDS,
  LEVEL_ARRIVAL_THRESHOLDS,
  type ArrivalThreshold,
  type ArrivalThresholds,
} from "@/seismic/estimate/arrival-thresholds";

type IntensityScale = "jma" | "csis" | "mmi";
export type EewNotificationSource = (typeof EEW_NOTIFICATION_SOURCES)[number];

export function thresholdMember(scale: IntensityScale): keyof ArrivalThresholds {
  if (scale === "csis") return "arrivalThresholdCsis";
  if (scale === "mmi") return "arrivalThresholdMmi";
  return "arrivalThresholdJma";
}

interface ThresholdChoice {
  value: ArrivalThreshold;
  key: TextKey;
}

export function thresholdChoices(scale: IntensityScale): ThresholdChoice[] {
  const values: readonly ArrivalThreshold[] = scale === "jma" ? JMA_ARRIVAL_THRESHOLDS : LEVEL_ARRIVAL_THRESHOLDS;
  return values.map((value) => ({
    value,
    key: value === "none" ? "warningSettings.thresholdNone" : scale === "jma" ? "warningSettings.thresholdJma" : "warningSettings.thresholdLevel",
  }));
}

// The sources with one toggled, in the canonical order.
export function toggledSources(current: readonly string[], source: EewNotificationSource, on: boolean): EewNotificationSource[] {
  return EEW_NOTIFICATION_SOURCES.filter((candidate) => (candidate === source ? on : current.includes(candidate)));
}
