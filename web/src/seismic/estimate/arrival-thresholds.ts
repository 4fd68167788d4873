// The user's arrival-card thresholds (earthquake preferences) and the rule for
// when an estimated intensity meets one.
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export const JMA_ARRIVAL_THRESHOLDS = ["none", "1", "2", "3", "4", "5-", "5+", "6-"] as const;
export const LEVEL_ARRIVAL_THRESHOLDS = ["none", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"] as const;

export type JmaArrivalThreshold = (typeof JMA_ARRIVAL_THRESHOLDS)[number];
export type LevelArrivalThreshold = (typeof LEVEL_ARRIVAL_THRESHOLDS)[number];
export type ArrivalThreshold = JmaArrivalThreshold | LevelArrivalThreshold;

export interface ArrivalThresholds {
  arrivalThresholdJma: JmaArrivalThreshold;
  arrivalThresholdCsis: LevelArrivalThreshold;
  arrivalThresholdMmi: LevelArrivalThreshold;
}

export const DEFAULT_ARRIVAL_THRESHOLDS: ArrivalThresholds = {
  arrivalThresholdJma: "none",
  arrivalThresholdCsis: "none",
  arrivalThresholdMmi: "none",
};

const JMA_CLASS_ORDER = ["0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7"];

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | "none" {
  return allowed.includes(value as T) ? (value as T) : "none";
}

// Unknown or missing values read as "none".
export function readArrivalThresholds(record: unknown): ArrivalThresholds {
  const stored = typeof record === "object" && record !== null ? (record as Record<string, unknown>) : {};
  return {
    arrivalThresholdJma: oneOf(stored.arrivalThresholdJma, JMA_ARRIVAL_THRESHOLDS),
    arrivalThresholdCsis: oneOf(stored.arrivalThresholdCsis, LEVEL_ARRIVAL_THRESHOLDS),
    arrivalThresholdMmi: oneOf(stored.arrivalThresholdMmi, LEVEL_ARRIVAL_THRESHOLDS),
  };
}

// The thresholds from the stored earthquake preferences; defaults when the
// record is missing, does not parse, or storage cannot be read.
export function loadArrivalThresholds(storage: Pick<Storage, "getItem"> | null = globalThis.localStorage ?? null): ArrivalThresholds {
  try {
    const text = storage?.getItem(LOCAL_STORAGE.earthquakePreferences);
    return text ? readArrivalThresholds(JSON.parse(text)) : { ...DEFAULT_ARRIVAL_THRESHOLDS };
  } catch {
    return { ...DEFAULT_ARRIVAL_THRESHOLDS };
  }
}

export function arrivalThresholdFor(thresholds: ArrivalThresholds, scale: string): ArrivalThreshold {
  if (scale === "csis") return thresholds.arrivalThresholdCsis;
  if (scale === "mmi") return thresholds.arrivalThresholdMmi;
  return thresholds.arrivalThresholdJma;
}

// What the rule needs of an intensity record.
interface ThresholdIntensity {
  scale: string;
  value: string;
  numericLevel: number;
}

export function meetsArrivalThreshold(intensity: ThresholdIntensity | null | undefined, threshold: string): boolean {
  if (threshold === "none") return true;
  if (!intensity) return false;
  const thresholdClass = JMA_CLASS_ORDER.indexOf(threshold);
  const intensityClass = JMA_CLASS_ORDER.indexOf(intensity.value);
  if (intensity.scale === "jma" && thresholdClass >= 0 && intensityClass >= 0) return intensityClass >= thresholdClass;
  const thresholdLevel = Number(threshold);
  return Number.isFinite(thresholdLevel) && intensity.numericLevel >= thresholdLevel;
}
