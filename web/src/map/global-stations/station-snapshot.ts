// The global station snapshot as the page accepts it: every field checked
// against its bound, invalid stations and providers dropped, and a snapshot
// that breaks the outer bounds refused whole.

import type { GlobalStation } from "@/platform/contracts";

export const INVALID_STATION_SNAPSHOT = "Invalid station snapshot";
export const MAX_SNAPSHOT_STATIONS = 16_000;
export const MAX_SNAPSHOT_PROVIDERS = 32;

export type GlobalStationStatus = GlobalStation["status"];

// A station as accepted: the command's record with the defaults filled in
// (a sample rate always, and any product text within its bound).
export type ValidStation = Omit<GlobalStation, "sampleRate" | "product"> & { sampleRate: number; product: string };

export interface ValidProvider {
  id: string;
  name: string;
  status: string;
  error: string | null;
  metadataReady?: number;
  subscribed?: number;
  selected?: number;
}

export interface ValidSnapshot {
  schemaVersion: 1;
  generatedAt: number;
  stations: ValidStation[];
  providers: ValidProvider[];
  // Set on a merged snapshot: when the GlobalQuake part was generated.
  gqGeneratedAt?: number;
}

const PHYSICAL_ID = /^[A-Z0-9]{1,8}\.[A-Z0-9]{1,12}$/;
const STATUSES = new Set(["fresh", "delayed", "stale", "waiting"]);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const text = (value: unknown, max: number): value is string => typeof value === "string" && value.length <= max;
const timeOrNull = (value: unknown): number | null | undefined => (value === null ? null : finite(value) ? value : undefined);
const boundedCount = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0 && (value as number) <= MAX_SNAPSHOT_STATIONS;

function optionalText(value: unknown, max: number, fallback: string): string | undefined {
  if (value === undefined || value === null) return fallback;
  return text(value, max) ? value : undefined;
}

export function validateStation(raw: unknown): ValidStation | null {
  if (!isRecord(raw)) return null;
  const { physicalId, nslc, provider, providerName, latitude, longitude, status } = raw;
  if (!text(physicalId, 32) || !PHYSICAL_ID.test(physicalId)) return null;
  if (!text(nslc, 64) || !text(provider, 32) || !text(providerName, 80)) return null;
  const label = optionalText(raw.label, 180, physicalId);
  if (label === undefined) return null;
  if (!finite(latitude) || Math.abs(latitude) > 90 || !finite(longitude) || Math.abs(longitude) > 180) return null;
  const sampleEndAt = timeOrNull(raw.sampleEndAt);
  const receivedAt = timeOrNull(raw.receivedAt);
  const amplitudeAt = timeOrNull(raw.amplitudeAt);
  if (sampleEndAt === undefined || receivedAt === undefined || amplitudeAt === undefined) return null;
  const upstream = raw.upstreamSampleEndAt === undefined ? undefined : timeOrNull(raw.upstreamSampleEndAt);
  if (raw.upstreamSampleEndAt !== undefined && upstream === undefined) return null;
  const sampleRate = raw.sampleRate === undefined || raw.sampleRate === null ? 0 : raw.sampleRate;
  if (!finite(sampleRate) || sampleRate < 0) return null;
  const responseStatus = optionalText(raw.responseStatus, 40, "unavailable");
  const product = optionalText(raw.product, 40, "waveform");
  if (responseStatus === undefined || product === undefined) return null;
  if (typeof status !== "string" || !STATUSES.has(status)) return null;
  const pga = raw.verticalPgaGal;
  if (pga !== null && pga !== undefined && (!finite(pga) || pga < 0 || pga > 5_000)) return null;
  const station: ValidStation = {
    physicalId,
    nslc,
    provider,
    providerName,
    label,
    latitude,
    longitude,
    sampleEndAt,
    receivedAt,
    sampleRate,
    responseStatus,
    status: status as GlobalStationStatus,
    verticalPgaGal: finite(pga) ? pga : null,
    amplitudeAt,
    product,
  };
  if (upstream !== undefined) station.upstreamSampleEndAt = upstream;
  if (product === "gq-station-summary") {
    const gq = raw.gqMaxIntensity;
    if (gq !== null && gq !== undefined && (!finite(gq) || gq < 0)) return null;
    station.gqMaxIntensity = finite(gq) ? gq : null;
  }
  return station;
}

export function validateProvider(raw: unknown): ValidProvider | null {
  if (!isRecord(raw) || !text(raw.id, 32) || !text(raw.name, 80) || !text(raw.status, 32)) return null;
  if (raw.error !== null && raw.error !== undefined && !text(raw.error, 300)) return null;
  const provider: ValidProvider = { id: raw.id, name: raw.name, status: raw.status, error: typeof raw.error === "string" ? raw.error : null };
  if (raw.metadataReady !== undefined) {
    if (!boundedCount(raw.metadataReady)) return null;
    provider.metadataReady = raw.metadataReady;
  }
  if (raw.subscribed !== undefined || raw.selected !== undefined) {
    const { subscribed, selected } = raw;
    if (subscribed !== undefined && !boundedCount(subscribed)) return null;
    if (selected !== undefined && !boundedCount(selected)) return null;
    if (boundedCount(subscribed) && boundedCount(selected) && subscribed > selected) return null;
    if (boundedCount(subscribed)) provider.subscribed = subscribed;
    if (boundedCount(selected)) provider.selected = selected;
  }
  return provider;
}

// Throws INVALID_STATION_SNAPSHOT when the outer shape or its bounds fail.
export function validateStationSnapshot(value: unknown): ValidSnapshot {
  if (!isRecord(value) || value.schemaVersion !== 1 || !finite(value.generatedAt)) throw new Error(INVALID_STATION_SNAPSHOT);
  const { stations, providers } = value;
  if (!Array.isArray(stations) || stations.length > MAX_SNAPSHOT_STATIONS) throw new Error(INVALID_STATION_SNAPSHOT);
  if (!Array.isArray(providers) || providers.length > MAX_SNAPSHOT_PROVIDERS) throw new Error(INVALID_STATION_SNAPSHOT);
  const byId = new Map<string, ValidStation>();
  for (const raw of stations) {
    const station = validateStation(raw);
    if (!station) continue;
    const known = byId.get(station.physicalId);
    if (known && (known.sampleEndAt ?? -Infinity) >= (station.sampleEndAt ?? -Infinity)) continue;
    byId.set(station.physicalId, station);
  }
  const validProviders: ValidProvider[] = [];
  for (const raw of providers) {
    const provider = validateProvider(raw);
    if (provider) validProviders.push(provider);
  }
  return { schemaVersion: 1, generatedAt: value.generatedAt, stations: [...byId.values()], providers: validProviders };
}

// ---------------------------------------------------------------- GQ merge

export const GQ_PROVIDER_ID = "globalquake";
export const GQ_SAME_SITE_KM = 0.15;
export const MAX_REMEMBERED_IDS = 32_000;
const KM_PER_DEGREE = 111.2;

// Distance on a local flat approximation; longitudes wrap across the antimeridian.
export function flatDistanceKm(a: { latitude: number; longitude: number }, b: { latitude: number; longitude: number }): number {
  let dLon = Math.abs(a.longitude - b.longitude);
  if (dLon > 180) dLon = 360 - dLon;
  const cos = Math.cos((((a.latitude + b.latitude) / 2) * Math.PI) / 180);
  return Math.hypot((a.latitude - b.latitude) * KM_PER_DEGREE, dLon * KM_PER_DEGREE * cos);
}

const stationCode = (physicalId: string) => physicalId.slice(physicalId.indexOf(".") + 1);
const networkCode = (physicalId: string) => physicalId.slice(0, physicalId.indexOf("."));

function isGqSummary(station: ValidStation): boolean {
  const network = networkCode(station.physicalId);
  return station.provider === GQ_PROVIDER_ID && station.product === "gq-station-summary" && network !== "AM" && network !== "RS";
}

// The direct snapshot with the GlobalQuake stations it lacks. `remembered`
// holds the direct ids seen so far; once it is full the GQ part is left out.
export function mergeGqSnapshot(direct: ValidSnapshot, gq: ValidSnapshot | null, remembered: ReadonlySet<string>): ValidSnapshot {
  if (!gq || remembered.size >= MAX_REMEMBERED_IDS) return direct;
  const directIds = new Set(direct.stations.map((station) => station.physicalId));
  const byCode = new Map<string, ValidStation[]>();
  for (const station of direct.stations) {
    const code = stationCode(station.physicalId);
    byCode.set(code, [...(byCode.get(code) ?? []), station]);
  }
  const added: ValidStation[] = [];
  for (const station of gq.stations) {
    if (directIds.has(station.physicalId) || remembered.has(station.physicalId)) continue;
    if (isGqSummary(station) && (byCode.get(stationCode(station.physicalId)) ?? []).some((other) => flatDistanceKm(station, other) <= GQ_SAME_SITE_KM)) continue;
    added.push(station);
  }
  return {
    ...direct,
    gqGeneratedAt: gq.generatedAt,
    stations: [...direct.stations, ...added],
    providers: [...direct.providers, ...gq.providers.filter((provider) => provider.id === GQ_PROVIDER_ID)],
  };
}
