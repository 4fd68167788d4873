// The weather store (id "weather"): the weather preferences, the selected
// place and its page data, city search, and the watch on weather alerts.
//
// Answers of an older preference generation (raised on every preference
// change and on `stop`) or of an older refresh are dropped. The alert check
// raises the sidebar's weather indicator, plays the weather-alert sound and
// reveals the window when an active, non-test alert is new or changed against
// the last list seen.

import { defineStore } from "pinia";
import { computed, ref, shallowRef, watch } from "vue";
import { revealMainWindowForAlert } from "@/eew/eew-alerts";
import { createAppAudio, hasAudioSupport } from "@/eew/app-audio";
import { cancelLocalRequests } from "@/local-api/local-fetch";
import { weatherWarningLevel } from "@/weather/warning-level";
import { logOperation } from "@/diagnostics/debug-capture";
import { isAbortError } from "@/weather/weather-provider-error";
import type { LocationRef, LocationSearchResult, WeatherAlert } from "@/weather/weather-records";
import { appPreferencesSettled } from "@/preferences/app-preferences";
import { getSoundPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { defaultWeatherPreferences, type SavedWeatherLocation, type WeatherPreferences } from "@/preferences/weather-preferences";
import * as client from "@/local-api/weather-client";
import weatherAlertSoundUrl from "../../sounds/气象预警更新.mp3?url";
import { useAttentionStore, weatherIndicatorFor } from "./attention";
import { failureMessage } from "@/platform/transfer-failure";
import { translateText } from "@/i18n/text-tables";
import { createPoller } from "@/platform/poller";

const WEATHER_ALERT_VOLUME_FACTOR = 0.85;

interface WeatherAlertEffects {
  raise(tone: ReturnType<typeof weatherIndicatorFor>): void;
  playSound(): void;
  reveal(): void;
}

function playWeatherAlertSound(): void {
  const sound = getSoundPreferences();
  if (!sound.enabled || !(sound.volume > 0) || !hasAudioSupport()) return;
  const audio = createAppAudio(weatherAlertSoundUrl);
  audio.volume = WEATHER_ALERT_VOLUME_FACTOR * Math.min(1, Math.max(0, sound.volume));
  void audio.play().catch(() => {});
}

let alertEffects: WeatherAlertEffects = {
  raise: (indicator) => useAttentionStore().raise("weather", indicator.tone, indicator.label),
  playSound: playWeatherAlertSound,
  reveal: () => void revealMainWindowForAlert().catch(() => {}),
};

// Tests replace the effects; returns the previous ones.
export function setWeatherAlertEffects(effects: WeatherAlertEffects): WeatherAlertEffects {
  const previous = alertEffects;
  alertEffects = effects;
  return previous;
}

function alertFingerprint(alert: WeatherAlert): string {
  return JSON.stringify([
    alert.id,
    alert.issuedAt,
    alert.effectiveAt,
    alert.expiresAt,
    alert.status,
    alert.severity,
    alert.eventCode,
    alert.eventName,
    alert.headline,
    alert.description,
    alert.instruction,
    alert.region,
    alert.color,
    alert.isTest,
  ]);
}

const counted = (alerts: readonly WeatherAlert[]) => alerts.filter((alert) => alert.status === "active" && !alert.isTest);

// The alerts of `next` that are new or changed against `baseline` (null: no baseline yet, nothing counts).
function changedAlerts(baseline: ReadonlySet<string> | null, next: readonly WeatherAlert[]): WeatherAlert[] {
  if (baseline === null) return [];
  return counted(next).filter((alert) => !baseline.has(alertFingerprint(alert)));
}

function alertBaseline(alerts: readonly WeatherAlert[]): Set<string> {
  return new Set(counted(alerts).map(alertFingerprint));
}

function sortedSaved(list: readonly SavedWeatherLocation[]): SavedWeatherLocation[] {
  return [...list].sort((a, b) => a.sortOrder - b.sortOrder);
}

export function canDeleteSavedLocation(list: readonly SavedWeatherLocation[], id: string): boolean {
  const entry = list.find((saved) => saved.location.id === id);
  return list.length > 1 && entry !== undefined && !entry.isDefault;
}

export function reorderSavedLocations(list: readonly SavedWeatherLocation[], id: string, delta: number): SavedWeatherLocation[] {
  const sorted = sortedSaved(list);
  const index = sorted.findIndex((saved) => saved.location.id === id);
  const target = index + delta;
  if (index < 0 || target < 0 || target >= sorted.length) return list.map((saved) => ({ ...saved }));
  [sorted[index], sorted[target]] = [sorted[target]!, sorted[index]!];
  return sorted.map((saved, order) => ({ ...saved, sortOrder: order }));
}

function withoutSavedLocation(list: readonly SavedWeatherLocation[], id: string): SavedWeatherLocation[] {
  if (!canDeleteSavedLocation(list, id)) return list.map((saved) => ({ ...saved }));
  return sortedSaved(list)
    .filter((saved) => saved.location.id !== id)
    .map((saved, order) => ({ ...saved, sortOrder: order }));
}

const message = (error: unknown, fallback: string) => failureMessage(error, fallback);

export const useWeatherStore = defineStore("weather", () => {
  const ui = useUiPreferences();
  const preferences = ref<WeatherPreferences | null>(null);
  const selectedId = ref<string | null>(null);
  const page = shallowRef<client.WeatherPageData | null>(null);
  const error = ref<string | null>(null);
  const hasLoaded = ref(false);
  const isLoading = ref(false);
  const isRefreshing = ref(false);
  const isSearching = ref(false);
  const searchResults = ref<LocationSearchResult[]>([]);
  const searchError = ref<string | null>(null);
  const dataMode = ref<"mock" | "remote">("remote");

  let generation = 0;
  let refreshCall = 0;
  let refreshing: { generation: number; run: Promise<void> } | null = null;
  let loading: Promise<void> | null = null;
  let baseline: Set<string> | null = null;
  const alertRefresh = createPoller(() => void refreshAlerts(), {
    intervalMs: () => (preferences.value?.refreshIntervalMinutes ?? 15) * 60_000,
    pauseWhenHidden: false,
    startAtOnce: false,
  });
  let searchRound = 0;

  const selectedLocation = computed<LocationRef>(() => {
    const saved = preferences.value?.savedLocations ?? defaultWeatherPreferences().savedLocations;
    const chosen = saved.find((entry) => entry.location.id === selectedId.value) ?? sortedSaved(saved)[0];
    return (chosen ?? defaultWeatherPreferences().savedLocations[0]!).location as LocationRef;
  });

  function adopt(next: WeatherPreferences): void {
    preferences.value = next;
    generation += 1;
    const saved = next.savedLocations;
    const ids = new Set(saved.map((entry) => entry.location.id));
    if (selectedId.value && ids.has(selectedId.value)) return;
    const last = next.lastUsedLocationId;
    selectedId.value = last && ids.has(last) ? last : (saved.find((entry) => entry.isDefault) ?? saved[0])?.location.id ?? null;
  }

  async function loadPreferences(force = false): Promise<WeatherPreferences> {
    if (preferences.value && !force) return preferences.value;
    const next = await client.getPreferences();
    selectedId.value = null;
    adopt(next);
    return next;
  }

  function checkAlerts(alerts: readonly WeatherAlert[]): void {
    const changed = changedAlerts(baseline, alerts);
    baseline = alertBaseline(alerts);
    if (changed.length === 0) return;
    const level = Math.max(...changed.map(weatherWarningLevel));
    alertEffects.raise(weatherIndicatorFor(level));
    alertEffects.playSound();
    alertEffects.reveal();
  }

  async function runRefresh(forGeneration: number): Promise<void> {
    const call = ++refreshCall;
    isRefreshing.value = true;
    try {
      const prefs = await loadPreferences();
      const result = await client.loadWeatherPage(selectedLocation.value.id, prefs);
      if (forGeneration !== generation || call !== refreshCall) return;
      checkAlerts(result.alerts.data ?? []);
      page.value = result;
      error.value = null;
    } catch (failure) {
      if (isAbortError(failure) || forGeneration !== generation) return;
      error.value = message(failure, "天气数据刷新失败");
    } finally {
      if (call === refreshCall) isRefreshing.value = false;
    }
  }

  function refresh(): Promise<void> {
    if (refreshing && refreshing.generation === generation) return refreshing.run;
    const current = { generation, run: Promise.resolve() };
    current.run = runRefresh(generation).finally(() => {
      if (refreshing === current) refreshing = null;
    });
    refreshing = current;
    return current.run;
  }

  async function refreshAlerts(): Promise<void> {
    if (isRefreshing.value) return;
    const forGeneration = generation;
    try {
      const alerts = await client.loadAlerts(selectedLocation.value.id);
      if (forGeneration !== generation) return;
      checkAlerts(alerts.data ?? []);
      if (page.value) page.value = { ...page.value, alerts };
    } catch {
      // The next round tries again; the page keeps what it shows.
    }
  }

  function restartAlertTimer(): void {
    alertRefresh.stop();
    alertRefresh.start();
  }

  function load(): Promise<void> {
    loading ??= (async () => {
      isLoading.value = true;
      try {
        await loadPreferences();
        await refresh();
        if (page.value) hasLoaded.value = true;
        restartAlertTimer();
      } catch (failure) {
        error.value = message(failure, "天气页面加载失败");
      } finally {
        isLoading.value = false;
        loading = null;
      }
    })();
    return loading;
  }

  async function startAlertMonitoring(): Promise<void> {
    await loadPreferences();
    if (baseline === null) await refreshAlerts();
    restartAlertTimer();
  }

  function refreshOnResume(): void {
    if (typeof document !== "undefined" && document.visibilityState === "visible") void refreshAlerts();
  }

  function stop(): void {
    generation += 1;
    cancelLocalRequests(client.WEATHER_GROUP);
    alertRefresh.stop();
  }

  async function search(text: string): Promise<void> {
    const round = ++searchRound;
    if (text.trim() === "") {
      searchResults.value = [];
      searchError.value = null;
      isSearching.value = false;
      return;
    }
    isSearching.value = true;
    try {
      const answer = await client.searchLocations(text.trim());
      if (round !== searchRound) return;
      searchResults.value = answer.results;
      searchError.value = null;
    } catch (failure) {
      if (round !== searchRound || isAbortError(failure)) return;
      searchError.value = message(failure, "城市搜索失败");
    } finally {
      if (round === searchRound) isSearching.value = false;
    }
  }

  async function save(next: WeatherPreferences, chosen: boolean): Promise<WeatherPreferences> {
    const stored = await client.updatePreferences(next, chosen);
    adopt(stored);
    restartAlertTimer();
    return stored;
  }

  async function selectLocation(location: LocationRef): Promise<void> {
    const current = await loadPreferences();
    const saved = current.savedLocations.map((entry) => ({ ...entry }));
    if (!saved.some((entry) => entry.location.id === location.id)) {
      saved.push({ location: { ...location }, label: null, isDefault: false, sortOrder: saved.length });
    }
    selectedId.value = location.id;
    await save({ ...current, savedLocations: saved, lastUsedLocationId: location.id }, true);
    baseline = null;
    searchResults.value = [];
    await refresh();
  }

  async function setDefaultLocation(id: string): Promise<void> {
    const current = await loadPreferences();
    const saved = current.savedLocations.map((entry) => ({ ...entry, isDefault: entry.location.id === id }));
    await save({ ...current, savedLocations: saved }, true);
    const refreshed = await homeReload().then((loaded) => loaded !== false, () => false);
    logOperation(
      "weather",
      refreshed
        ? "default weather location updated; homepage refreshed"
        : "default weather location updated; homepage refresh deferred after an error",
    );
  }

  async function moveSavedLocation(id: string, delta: -1 | 1): Promise<void> {
    const current = await loadPreferences();
    await save({ ...current, savedLocations: reorderSavedLocations(current.savedLocations, id, delta) }, true);
  }

  async function deleteSavedLocation(id: string): Promise<boolean> {
    const current = await loadPreferences();
    if (!canDeleteSavedLocation(current.savedLocations, id)) return false;
    const previousSelection = selectedId.value;
    const fallback = current.savedLocations.find((entry) => entry.isDefault)!.location.id;
    const lastUsed = current.lastUsedLocationId === id ? fallback : current.lastUsedLocationId;
    if (selectedId.value === id) selectedId.value = fallback;
    try {
      await save({ ...current, savedLocations: withoutSavedLocation(current.savedLocations, id), lastUsedLocationId: lastUsed }, true);
    } catch (failure) {
      selectedId.value = previousSelection;
      throw failure;
    }
    if (previousSelection === id) {
      baseline = null;
      await refresh();
    }
    return true;
  }

  async function updatePreferences(next: WeatherPreferences): Promise<void> {
    await save(next, false);
    await refresh();
  }

  // The home page's reload; it resolves false (or fails) when the home could not refresh.
  let homeReload: () => Promise<boolean | void> = async () => {};
  function setHomeReload(reload: () => Promise<boolean | void>): void {
    homeReload = reload;
  }

  async function reloadPreferences(): Promise<void> {
    try {
      await loadPreferences(true);
      await Promise.all([refresh(), homeReload()]);
    } catch (failure) {
      error.value = message(failure, translateText("weather.locationUpdateFailed"));
    }
  }

  // The weather preferences follow the user's map location (the default
  // place is derived from it): a change reloads them whether or not the
  // weather page is open, so the page shows the new place when it opens.
  watch(
    () => JSON.stringify(ui.preferences.userMapLocation ?? null),
    (next, previous) => {
      if (next === previous || preferences.value === null) return;
      void appPreferencesSettled().then(() => {
        if (hasLoaded.value) return reloadPreferences();
        return loadPreferences(true).then(
          () => undefined,
          (failure: unknown) => void (error.value = message(failure, translateText("weather.locationUpdateFailed"))),
        );
      });
    },
  );

  return {
    preferences,
    selectedLocation,
    page,
    error,
    hasLoaded,
    isLoading,
    isRefreshing,
    isSearching,
    searchResults,
    searchError,
    dataMode,
    load,
    loadPreferences,
    refresh,
    refreshAlerts,
    refreshOnResume,
    startAlertMonitoring,
    stop,
    search,
    selectLocation,
    setDefaultLocation,
    moveSavedLocation,
    deleteSavedLocation,
    updatePreferences,
    reloadPreferences,
    setHomeReload,
  };
});
