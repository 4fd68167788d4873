// The app preferences record (schema version 3): the weather preferences, the
// interface settings and three dates. `normalizeAppPreferences` reads a stored
// record of schema 1, 2 or 3 and answers the schema 3 record in its one written
// form (fixed key order), or throws an Error with the refusal text.

import { Type } from "@sinclair/typebox";
import {
  defaultWeatherPreferences,
  normalizeWeatherPreferences,
  WeatherPreferencesSchema,
  type WeatherPreferences,
} from "./weather-preferences";
import { defaultUiPreferences, normalizeNiedStationSource, normalizeUiPreferences, type UiPreferences } from "./ui-preferences-record";
import { dateText, isRecord } from "./value-rules";

export const APP_PREFERENCES_SCHEMA_VERSION = 3;
const READABLE_SCHEMA_VERSIONS = [1, 2, 3];

export const APP_PREFERENCES_ERRORS = {
  notObject: "App preferences must be an object",
  unsupportedVersion: "Unsupported app preferences version",
  incomplete: "App preferences update did not complete",
  invalidSyncTime: "云端同步时间无效",
} as const;

// The top level; `ui` is checked key by key by its own rules.
export const AppPreferencesSchema = Type.Object({
  schemaVersion: Type.Literal(APP_PREFERENCES_SCHEMA_VERSION),
  weather: WeatherPreferencesSchema,
  accountSyncUpdatedAt: Type.Optional(Type.String()),
  weatherLocationChosen: Type.Optional(Type.Literal(true)),
  weatherUpdatedAt: Type.Optional(Type.String()),
  ui: Type.Record(Type.String(), Type.Unknown()),
});

export interface AppPreferences {
  schemaVersion: typeof APP_PREFERENCES_SCHEMA_VERSION;
  weather: WeatherPreferences;
  accountSyncUpdatedAt?: string;
  weatherLocationChosen?: true;
  weatherUpdatedAt?: string;
  ui: UiPreferences;
}

export function defaultAppPreferences(weather: WeatherPreferences = defaultWeatherPreferences()): AppPreferences {
  return { schemaVersion: APP_PREFERENCES_SCHEMA_VERSION, weather, ui: defaultUiPreferences() };
}

export function normalizeAppPreferences(stored: unknown): AppPreferences {
  if (!isRecord(stored)) throw new Error(APP_PREFERENCES_ERRORS.notObject);
  const version = stored.schemaVersion;
  if (typeof version !== "number" || !READABLE_SCHEMA_VERSIONS.includes(version)) {
    throw new Error(APP_PREFERENCES_ERRORS.unsupportedVersion);
  }
  const record: AppPreferences = {
    schemaVersion: APP_PREFERENCES_SCHEMA_VERSION,
    weather: stored.weather === undefined ? defaultWeatherPreferences() : normalizeWeatherPreferences(stored.weather),
  } as AppPreferences;
  const accountSyncUpdatedAt = dateText(stored.accountSyncUpdatedAt);
  if (accountSyncUpdatedAt !== undefined) record.accountSyncUpdatedAt = accountSyncUpdatedAt;
  if (stored.weatherLocationChosen === true) record.weatherLocationChosen = true;
  const weatherUpdatedAt = dateText(stored.weatherUpdatedAt);
  if (weatherUpdatedAt !== undefined) record.weatherUpdatedAt = weatherUpdatedAt;
  record.ui = normalizeUiPreferences(stored.ui, version);
  return record;
}

// ---------------------------------------------------------------- account sync

// The interface settings the account's cloud sync carries besides the weather.
export const ACCOUNT_SYNC_UI_KEYS = [
  "weatherAlertsCollapsed",
  "pinnedLongTermGroups",
  "sidebarDisplayMode",
  "mapProjection",
  "showObservationStations",
  "showObservationStationsWithoutData",
  "niedStationSource",
  "showStationIntensityIcons",
  "showStationIntensityZero",
  "showSnetData",
  "showKmaPewsData",
  "showWolfxSeisNetData",
  "showFaultZones",
] as const satisfies readonly (keyof UiPreferences)[];

interface AccountSyncSettings {
  weather: WeatherPreferences;
  ui: Record<string, unknown>;
}

// What the cloud sync carries of a record.
export function accountSyncSettings(record: AppPreferences): AccountSyncSettings {
  const ui: Record<string, unknown> = {};
  for (const key of ACCOUNT_SYNC_UI_KEYS) ui[key] = record.ui[key];
  ui.niedStationSource = normalizeNiedStationSource(record.ui.niedStationSource, "auto");
  ui.stationDataCustomizationEnabled = false;
  return { weather: record.weather, ui };
}

// JSON text with the keys of every object sorted, so that two records with the
// same content compare equal whatever order they were built in.
export function sortedJsonText(value: unknown): string {
  return JSON.stringify(value, (_key, entry: unknown) => {
    if (!isRecord(entry)) return entry;
    return Object.fromEntries(Object.keys(entry).sort().map((key) => [key, entry[key]]));
  });
}

export function accountSyncFingerprint(record: AppPreferences): string {
  return sortedJsonText(accountSyncSettings(record));
}
