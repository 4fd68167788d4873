// Turning what the page knows about a station into the hypocentre engine's
// motion observations: a map-feed station feature (NIED, TREM, P-Alert, KMA,
// Wolfx), the user's own station from its reading and imported metadata, and
// NIED's per-layer values dated by the frames seen for each layer.
//
// Plain functions: `now` is the corrected clock of the caller; nothing here
// reads a clock of its own. An observation is null whenever the data cannot be
// trusted as a live reading (stale, unverified time, test or planned station).
import type { StationMetadataSummary, StationStatus } from "@/platform/contracts";
import type { StationFeature } from "@/map/station-lists";
import type { AmplitudeKind, HypMode, HypStation, MotionObservation, StationSource } from "@/seismic/hypocentre/records";
import { isFresh } from "@/seismic/hypocentre/sources";

// The map feeds' network tags and the engine's sources. S-net carries no
// onsets the engine can use and is never observed.
const SOURCE_OF_TAG: Readonly<Record<string, StationSource>> = Object.freeze({
  k_NET: "nied",
  kiK_net: "nied",
  KMA_PEWS: "kma",
  TREM: "trem",
  PALERT: "palert",
  WOLFX_SEIS_NET: "wolfx",
  S_net: "snet",
});

// The user's own station counts only while its last sample is this recent.
const OWN_STATION_FRESH_MS = 30_000;

function sourceOfTag(tag: unknown): StationSource | null {
  if (typeof tag !== "string" || !Object.prototype.hasOwnProperty.call(SOURCE_OF_TAG, tag)) return null;
  const source = SOURCE_OF_TAG[tag]!;
  return source === "snet" ? null : source;
}

const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// A decimal number written as text ("3.2", "-0.4"); "---" and the like are not.
function decimalText(value: unknown): number | null {
  if (typeof value !== "string" || !/^-?\d+(\.\d+)?$/.test(value.trim())) return null;
  return Number(value.trim());
}

function timeOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value === "") return null;
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : null;
}

function amplitudeKindOf(source: StationSource, pgaGal: number | null, estimated: boolean, pgaSource: unknown): AmplitudeKind {
  if (source === "kma" || (pgaGal !== null && estimated)) return "category";
  if (pgaGal !== null && pgaSource === "waveform") return "instrument";
  if (source === "nied") return "image";
  if (pgaGal === null) return "unavailable";
  return "instrument";
}

// The observation a map-feed station feature gives at `now`, or null.
export function featureObservation(feature: StationFeature, mode: HypMode, now: number): MotionObservation | null {
  const p = feature.properties;
  const source = sourceOfTag(p.stationNetwork);
  if (!source) return null;
  if (p.isSuspended === true || p.hasData === false || p.status === "planned") return null;
  if (source === "wolfx" && p.participatesInReaction === false) return null;
  if (mode === "live" && (p.isTest === true || p.customData === true || p.status === "test")) return null;
  if (p.measurementTimeVerified !== true) return null;
  const observedAt = timeOf(p.updatedAt);
  if (observedAt === null || !isFresh(source, observedAt, now)) return null;

  const intensity = finite(p.instrumentalIntensity) ?? decimalText(p.surfaceIntensity) ?? decimalText(p.undergroundIntensity);
  const pgaAt = timeOf(p.pgaUpdatedAt) ?? observedAt;
  const pga = finite(p.pgaGal);
  const pgaGal = pga !== null && isFresh(source, pgaAt, now) ? pga : null;
  if (intensity === null && pgaGal === null) return null;

  const [longitude, latitude] = feature.geometry.coordinates as [number, number];
  const code = typeof p.stationCode === "string" && p.stationCode !== "" ? p.stationCode : null;
  const station: HypStation = {
    id: feature.id,
    physicalId: code ? `${source}:${code}` : feature.id,
    label: typeof p.title === "string" ? p.title : feature.id,
    source,
    latitude,
    longitude,
    elevationM: 0,
  };
  return {
    station,
    observedAt,
    receivedAt: now,
    intensity,
    pgaGal,
    ...(pgaGal !== null ? { pgaObservedAt: pgaAt } : {}),
    mode,
    amplitudeKind: amplitudeKindOf(source, pgaGal, p.pgaEstimated === true, p.pgaSource),
  };
}

// The user's own station as the engine sees it, from the imported metadata.
function ownStation(metadata: StationMetadataSummary): HypStation | null {
  const { networkCode, stationCode, locationCode, latitude, longitude } = metadata;
  if (!networkCode || !stationCode || latitude === null || longitude === null) return null;
  return {
    id: [networkCode, stationCode, locationCode ?? ""].join("."),
    physicalId: `own:${networkCode}.${stationCode}`,
    label: stationCode,
    source: "local-waveform",
    latitude,
    longitude,
    elevationM: finite(metadata.elevationM) ?? 0,
  };
}

// The own station's observation: only an online station with a fresh sample
// and a finite intensity counts.
export function ownStationObservation(reading: StationStatus | null, metadata: StationMetadataSummary | null, now: number): MotionObservation | null {
  if (!reading || !metadata || reading.connectionState !== "online") return null;
  const seenAt = finite(reading.lastSeenAtMs);
  const intensity = finite(reading.intensity);
  if (seenAt === null || intensity === null || !isFresh("local-waveform", seenAt, now) || now - seenAt > OWN_STATION_FRESH_MS) return null;
  const station = ownStation(metadata);
  if (!station) return null;
  return {
    station,
    observedAt: seenAt,
    receivedAt: now,
    intensity,
    pgaGal: finite(reading.pgaGal),
    mode: "live",
    amplitudeKind: "instrument",
  };
}
