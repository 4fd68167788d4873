// The weather store's state: what it shows (refs, mirrored to the settings
// window by the relay) and what it keeps to itself (the generations that drop
// late answers, the runs in flight, the alert baseline and the alert poller),
// in one record its operations share.

import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from "vue";
import type { LocationRef, LocationSearchResult } from "@/weather/weather-records";
import { defaultWeatherPreferences, type SavedWeatherLocation, type WeatherPreferences } from "@/preferences/weather-preferences";
import type { WeatherPageData } from "@/local-api/weather-client";
import { createPoller, type Poller } from "@/platform/poller";

export interface WeatherState {
  preferences: Ref<WeatherPreferences | null>;
  selectedId: Ref<string | null>;
  page: ShallowRef<WeatherPageData | null>;
  error: Ref<string | null>;
  hasLoaded: Ref<boolean>;
  isLoading: Ref<boolean>;
  isRefreshing: Ref<boolean>;
  isSearching: Ref<boolean>;
  searchResults: Ref<LocationSearchResult[]>;
  searchError: Ref<string | null>;
  dataMode: Ref<"mock" | "remote">;
  selectedLocation: ComputedRef<LocationRef>;

  // Outside the store's state on purpose: the relay mirrors state to other windows.
  // Bumped when the preferences change or the store stops: answers for an older one are dropped.
  generation: number;
  refreshCall: number;
  refreshing: { generation: number; run: Promise<void> } | null;
  loading: Promise<void> | null;
  // The alerts already announced; null until the first alerts are read.
  baseline: Set<string> | null;
  alertRefresh: Poller;
  searchRound: number;
  // The home page's reload; it resolves false (or fails) when the home could not refresh.
  homeReload: () => Promise<boolean | void>;
}

export function sortedSaved(list: readonly SavedWeatherLocation[]): SavedWeatherLocation[] {
  return [...list].sort((a, b) => a.sortOrder - b.sortOrder);
}

// The alerts are read again every refresh interval of the preferences, also while the window is hidden.
export function weatherState(onAlertRound: (state: WeatherState) => void): WeatherState {
  const preferences = ref<WeatherPreferences | null>(null);
  const selectedId = ref<string | null>(null);
  const state: WeatherState = {
    preferences,
    selectedId,
    page: shallowRef(null),
    error: ref(null),
    hasLoaded: ref(false),
    isLoading: ref(false),
    isRefreshing: ref(false),
    isSearching: ref(false),
    searchResults: ref([]),
    searchError: ref(null),
    dataMode: ref("remote"),
    selectedLocation: computed<LocationRef>(() => {
      const saved = preferences.value?.savedLocations ?? defaultWeatherPreferences().savedLocations;
      const chosen = saved.find((entry) => entry.location.id === selectedId.value) ?? sortedSaved(saved)[0];
      return (chosen ?? defaultWeatherPreferences().savedLocations[0]!).location as LocationRef;
    }),
    generation: 0,
    refreshCall: 0,
    refreshing: null,
    loading: null,
    baseline: null,
    alertRefresh: createPoller(() => onAlertRound(state), {
      intervalMs: () => (preferences.value?.refreshIntervalMinutes ?? 15) * 60_000,
      pauseWhenHidden: false,
      startAtOnce: false,
    }),
    searchRound: 0,
    homeReload: async () => {},
  };
  return state;
}
