// The records of the weather API that the pages read and the in-page router
// writes: locations, the four weather sections, the source status and the
// error detail. Times are UTC RFC 3339 texts ending in "Z".

export interface LocationRef {
  id: string;
  name: string;
  admin1: string | null;
  admin2?: string | null;
  admin3?: string | null;
  admin4?: string | null;
  countryCode: string;
  latitude: number;
  longitude: number;
  timezone: string;
}

export interface LocationSearchResult {
  location: LocationRef;
  providerLocationId: string | null;
}

export interface DataSourceRef {
  id: string;
  name: string;
  kind: string;
  homepageUrl: string | null;
  attributionRequired: boolean;
}

export interface LocationSearchResponse {
  results: LocationSearchResult[];
  source: DataSourceRef;
  attribution: string[];
  fetchedAt: string;
}

export interface CurrentWeather {
  observedAt: string;
  temperatureC: number;
  apparentTemperatureC: number;
  condition: string;
  weatherCode: string;
  humidityPct: number;
  precipitationMm: number;
  pressureHpa: number;
  visibilityKm: number;
  windDirectionDeg: number;
  windDirection: string;
  windSpeedKph: number;
}

export interface HourlyForecast {
  forecastAt: string;
  temperatureC: number;
  precipitationProbabilityPct: number;
  precipitationMm: number;
  condition: string;
  weatherCode: string;
  windSpeedKph: number;
}

export interface DailyForecast {
  forecastDate: string;
  temperatureMinC: number;
  temperatureMaxC: number;
  precipitationProbabilityPct: number | null;
  precipitationMm: number;
  conditionDay: string;
  weatherCodeDay: string;
  conditionNight: string;
  weatherCodeNight: string;
}

export type WarningSeverity = "info" | "minor" | "moderate" | "severe" | "extreme" | "unknown";
export type WeatherAlertStatus = "active" | "cancelled" | "expired" | "test";

export interface WeatherAlert {
  id: string;
  senderName: string | null;
  issuedAt: string;
  effectiveAt: string | null;
  expiresAt: string | null;
  status: WeatherAlertStatus;
  severity: WarningSeverity;
  eventCode: string;
  eventName: string;
  headline: string;
  description: string;
  instruction: string | null;
  region: string;
  color: string | null;
  isTest: boolean;
}

export type ApiErrorCode =
  | "UPSTREAM_UNAVAILABLE"
  | "UPSTREAM_TIMEOUT"
  | "RATE_LIMITED"
  | "NETWORK_OFFLINE"
  | "PROTOCOL_INCOMPATIBLE"
  | "NOT_FOUND"
  | "AUTH_REQUIRED"
  | "ENTITLEMENT_REQUIRED";

export interface ApiErrorDetail {
  code: ApiErrorCode;
  message: string;
  retryable: boolean;
  traceId: string;
}

export type SectionStatus = "ready" | "stale" | "unavailable" | "empty" | "planned";

export interface WeatherSection<Data> {
  status: SectionStatus;
  data: Data | null;
  source: DataSourceRef | null;
  attribution: string;
  updatedAt: string | null;
  fetchedAt: string;
  freshness: "live" | "cached" | "stale" | null;
  error: ApiErrorDetail | null;
}

export interface WeatherSourceStatus {
  providerId: string;
  displayName: string;
  status: "ready" | "degraded" | "unavailable" | "unconfigured";
  lastSuccessAt: string | null;
  cacheStatus: "fresh" | "stale" | "empty";
  attribution: string[];
  message: string | null;
}

// What a provider operation answers: the data, the provider's attribution
// parts and the provider's own time of the data.
export interface ProviderResult<Data> {
  data: Data;
  attribution: string[];
  updatedAt: string | null;
}

// Location ids are "geo:<longitude>,<latitude>"; anything else, or a point
// off the globe, is no location.
export function parseLocationId(id: string): { longitude: number; latitude: number } | null {
  const match = /^geo:(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?)$/.exec(id);
  if (!match) return null;
  const longitude = Number(match[1]);
  const latitude = Number(match[2]);
  if (!Number.isFinite(longitude) || !Number.isFinite(latitude)) return null;
  if (longitude < -180 || longitude > 180 || latitude < -90 || latitude > 90) return null;
  return { longitude, latitude };
}

function roundCoordinate(value: number): string {
  return String(Number(value.toFixed(2)));
}

export function locationIdOf(longitude: number, latitude: number): string {
  return `geo:${roundCoordinate(longitude)},${roundCoordinate(latitude)}`;
}

export function isoTime(ms: number): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
}

// A warning of any hazard as the home page lists it.
export interface HazardNotice {
  id: string;
  hazard: "weather" | "ocean" | "earthquake";
  title: string;
  region: string;
  severity: WarningSeverity;
  issuedAt: string;
  expiresAt: string | null;
  isTest: boolean;
}
