// The page's access to the app preferences record: loading (with the first
// start's defaults), the one update queue every change goes through, and the
// record-level operations of the weather pages and the account sync.
//
// Contract:
// - `getAppPreferences` answers a deep copy of the page's cached record; the
//   first call loads it and concurrent first calls share that load. A stored
//   record that is refused rejects with "App preferences must be an object" or
//   "Unsupported app preferences version" (or a weather validation text).
// - `updateAppPreferences` runs one update at a time, in call order; a failed
//   update rejects with its own failure and never blocks the next one. Each
//   update re-reads the stored record first, so that a change another window
//   stored meanwhile is kept. A record is stored only when its JSON text
//   changed, and only then is "quorvel:ui-preferences-changed" dispatched.
// - In the settings window the record and the `ui` part are relayed to the main
//   window ("get-preferences", "get-ui", "update-ui"); in the developer window
//   the `ui` part likewise over its own relay.

import { loadAppPreferences as readStoredPreferences, saveAppPreferences as storePreferences } from "@/platform/native";
import { createSerialQueue } from "@/platform/serial-queue";
import {
  EXPERIENCE_REVOKED_CHANNEL,
  EXPERIENCE_RESUMED_EVENT,
  EXPERIENCE_REVOKED_EVENT,
  LEGACY_PREFERENCE_KEYS,
  LOCAL_STORAGE,
  UI_PREFERENCES_CHANGED_EVENT,
} from "@/platform/storage-inventory";
import { relayToMainWindow, windowRole } from "@/platform/window-role";
import {
  accountSyncFingerprint,
  ACCOUNT_SYNC_UI_KEYS,
  APP_PREFERENCES_ERRORS,
  defaultAppPreferences,
  normalizeAppPreferences,
  type AppPreferences,
} from "./app-preferences-record";
import { normalizeUiPreferences, type UiPreferences } from "./ui-preferences-record";
import {
  DEFAULT_WEATHER_LOCATION_ID,
  defaultWeatherPreferences,
  normalizeWeatherPreferences,
  type WeatherPreferences,
} from "./weather-preferences";
import { isFiniteNumber, isRecord } from "./value-rules";

const copyOf = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

let cached: AppPreferences | null = null;
let loading: Promise<AppPreferences> | null = null;
const updateQueue = createSerialQueue();

// ---------------------------------------------------------------- storage

function relayWindow(): "settings" | "developer" | null {
  const role = windowRole();
  return role === "settings" || role === "developer" ? role : null;
}

// The stored record as it stands (null when none), read afresh.
async function readStoredRecord(): Promise<unknown> {
  try {
    return await readStoredPreferences();
  } catch (reason) {
    // Web Preview: text under the key that is not JSON is no record at all.
    if (reason instanceof SyntaxError) throw new Error(APP_PREFERENCES_ERRORS.notObject);
    throw reason;
  }
}

function removeLegacyKeys(): void {
  for (const key of LEGACY_PREFERENCE_KEYS) {
    try {
      localStorage.removeItem(key);
    } catch {
      // Storage that cannot be written holds nothing to remove.
    }
  }
}

async function store(record: AppPreferences): Promise<void> {
  await storePreferences(record as unknown as Record<string, unknown>);
  removeLegacyKeys();
}

function readLegacy(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function legacyWeather(): WeatherPreferences {
  for (const key of [LOCAL_STORAGE.legacyRemoteWeatherPreferences, LOCAL_STORAGE.legacyWeatherPreferences]) {
    const text = readLegacy(key);
    if (text === null) continue;
    try {
      return normalizeWeatherPreferences(JSON.parse(text));
    } catch {
      // A legacy record that no longer reads is passed over.
    }
  }
  return defaultWeatherPreferences();
}

function legacyPinnedGroups(): unknown {
  const text = readLegacy(LOCAL_STORAGE.legacyPinnedLongTermGroups);
  if (text === null) return [];
  try {
    return JSON.parse(text);
  } catch {
    return [];
  }
}

// A new installation: the defaults, with what the earlier separate keys held.
function firstStartRecord(): AppPreferences {
  const record = defaultAppPreferences(legacyWeather());
  record.ui = normalizeUiPreferences({
    weatherAlertsCollapsed: readLegacy(LOCAL_STORAGE.legacyWeatherAlertsCollapsed) === "true",
    pinnedLongTermGroups: legacyPinnedGroups(),
  });
  return record;
}

async function load(): Promise<AppPreferences> {
  const stored = await readStoredRecord();
  if (stored === null || stored === undefined) {
    const record = firstStartRecord();
    await store(record);
    return record;
  }
  return normalizeAppPreferences(stored);
}

function loadOnce(): Promise<AppPreferences> {
  if (cached) return Promise.resolve(cached);
  if (!loading) {
    loading = load().then(
      (record) => {
        cached = record;
        loading = null;
        return record;
      },
      (reason: unknown) => {
        loading = null;
        throw reason;
      },
    );
  }
  return loading;
}

// ---------------------------------------------------------------- record level

export async function getAppPreferences(): Promise<AppPreferences> {
  if (windowRole() === "settings") return (await relayToMainWindow("settings", "get-preferences", null)) as AppPreferences;
  return copyOf(await loadOnce());
}

// Other windows' tabs of the same origin (Web Preview) write the same key: the
// read-change-write of one update holds a lock that spans them where the
// browser offers one.
function underStorageLock<T>(work: () => Promise<T>): Promise<T> {
  const locks = typeof navigator === "undefined" ? undefined : navigator.locks;
  if (!locks || typeof locks.request !== "function") return work();
  return locks.request(LOCAL_STORAGE.appPreferences, work) as Promise<T>;
}

type PreferencesMutation = (record: AppPreferences) => AppPreferences | void | Promise<AppPreferences | void>;

function withSyncTime(next: AppPreferences, at: string): AppPreferences {
  return normalizeAppPreferences({ ...next, accountSyncUpdatedAt: at });
}

async function runUpdate(mutate: PreferencesMutation, fromSync: boolean): Promise<AppPreferences> {
  let base = await loadOnce();
  const stored = await readStoredRecord();
  if (stored !== null && stored !== undefined) base = normalizeAppPreferences(stored);

  const draft = copyOf(base);
  const mutated = await mutate(draft);
  let next = normalizeAppPreferences(mutated === undefined ? draft : mutated);
  if (!fromSync && accountSyncFingerprint(next) !== accountSyncFingerprint(base)) {
    next = withSyncTime(next, new Date().toISOString());
  }
  const changed = JSON.stringify(next) !== JSON.stringify(base);
  if (changed) await store(next);
  cached = next;
  if (changed) window.dispatchEvent(new CustomEvent(UI_PREFERENCES_CHANGED_EVENT));
  return next;
}

export async function updateAppPreferences(mutate: PreferencesMutation, fromSync = false): Promise<AppPreferences> {
  let result: AppPreferences | null = null;
  await updateQueue.run(() =>
    underStorageLock(async () => {
      result = await runUpdate(mutate, fromSync);
    }),
  );
  if (!result) throw new Error(APP_PREFERENCES_ERRORS.incomplete);
  return copyOf(result as AppPreferences);
}

// Resolves once every update started before the call is stored, so that a
// read after it sees them (the interface mirror changes before the record).
// Never awaited inside a mutation: that would wait on itself.
export function appPreferencesSettled(): Promise<void> {
  return updateQueue.run(() => undefined);
}

// ---------------------------------------------------------------- interface settings

export async function getUiPreferences(): Promise<UiPreferences> {
  const relay = relayWindow();
  if (relay) return (await relayToMainWindow(relay, "get-ui", null)) as UiPreferences;
  return (await getAppPreferences()).ui;
}

function experienceBroadcast(message: "stop" | "resume", event: string): void {
  if (typeof BroadcastChannel !== "undefined") {
    const channel = new BroadcastChannel(EXPERIENCE_REVOKED_CHANNEL);
    channel.postMessage(message);
    channel.close();
  }
  window.dispatchEvent(new CustomEvent(event));
}

// Merges `patch` into the stored interface settings; answers them normalised.
export async function updateUiPreferences(patch: Partial<UiPreferences>): Promise<UiPreferences> {
  // Reporting stops everywhere before anything is stored.
  if (patch.experienceProgramEnabled === false) experienceBroadcast("stop", EXPERIENCE_REVOKED_EVENT);
  const relay = relayWindow();
  if (relay) return (await relayToMainWindow(relay, "update-ui", copyOf(patch))) as UiPreferences;
  let wasEnabled = true;
  const record = await updateAppPreferences((current) => {
    wasEnabled = current.ui.experienceProgramEnabled;
    current.ui = { ...current.ui, ...patch };
  });
  if (patch.experienceProgramEnabled === true && !wasEnabled) experienceBroadcast("resume", EXPERIENCE_RESUMED_EVENT);
  return record.ui;
}

// ---------------------------------------------------------------- weather

function isUntouchedDefault(record: AppPreferences): boolean {
  const saved = record.weather.savedLocations;
  return saved.length === 1 && saved[0]!.label === null && saved[0]!.location.id === DEFAULT_WEATHER_LOCATION_ID;
}

const twoDecimals = (value: number) => String(Number(value.toFixed(2)));

function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

// The weather record the weather pages show: until the user picks a place, the
// user's map location stands in for the untouched default location.
export async function getWeatherPreferences(): Promise<WeatherPreferences> {
  const record = await getAppPreferences();
  const place = record.ui.userMapLocation;
  const usable = place !== null && isFiniteNumber(place.longitude) && isFiniteNumber(place.latitude);
  if (!usable || record.weatherLocationChosen || !isUntouchedDefault(record)) return record.weather;
  const id = `geo:${twoDecimals(place.longitude)},${twoDecimals(place.latitude)}`;
  return {
    ...record.weather,
    savedLocations: [
      {
        location: {
          id,
          name: `${place.latitude.toFixed(4)}, ${place.longitude.toFixed(4)}`,
          admin1: null,
          countryCode: "ZZ",
          latitude: place.latitude,
          longitude: place.longitude,
          timezone: browserTimeZone(),
        },
        label: null,
        isDefault: true,
        sortOrder: 0,
      },
    ],
    lastUsedLocationId: id,
  };
}

export async function saveWeatherPreferences(weather: WeatherPreferences, chosen: boolean): Promise<WeatherPreferences> {
  const next = normalizeWeatherPreferences(weather);
  const record = await updateAppPreferences((current) => {
    const previous = current.weather;
    const placesChanged =
      JSON.stringify(previous.savedLocations) !== JSON.stringify(next.savedLocations) ||
      previous.lastUsedLocationId !== next.lastUsedLocationId;
    if (chosen || placesChanged) current.weatherLocationChosen = true;
    if (JSON.stringify(previous) !== JSON.stringify(next)) current.weatherUpdatedAt = new Date().toISOString();
    current.weather = next;
  });
  return record.weather;
}

// ---------------------------------------------------------------- account sync

// Applies the account's cloud settings over the local ones, unless the local
// synced part changed since `base` was read or the caller's sync is no longer
// current. Answers whether it applied.
export async function applyAccountSync(
  base: AppPreferences,
  cloudUpdatedAt: string,
  remote: { weather?: unknown; ui?: unknown },
  isStillCurrent: () => boolean,
): Promise<boolean> {
  if (Number.isNaN(Date.parse(cloudUpdatedAt))) throw new Error(APP_PREFERENCES_ERRORS.invalidSyncTime);
  const remoteWeather = remote.weather === undefined ? undefined : normalizeWeatherPreferences(remote.weather);
  const remoteUi = isRecord(remote.ui) ? remote.ui : {};
  const baseFingerprint = accountSyncFingerprint(normalizeAppPreferences(base));
  let applied = false;
  await updateAppPreferences((current) => {
    if (!isStillCurrent() || accountSyncFingerprint(current) !== baseFingerprint) return;
    if (remoteWeather) current.weather = remoteWeather;
    const ui = current.ui as unknown as Record<string, unknown>;
    for (const key of ACCOUNT_SYNC_UI_KEYS) if (key in remoteUi) ui[key] = remoteUi[key];
    current.weatherUpdatedAt = cloudUpdatedAt;
    current.accountSyncUpdatedAt = cloudUpdatedAt;
    current.weatherLocationChosen = true;
    applied = true;
  }, true);
  return applied;
}

// Tests: forget the page's cached record, as a reload does.
export function resetAppPreferencesCache(): void {
  cached = null;
  loading = null;
}
