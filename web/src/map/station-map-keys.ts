// Each station map's own set of layer preferences: the observation map reads
// its "observationMap…" copies, the earthquake map of the disaster pages the
// general keys they are copied from.
import { OBSERVATION_MAP_COPIES } from "@/preferences/ui-preferences";
import type { UiPreferences } from "@/preferences/ui-preferences-record";

export type StationMapKeys = "observation" | "earthquake";
export type StationMapKey = keyof typeof OBSERVATION_MAP_COPIES;

// The value of a per-map preference as the given map reads it.
export function stationMapPreference<Key extends StationMapKey>(
  preferences: Pick<UiPreferences, Key | (typeof OBSERVATION_MAP_COPIES)[Key]>,
  keys: StationMapKeys,
  key: Key,
): UiPreferences[Key] {
  const name = keys === "observation" ? OBSERVATION_MAP_COPIES[key] : key;
  return (preferences as Record<string, unknown>)[name] as UiPreferences[Key];
}
