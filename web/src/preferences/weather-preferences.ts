// The weather part of the app preferences record (schema "1.3.0"): its data
// contract, the rules a valid record keeps, the upgrade of records written by
// earlier versions, and the record a new installation starts with.
//
// `normalizeWeatherPreferences` is the one entry: it answers a valid record
// (a copy) or throws an Error with one of the WEATHER_ERRORS texts.

import { Type, type Static } from "@sinclair/typebox";
import { Value } from "@sinclair/typebox/value";

const WEATHER_SCHEMA_VERSION = "1.3.0";
const LEGACY_WEATHER_VERSIONS = ["1.0.0", "1.1.0", "1.2.0"] as const;

const WEATHER_ERRORS = {
  schema: "Weather preferences do not match schema version 1.3.0",
  duplicate: "Weather preferences contain duplicate saved locations",
  order: "Weather preferences saved-location order must be contiguous",
  defaultLocation: "Weather preferences must contain exactly one default location",
  lastUsed: "Weather preferences last-used location must be saved",
} as const;

const OptionalText = Type.Optional(Type.Union([Type.String(), Type.Null()]));

const WeatherLocationSchema = Type.Object(
  {
    id: Type.String({ minLength: 1 }),
    name: Type.String(),
    admin1: Type.Union([Type.String(), Type.Null()]),
    admin2: OptionalText,
    admin3: OptionalText,
    admin4: OptionalText,
    countryCode: Type.String({ minLength: 2, maxLength: 2 }),
    latitude: Type.Number({ minimum: -90, maximum: 90 }),
    longitude: Type.Number({ minimum: -180, maximum: 180 }),
    timezone: Type.String(),
  },
  { additionalProperties: false },
);

export const SavedWeatherLocationSchema = Type.Object(
  {
    location: WeatherLocationSchema,
    label: Type.Union([Type.String({ minLength: 1, maxLength: 40 }), Type.Null()]),
    isDefault: Type.Boolean(),
    sortOrder: Type.Integer({ minimum: 0 }),
  },
  { additionalProperties: false },
);

export const WeatherPreferencesSchema = Type.Object(
  {
    schemaVersion: Type.Literal(WEATHER_SCHEMA_VERSION),
    savedLocations: Type.Array(SavedWeatherLocationSchema, { minItems: 1, maxItems: 20 }),
    lastUsedLocationId: Type.Union([Type.String(), Type.Null()]),
    temperatureUnit: Type.Union([Type.Literal("celsius"), Type.Literal("fahrenheit")]),
    windSpeedUnit: Type.Union([
      Type.Literal("kilometres-per-hour"),
      Type.Literal("metres-per-second"),
      Type.Literal("knots"),
      Type.Literal("china-wind-scale"),
    ]),
    pressureUnit: Type.Union([Type.Literal("hectopascal"), Type.Literal("kilopascal")]),
    hourlyForecastHours: Type.Union([Type.Literal(24), Type.Literal(72)]),
    refreshIntervalMinutes: Type.Integer({ minimum: 5, maximum: 120 }),
    refreshOnResume: Type.Boolean(),
    reduceRefreshOnMeteredConnection: Type.Boolean(),
    weatherEffectsEnabled: Type.Boolean(),
  },
  { additionalProperties: false },
);

type WeatherLocation = Static<typeof WeatherLocationSchema>;
export type SavedWeatherLocation = Static<typeof SavedWeatherLocationSchema>;
export type WeatherPreferences = Static<typeof WeatherPreferencesSchema>;

export const DEFAULT_WEATHER_LOCATION_ID = "geo:116.41,39.9";

export function defaultWeatherPreferences(): WeatherPreferences {
  return {
    schemaVersion: WEATHER_SCHEMA_VERSION,
    savedLocations: [
      {
        location: {
          id: DEFAULT_WEATHER_LOCATION_ID,
          name: "北京市",
          admin1: "北京市",
          countryCode: "CN",
          latitude: 39.9042,
          longitude: 116.4074,
          timezone: "Asia/Shanghai",
        },
        label: null,
        isDefault: true,
        sortOrder: 0,
      },
    ],
    lastUsedLocationId: DEFAULT_WEATHER_LOCATION_ID,
    temperatureUnit: "celsius",
    windSpeedUnit: "kilometres-per-hour",
    pressureUnit: "hectopascal",
    hourlyForecastHours: 24,
    refreshIntervalMinutes: 15,
    refreshOnResume: true,
    reduceRefreshOnMeteredConnection: true,
    weatherEffectsEnabled: true,
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The rules the schema cannot state; the first broken one is thrown.
function checkWeatherRules(weather: WeatherPreferences): void {
  const ids = weather.savedLocations.map((saved) => saved.location.id);
  if (new Set(ids).size !== ids.length) throw new Error(WEATHER_ERRORS.duplicate);
  const orders = weather.savedLocations.map((saved) => saved.sortOrder).sort((a, b) => a - b);
  if (orders.some((order, index) => order !== index)) throw new Error(WEATHER_ERRORS.order);
  if (weather.savedLocations.filter((saved) => saved.isDefault).length !== 1) {
    throw new Error(WEATHER_ERRORS.defaultLocation);
  }
  if (weather.lastUsedLocationId !== null && !ids.includes(weather.lastUsedLocationId)) {
    throw new Error(WEATHER_ERRORS.lastUsed);
  }
}

// The record rebuilt in declared member order, whatever order it was stored in
// (the back end hands records back with their keys sorted).
function inDeclaredOrder(weather: WeatherPreferences): WeatherPreferences {
  const location = (place: WeatherLocation): WeatherLocation => {
    const ordered: Record<string, unknown> = { id: place.id, name: place.name, admin1: place.admin1 };
    if (place.admin2 !== undefined) ordered.admin2 = place.admin2;
    if (place.admin3 !== undefined) ordered.admin3 = place.admin3;
    if (place.admin4 !== undefined) ordered.admin4 = place.admin4;
    ordered.countryCode = place.countryCode;
    ordered.latitude = place.latitude;
    ordered.longitude = place.longitude;
    ordered.timezone = place.timezone;
    return ordered as WeatherLocation;
  };
  return {
    schemaVersion: weather.schemaVersion,
    savedLocations: weather.savedLocations.map((saved) => ({
      location: location(saved.location),
      label: saved.label,
      isDefault: saved.isDefault,
      sortOrder: saved.sortOrder,
    })),
    lastUsedLocationId: weather.lastUsedLocationId,
    temperatureUnit: weather.temperatureUnit,
    windSpeedUnit: weather.windSpeedUnit,
    pressureUnit: weather.pressureUnit,
    hourlyForecastHours: weather.hourlyForecastHours,
    refreshIntervalMinutes: weather.refreshIntervalMinutes,
    refreshOnResume: weather.refreshOnResume,
    reduceRefreshOnMeteredConnection: weather.reduceRefreshOnMeteredConnection,
    weatherEffectsEnabled: weather.weatherEffectsEnabled,
  };
}

function validateWeather(candidate: unknown): WeatherPreferences {
  if (!Value.Check(WeatherPreferencesSchema, candidate)) throw new Error(WEATHER_ERRORS.schema);
  checkWeatherRules(candidate);
  return inDeclaredOrder(candidate);
}

// Versions 1.0.0 to 1.2.0: the daily forecast length went away, the last-used
// location arrived in 1.1.0 and the weather effects switch in 1.2.0.
function upgradeLegacyWeather(stored: Record<string, unknown>): Record<string, unknown> | null {
  const version = stored.schemaVersion;
  if (!LEGACY_WEATHER_VERSIONS.includes(version as (typeof LEGACY_WEATHER_VERSIONS)[number])) return null;
  const locations = stored.savedLocations;
  if (!Array.isArray(locations)) return null;
  const upgraded: Record<string, unknown> = { ...stored, schemaVersion: WEATHER_SCHEMA_VERSION };
  delete upgraded.dailyForecastDays;
  if (version === "1.0.0") {
    const idOf = (saved: unknown) => (isRecord(saved) && isRecord(saved.location) ? saved.location.id : undefined);
    const chosen = locations.find((saved) => isRecord(saved) && saved.isDefault === true) ?? locations[0];
    const id = chosen === undefined ? undefined : idOf(chosen);
    upgraded.lastUsedLocationId = typeof id === "string" ? id : null;
  }
  if (version !== "1.2.0") upgraded.weatherEffectsEnabled = true;
  return upgraded;
}

export function normalizeWeatherPreferences(stored: unknown): WeatherPreferences {
  const copy = JSON.parse(JSON.stringify(stored ?? null)) as unknown;
  if (Value.Check(WeatherPreferencesSchema, copy)) return validateWeather(copy);
  const upgraded = isRecord(copy) ? upgradeLegacyWeather(copy) : null;
  if (!upgraded) throw new Error(WEATHER_ERRORS.schema);
  return validateWeather(upgraded);
}
