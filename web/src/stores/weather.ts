// The weather store (id "weather"): the weather preferences, the selected
// place and its page data, city search, and the watch on weather alerts.
//
// Answers of an older preference generation (raised on every preference
// change and on `stop`) or of an older refresh are dropped. The alert check
// raises the sidebar's weather indicator, plays the weather-alert sound and
// reveals the window when an active, non-test alert is new or changed against
// the last list seen.

import { defineStore } from "pinia";
import { watch } from "vue";
import { revealMainWindowForAlert } from "@/eew/eew-alerts";
import { createAppAudio, hasAudioSupport } from "@/eew/app-audio";
import { cancelLocalRequests } from "@/local-api/local-fetch";
import { weatherWarningLevel } from "@/weather/warning-level";
import { logOperation } from "@/diagnostics/debug-capture";
import { isAbortError } from "@/weather/weather-provider-error";
import type { LocationRef, WeatherAlert } from "@/weather/weather-records";
import { appPreferencesSettled } from "@/preferences/app-preferences";
import { getSoundPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import type { SavedWeatherLocation, WeatherPreferences } from "@/preferences/weather-preferences";
import * as client from "@/local-api/weather-client";
import weatherAlertSoundUrl from "../../sounds/气象预警更新.mp3?url";
import { useAttentionStore, weatherIndicatorFor } from "./attention";
import { failureMessage } from "@/platform/transfer-failure";
import { translateText } from "@/i18n/text-tables";
import { sortedSaved, weatherState, type WeatherState } from "./weather-state";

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

function adopt(state: WeatherState, next: WeatherPreferences): void {
  const { selectedId } = state;
  state.preferences.value = next;
  state.generation += 1;
  const saved = next.savedLocations;
  const ids = new Set(saved.map((entry) => entry.location.id));
  if (selectedId.value && ids.has(selectedId.value)) return;
  const last = next.lastUsedLocationId;
  selectedId.value = last && ids.has(last) ? last : (saved.find((entry) => entry.isDefault) ?? saved[0])?.location.id ?? null;
}

async function loadPreferences(state: WeatherState, force = false): Promise<WeatherPreferences> {
  if (state.preferences.value && !force) return state.preferences.value;
  const next = await client.getPreferences();
  state.selectedId.value = null;
  adopt(state, next);
  return next;
}

function checkAlerts(state: WeatherState, alerts: readonly WeatherAlert[]): void {
  const changed = changedAlerts(state.baseline, alerts);
  state.baseline = alertBaseline(alerts);
  if (changed.length === 0) return;
  const level = Math.max(...changed.map(weatherWarningLevel));
  alertEffects.raise(weatherIndicatorFor(level));
  alertEffects.playSound();
  alertEffects.reveal();
}

async function runRefresh(state: WeatherState, forGeneration: number): Promise<void> {
  const call = ++state.refreshCall;
  state.isRefreshing.value = true;
  try {
    const prefs = await loadPreferences(state);
    const result = await client.loadWeatherPage(state.selectedLocation.value.id, prefs);
    if (forGeneration !== state.generation || call !== state.refreshCall) return;
    checkAlerts(state, result.alerts.data ?? []);
    state.page.value = result;
    state.error.value = null;
  } catch (failure) {
    if (isAbortError(failure) || forGeneration !== state.generation) return;
    state.error.value = message(failure, "天气数据刷新失败");
  } finally {
    if (call === state.refreshCall) state.isRefreshing.value = false;
  }
}

function refresh(state: WeatherState): Promise<void> {
  if (state.refreshing && state.refreshing.generation === state.generation) return state.refreshing.run;
  const current = { generation: state.generation, run: Promise.resolve() };
  current.run = runRefresh(state, state.generation).finally(() => {
    if (state.refreshing === current) state.refreshing = null;
  });
  state.refreshing = current;
  return current.run;
}

async function refreshAlerts(state: WeatherState): Promise<void> {
  if (state.isRefreshing.value) return;
  const forGeneration = state.generation;
  try {
    const alerts = await client.loadAlerts(state.selectedLocation.value.id);
    if (forGeneration !== state.generation) return;
    checkAlerts(state, alerts.data ?? []);
    if (state.page.value) state.page.value = { ...state.page.value, alerts };
  } catch {
    // The next round tries again; the page keeps what it shows.
  }
}

function restartAlertTimer(state: WeatherState): void {
  state.alertRefresh.stop();
  state.alertRefresh.start();
}

function load(state: WeatherState): Promise<void> {
  state.loading ??= (async () => {
    state.isLoading.value = true;
    try {
      await loadPreferences(state);
      await refresh(state);
      if (state.page.value) state.hasLoaded.value = true;
      restartAlertTimer(state);
    } catch (failure) {
      state.error.value = message(failure, "天气页面加载失败");
    } finally {
      state.isLoading.value = false;
      state.loading = null;
    }
  })();
  return state.loading;
}

async function startAlertMonitoring(state: WeatherState): Promise<void> {
  await loadPreferences(state);
  if (state.baseline === null) await refreshAlerts(state);
  restartAlertTimer(state);
}

function refreshOnResume(state: WeatherState): void {
  if (typeof document !== "undefined" && document.visibilityState === "visible") void refreshAlerts(state);
}

function stop(state: WeatherState): void {
  state.generation += 1;
  cancelLocalRequests(client.WEATHER_GROUP);
  state.alertRefresh.stop();
}

async function search(state: WeatherState, text: string): Promise<void> {
  const round = ++state.searchRound;
  if (text.trim() === "") {
    state.searchResults.value = [];
    state.searchError.value = null;
    state.isSearching.value = false;
    return;
  }
  state.isSearching.value = true;
  try {
    const answer = await client.searchLocations(text.trim());
    if (round !== state.searchRound) return;
    state.searchResults.value = answer.results;
    state.searchError.value = null;
  } catch (failure) {
    if (round !== state.searchRound || isAbortError(failure)) return;
    state.searchError.value = message(failure, "城市搜索失败");
  } finally {
    if (round === state.searchRound) state.isSearching.value = false;
  }
}

async function save(state: WeatherState, next: WeatherPreferences, chosen: boolean): Promise<WeatherPreferences> {
  const stored = await client.updatePreferences(next, chosen);
  adopt(state, stored);
  restartAlertTimer(state);
  return stored;
}

async function selectLocation(state: WeatherState, location: LocationRef): Promise<void> {
  const current = await loadPreferences(state);
  const saved = current.savedLocations.map((entry) => ({ ...entry }));
  if (!saved.some((entry) => entry.location.id === location.id)) {
    saved.push({ location: { ...location }, label: null, isDefault: false, sortOrder: saved.length });
  }
  state.selectedId.value = location.id;
  await save(state, { ...current, savedLocations: saved, lastUsedLocationId: location.id }, true);
  state.baseline = null;
  state.searchResults.value = [];
  await refresh(state);
}

async function setDefaultLocation(state: WeatherState, id: string): Promise<void> {
  const current = await loadPreferences(state);
  const saved = current.savedLocations.map((entry) => ({ ...entry, isDefault: entry.location.id === id }));
  await save(state, { ...current, savedLocations: saved }, true);
  const refreshed = await state.homeReload().then((loaded) => loaded !== false, () => false);
  logOperation(
    "weather",
    refreshed
      ? "default weather location updated; homepage refreshed"
      : "default weather location updated; homepage refresh deferred after an error",
  );
}

async function moveSavedLocation(state: WeatherState, id: string, delta: -1 | 1): Promise<void> {
  const current = await loadPreferences(state);
  await save(state, { ...current, savedLocations: reorderSavedLocations(current.savedLocations, id, delta) }, true);
}

async function deleteSavedLocation(state: WeatherState, id: string): Promise<boolean> {
  const { selectedId } = state;
  const current = await loadPreferences(state);
  if (!canDeleteSavedLocation(current.savedLocations, id)) return false;
  const previousSelection = selectedId.value;
  const fallback = current.savedLocations.find((entry) => entry.isDefault)!.location.id;
  const lastUsed = current.lastUsedLocationId === id ? fallback : current.lastUsedLocationId;
  if (selectedId.value === id) selectedId.value = fallback;
  try {
    await save(state, { ...current, savedLocations: withoutSavedLocation(current.savedLocations, id), lastUsedLocationId: lastUsed }, true);
  } catch (failure) {
    selectedId.value = previousSelection;
    throw failure;
  }
  if (previousSelection === id) {
    state.baseline = null;
    await refresh(state);
  }
  return true;
}

async function updatePreferences(state: WeatherState, next: WeatherPreferences): Promise<void> {
  await save(state, next, false);
  await refresh(state);
}

async function reloadPreferences(state: WeatherState): Promise<void> {
  try {
    await loadPreferences(state, true);
    await Promise.all([refresh(state), state.homeReload()]);
  } catch (failure) {
    state.error.value = message(failure, translateText("weather.locationUpdateFailed"));
  }
}

// The weather preferences follow the user's map location (the default
// place is derived from it): a change reloads them whether or not the
// weather page is open, so the page shows the new place when it opens.
function followMapLocation(state: WeatherState, ui: ReturnType<typeof useUiPreferences>): void {
  watch(
    () => JSON.stringify(ui.preferences.userMapLocation ?? null),
    (next, previous) => {
      if (next === previous || state.preferences.value === null) return;
      void appPreferencesSettled().then(() => {
        if (state.hasLoaded.value) return reloadPreferences(state);
        return loadPreferences(state, true).then(
          () => undefined,
          (failure: unknown) => void (state.error.value = message(failure, translateText("weather.locationUpdateFailed"))),
        );
      });
    },
  );
}

// The store: its state record, and each operation bound to it.
export const useWeatherStore = defineStore("weather", () => {
  const ui = useUiPreferences();
  const state = weatherState((current) => void refreshAlerts(current));
  followMapLocation(state, ui);
  const { preferences, selectedLocation, page, error, hasLoaded, isLoading, isRefreshing, isSearching, searchResults, searchError, dataMode } = state;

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
    load: () => load(state),
    loadPreferences: (force?: boolean) => loadPreferences(state, force),
    refresh: () => refresh(state),
    refreshAlerts: () => refreshAlerts(state),
    refreshOnResume: () => refreshOnResume(state),
    startAlertMonitoring: () => startAlertMonitoring(state),
    stop: () => stop(state),
    search: (text: string) => search(state, text),
    selectLocation: (location: LocationRef) => selectLocation(state, location),
    setDefaultLocation: (id: string) => setDefaultLocation(state, id),
    moveSavedLocation: (id: string, delta: -1 | 1) => moveSavedLocation(state, id, delta),
    deleteSavedLocation: (id: string) => deleteSavedLocation(state, id),
    updatePreferences: (next: WeatherPreferences) => updatePreferences(state, next),
    reloadPreferences: () => reloadPreferences(state),
    setHomeReload: (reload: () => Promise<boolean | void>) => {
      state.homeReload = reload;
    },
  };
});
