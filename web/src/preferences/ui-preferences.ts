// The reactive mirror of the interface settings: one reactive value per `ui`
// key that every page binds to, and one setter per key.
//
// Contract:
// - `initializeUiPreferences` runs once per page (concurrent calls share it; a
//   failed one may be tried again): it reads the stored settings, switches the
//   locale, tells the back end, fills the mirror and sets `preferencesReady`.
// - A setter waits for that, shows the new value at once, stores it and then
//   shows the stored (normalised) value; when storing fails, the previous value
//   comes back and the failure is rethrown unchanged.
// - The mirror drives the document attributes data-color-mode,
//   data-color-vision-mode, data-color-vision-strength, data-stream-privacy and
//   data-low-performance, and on the desktop the web view's zoom (the interface
//   scale), one zoom change at a time and none when it would not change.

import { reactive, ref, type Ref } from "vue";
import { isDesktopApp, setZoomFactor } from "@/platform/bridge";
import type { NetworkTimeStrategy, StationMetadataSummary } from "@/platform/contracts";
import { createSerialQueue } from "@/platform/serial-queue";
import { relayToMainWindow, windowRole } from "@/platform/window-role";
import { getUiPreferences, updateUiPreferences } from "./app-preferences";
import { uiPreferenceHooks } from "./ui-preference-hooks";
import {
  defaultUiPreferences,
  INTERFACE_SCALE_RANGE,
  normalizeUiPreferences,
  UI_LOCALES,
  UI_PREFERENCE_KEYS,
  type ColorMode,
  type UiLocale,
  type UiPreferenceKey,
  type UiPreferences,
} from "./ui-preferences-record";
import { isIntegerIn } from "./value-rules";

const INVALID_INTERFACE_SCALE = "Invalid interface scale";
export const INVALID_LOCALE = "无效的界面语言。";

const preferences = reactive(defaultUiPreferences()) as UiPreferences;
export const preferencesReady: Ref<boolean> = ref(false);

// ---------------------------------------------------------------- side effects

function applyDocumentAttributes(): void {
  const root = document.documentElement;
  root.dataset.colorMode = preferences.colorMode;
  root.dataset.colorVisionMode = preferences.colorVisionMode;
  root.dataset.colorVisionStrength = preferences.colorVisionStrength;
  root.dataset.streamPrivacy = preferences.streamPrivacyMode ? "on" : "off";
  root.dataset.lowPerformance = preferences.lowPerformanceMode ? "true" : "false";
}

// The web view starts at 100 %; `zoomedScale` is the scale it was last set to.
const zoomQueue = createSerialQueue();
let zoomedScale = 100;

function zoomTo(scale: number): Promise<void> {
  return zoomQueue.run(async () => {
    if (!isDesktopApp() || scale === zoomedScale) return;
    await setZoomFactor(scale / 100);
    zoomedScale = scale;
  });
}

function writeMirror(values: Partial<UiPreferences>): void {
  Object.assign(preferences, values);
  applyDocumentAttributes();
  zoomTo(preferences.interfaceScale).catch((reason: unknown) => console.warn("Interface scale not applied", reason));
}

function pick(ui: UiPreferences, keys: readonly UiPreferenceKey[]): Partial<UiPreferences> {
  const picked: Record<string, unknown> = {};
  for (const key of keys) picked[key] = ui[key];
  return picked as Partial<UiPreferences>;
}

// ---------------------------------------------------------------- start and outside records

let initialization: Promise<void> | null = null;
let localeChangeInProgress = false;
let committedLocale: UiLocale | null = null;

export function initializeUiPreferences(): Promise<void> {
  if (!initialization) {
    initialization = (async () => {
      const ui = normalizeUiPreferences(await getUiPreferences());
      const resolved = await uiPreferenceHooks.loadLocale(ui.locale);
      await uiPreferenceHooks.syncNativeLocale(resolved).catch((reason: unknown) => console.warn("Native locale not sent", reason));
      committedLocale = ui.locale;
      writeMirror(ui);
      preferencesReady.value = true;
    })();
    initialization.catch(() => {
      initialization = null;
    });
  }
  return initialization;
}

// The page keeps its defaults when the stored settings cannot be read; their
// document attributes still apply.
export function applyDefaultUiPreferences(): void {
  writeMirror({});
}

// A record another window sent (relay snapshots).
export function applyExternalUiPreferences(ui: unknown): void {
  const next = normalizeUiPreferences(ui);
  if (next.locale !== preferences.locale && !localeChangeInProgress) {
    committedLocale = next.locale;
    void uiPreferenceHooks.loadLocale(next.locale);
  }
  writeMirror(next);
  preferencesReady.value = true;
}

// ---------------------------------------------------------------- setters

// "sidebarDisplayMode" -> "sidebar display mode"
const spokenKey = (key: string) => key.replace(/[A-Z]/g, (letter) => ` ${letter.toLowerCase()}`);

function logChange(values: Partial<UiPreferences>): void {
  for (const [key, value] of Object.entries(values)) {
    const shown = typeof value === "object" && value !== null ? JSON.stringify(value) : String(value);
    uiPreferenceHooks.logOperation("preference", `${spokenKey(key)}=${shown}`);
  }
}

// Stores several keys as one change.
export async function setUiPreferences(patch: Partial<UiPreferences>): Promise<UiPreferences> {
  await initializeUiPreferences();
  const keys = Object.keys(patch) as UiPreferenceKey[];
  const previous = pick(preferences, keys);
  writeMirror(patch);
  try {
    const stored = await updateUiPreferences(patch);
    writeMirror(pick(stored, keys));
    logChange(pick(stored, keys));
    return stored;
  } catch (reason) {
    writeMirror(previous);
    throw reason;
  }
}

export async function setUiPreference<Key extends UiPreferenceKey>(key: Key, value: UiPreferences[Key]): Promise<void> {
  await setUiPreferences({ [key]: value } as Partial<UiPreferences>);
}

export async function setInterfaceScale(scale: number): Promise<void> {
  if (!isIntegerIn(scale, INTERFACE_SCALE_RANGE[0], INTERFACE_SCALE_RANGE[1])) throw new Error(INVALID_INTERFACE_SCALE);
  await initializeUiPreferences();
  const previous = preferences.interfaceScale;
  await zoomTo(scale);
  try {
    await setUiPreference("interfaceScale", scale);
  } catch (reason) {
    await zoomTo(previous).catch(() => {});
    throw reason;
  }
}

// A built-in mode replaces an imported theme once it is stored.
async function setColorMode(mode: ColorMode): Promise<void> {
  await setUiPreference("colorMode", mode);
  await uiPreferenceHooks.clearImportedTheme();
}

export async function setHighContrastEnabled(enabled: boolean): Promise<void> {
  await initializeUiPreferences();
  if (enabled) {
    if (preferences.colorMode === "high-contrast") return;
    await setUiPreferences({ colorMode: "high-contrast", colorModeBeforeHighContrast: preferences.colorMode });
    return;
  }
  await setUiPreference("colorMode", preferences.colorModeBeforeHighContrast);
}

// Volume changes come fast (a slider); each is stored in order, and only the
// newest call's outcome reaches the mirror.
let volumeSequence = 0;
let storedVolume: number | null = null;

export async function setGlobalVolume(volume: number): Promise<void> {
  await initializeUiPreferences();
  const value = Number.isFinite(volume) ? Math.min(100, Math.max(0, Math.round(volume))) : preferences.globalVolume;
  const sequence = ++volumeSequence;
  storedVolume ??= preferences.globalVolume;
  writeMirror({ globalVolume: value });
  try {
    const stored = await updateUiPreferences({ globalVolume: value });
    storedVolume = stored.globalVolume;
    if (sequence === volumeSequence) writeMirror({ globalVolume: stored.globalVolume });
  } catch (reason) {
    if (sequence === volumeSequence) writeMirror({ globalVolume: storedVolume });
    throw reason;
  }
}

export async function setPreferredNetworkTimeStrategy(strategy: NetworkTimeStrategy): Promise<void> {
  await setUiPreference("networkTimeStrategy", strategy);
  await uiPreferenceHooks.syncNetworkClock(preferences.networkTimeStrategy);
}

export async function setRealtimeIntensityValueMode(mode: UiPreferences["realtimeIntensityValueMode"]): Promise<void> {
  await setUiPreferences({ realtimeIntensityValueMode: mode, realtimeIntensityPreciseValues: mode !== "discrete" });
}

async function setStationCardPreferences(card: {
  stationDisplayName: string;
  stationMaxPgaWindowSeconds: number;
}): Promise<void> {
  await setUiPreferences({
    stationDisplayName: card.stationDisplayName,
    stationMaxPgaWindowSeconds: card.stationMaxPgaWindowSeconds,
  });
}

export async function setChinaStationDisplay(display: {
  showChinaStationPoints: boolean;
  chinaStationMode: UiPreferences["chinaStationMode"];
  chinaStationFillEmptyRegions: boolean;
}): Promise<void> {
  await setUiPreferences({
    showChinaStationPoints: display.showChinaStationPoints,
    chinaStationMode: display.chinaStationMode,
    chinaStationFillEmptyRegions: display.chinaStationFillEmptyRegions,
  });
}

// The general station-layer keys and their observation-map copies.
export const OBSERVATION_MAP_COPIES = {
  showObservationStations: "observationMapShowObservationStations",
  showObservationStationsWithoutData: "observationMapShowObservationStationsWithoutData",
  showStationIntensityIcons: "observationMapShowStationIntensityIcons",
  showStationIntensityZero: "observationMapShowStationIntensityZero",
  showSnetData: "observationMapShowSnetData",
  showKmaPewsData: "observationMapShowKmaPewsData",
  showTremData: "observationMapShowTremData",
  showPalertData: "observationMapShowPalertData",
  showFaultZones: "observationMapShowFaultZones",
  niedStationSource: "observationMapNiedStationSource",
  stationReactionDetectionEnabled: "observationMapStationReactionDetectionEnabled",
} as const satisfies Partial<Record<UiPreferenceKey, UiPreferenceKey>>;

export async function syncDomainMapPreferencesToObservation(): Promise<void> {
  await initializeUiPreferences();
  const patch: Record<string, unknown> = {};
  for (const [general, copy] of Object.entries(OBSERVATION_MAP_COPIES)) patch[copy] = preferences[general as UiPreferenceKey];
  await setUiPreferences(patch as Partial<UiPreferences>);
}

// ---------------------------------------------------------------- locale

const localeQueue = createSerialQueue();
let localeSequence = 0;

// The user's choice of language: an interface locale, or null to follow the system.
export async function setLocale(locale: UiLocale | null): Promise<void> {
  if (locale !== null && !UI_LOCALES.includes(locale)) throw new Error(INVALID_LOCALE);
  await initializeUiPreferences();
  if (locale === preferences.locale) return;
  const sequence = ++localeSequence;
  localeChangeInProgress = true;
  const previous = committedLocale;
  writeMirror({ locale });
  const table = uiPreferenceHooks.loadLocale(locale);
  try {
    await localeQueue.run(async () => {
      const resolved = await table;
      if (windowRole() === "settings") {
        await relayToMainWindow("settings", "set-locale", locale);
        return;
      }
      await uiPreferenceHooks.syncNativeLocale(resolved);
      try {
        await updateUiPreferences({ locale });
      } catch (reason) {
        const restored = await uiPreferenceHooks.loadLocale(previous).catch(() => null);
        if (restored) await uiPreferenceHooks.syncNativeLocale(restored).catch(() => {});
        throw reason;
      }
    });
    committedLocale = locale;
  } catch (reason) {
    if (sequence === localeSequence) {
      writeMirror({ locale: previous });
      await uiPreferenceHooks.loadLocale(previous).catch(() => {});
    }
    throw reason;
  } finally {
    if (sequence === localeSequence) localeChangeInProgress = false;
  }
}

// ---------------------------------------------------------------- derived values

export function getSoundPreferences(): { enabled: boolean; volume: number } {
  return { enabled: preferences.soundEffectsEnabled, volume: preferences.globalVolume / 100 };
}

const EARTH_RADIUS_KM = 6371;
const OWN_STATION_RADIUS_KM = 15;

function greatCircleKm(a: { latitude: number; longitude: number }, b: { latitude: number; longitude: number }): number {
  const radians = (degrees: number) => (degrees * Math.PI) / 180;
  const dLat = radians(b.latitude - a.latitude);
  const dLon = radians(b.longitude - a.longitude);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(radians(a.latitude)) * Math.cos(radians(b.latitude)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

interface OwnStationPlacement {
  identity: string | null;
  distanceKm: number | null;
  eligible: boolean;
  merged: boolean;
  effectiveUserLocation: { longitude: number; latitude: number } | null;
  hiddenWolfxIds: string[];
}

// Where the user's own station stands relative to the user's map location, and
// which Wolfx stations it hides.
export function ownStationPlacement(ui: UiPreferences, station: StationMetadataSummary | null): OwnStationPlacement {
  const settings = ui.stationMapSettings;
  const identity = station ? [station.networkCode, station.stationCode, station.locationCode].join(".") : null;
  const located = station && station.latitude !== null && station.longitude !== null ? station : null;
  const user = ui.userMapLocation;
  const distanceKm =
    located && user ? greatCircleKm(user, { latitude: located.latitude!, longitude: located.longitude! }) : null;
  const eligible = distanceKm !== null && distanceKm <= OWN_STATION_RADIUS_KM;
  const merged = eligible && identity !== null && settings.mergedIdentity === identity;
  const bound = identity !== null ? settings.bindings[identity] : undefined;
  return {
    identity,
    distanceKm,
    eligible,
    merged,
    effectiveUserLocation: merged ? { longitude: located!.longitude!, latitude: located!.latitude! } : user,
    hiddenWolfxIds: bound ? [...new Set([...settings.hiddenWolfx, bound])] : [...settings.hiddenWolfx],
  };
}

// ---------------------------------------------------------------- the composable

type SetterName<Key extends string> = `set${Capitalize<Key>}`;
type UiPreferenceSetters = { [Key in UiPreferenceKey as SetterName<Key>]: (value: UiPreferences[Key]) => Promise<void> };

const special = {
  setInterfaceScale,
  setColorMode,
  setGlobalVolume,
  setLocale,
  setRealtimeIntensityValueMode,
  setNetworkTimeStrategy: setPreferredNetworkTimeStrategy,
};

export const uiPreferenceSetters: UiPreferenceSetters = Object.assign(
  Object.fromEntries(
    UI_PREFERENCE_KEYS.map((key) => [
      `set${key[0]!.toUpperCase()}${key.slice(1)}`,
      (value: unknown) => setUiPreference(key, value as never),
    ]),
  ),
  special,
) as UiPreferenceSetters;

export function useUiPreferences() {
  return {
    preferences: preferences as Readonly<UiPreferences>,
    preferencesReady,
    initializeUiPreferences,
    applyExternalUiPreferences,
    ...uiPreferenceSetters,
    setUiPreferences,
    setHighContrastEnabled,
    setPreferredNetworkTimeStrategy,
    setStationCardPreferences,
    setChinaStationDisplay,
    syncDomainMapPreferencesToObservation,
    getSoundPreferences,
  };
}

// Tests: the mirror back to a fresh page's state.
export function resetUiPreferencesMirror(): void {
  Object.assign(preferences, defaultUiPreferences());
  preferencesReady.value = false;
  initialization = null;
  localeChangeInProgress = false;
  committedLocale = null;
  zoomedScale = 100;
  volumeSequence = 0;
  storedVolume = null;
}
