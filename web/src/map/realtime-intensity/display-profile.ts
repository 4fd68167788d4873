// Each map's own set of realtime-card preferences: the observation map reads
// its "observationMap…" keys, the disaster maps the general ones.
import { computed, type ComputedRef } from "vue";
import { setUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import type { UiPreferences } from "@/preferences/ui-preferences-record";

export type DisplayProfile = "observation" | "domain";

const KEYS = {
  observation: {
    displayMode: "observationMapRealtimeIntensityDisplayMode",
    valueMode: "observationMapRealtimeIntensityValueMode",
    stationNames: "observationMapRealtimeIntensityStationNames",
    eqLevelMode: "observationMapEqLevelDisplayMode",
    areaRadiusKm: "observationMapIntensityAreaRadiusKm",
  },
  domain: {
    displayMode: "realtimeIntensityDisplayMode",
    valueMode: "realtimeIntensityValueMode",
    stationNames: "realtimeIntensityStationNames",
    eqLevelMode: "eqLevelDisplayMode",
    areaRadiusKm: "intensityAreaRadiusKm",
  },
} as const satisfies Record<DisplayProfile, Record<string, keyof UiPreferences>>;

type Field = keyof (typeof KEYS)["domain"];
type DisplayPreferences = { [F in Field]: UiPreferences[(typeof KEYS)["domain"][F]] };

interface DisplayProfileAccess {
  values: ComputedRef<DisplayPreferences>;
  set<F extends Field>(field: F, value: DisplayPreferences[F]): Promise<void>;
}

export function useDisplayProfile(profile: DisplayProfile): DisplayProfileAccess {
  const { preferences } = useUiPreferences();
  const keys = KEYS[profile];
  return {
    values: computed(() => Object.fromEntries(Object.entries(keys).map(([field, key]) => [field, preferences[key]])) as DisplayPreferences),
    async set(field, value) {
      await setUiPreferences({ [keys[field]]: value } as Partial<UiPreferences>);
    },
  };
}
