// The samples a detection round and the realtime card read from the map's
// station features: enabled land stations with a recent, verified reading.
import type { StationFeature } from "../station-lists";
import type { PanelSample } from "../realtime-intensity/realtime-ranking";
import { ownStationQuarantineId } from "./station-quarantine";

const SAMPLE_MAX_AGE_MS = 30_000;
const SAMPLE_MAX_AHEAD_MS = 2_000;

export interface StationSample extends PanelSample {
  longitude: number;
  latitude: number;
  network: string;
  pgaGal?: number | null;
  pgaAt?: number | null;
}

const NO_VALUE = "---";

function finite(value: unknown): number | null {
  const number = typeof value === "string" && value.trim() !== "" && value !== NO_VALUE ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) ? number : null;
}

function timeOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value === "") return null;
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : null;
}

export function stationSamples(
  features: Iterable<StationFeature>,
  options: { now: number; hidden?: ReadonlySet<string>; quarantined?: ReadonlySet<string>; niedFrameAt?: number | null },
): StationSample[] {
  const samples: StationSample[] = [];
  for (const feature of features) {
    const p = feature.properties;
    if (options.hidden?.has(feature.id) || options.quarantined?.has(feature.id)) continue;
    if (p.stationNetwork === "S_net" || p.participatesInReaction === false || p.measurementTimeVerified === false) continue;
    const nied = p.stationNetwork === "k_NET" || p.stationNetwork === "kiK_net";
    const observedAt = nied && typeof options.niedFrameAt === "number" ? options.niedFrameAt : timeOf(p.updatedAt);
    if (observedAt === null || options.now - observedAt > SAMPLE_MAX_AGE_MS || observedAt - options.now > SAMPLE_MAX_AHEAD_MS) continue;
    const intensity = finite(p.surfaceIntensity) ?? finite(p.undergroundIntensity) ?? finite(p.instrumentalIntensity);
    if (intensity === null) continue;
    const [longitude, latitude] = feature.geometry.coordinates as [number, number];
    samples.push({
      id: feature.id,
      label: typeof p.title === "string" ? p.title : feature.id,
      region: typeof p.stationRegion === "string" ? p.stationRegion : null,
      intensity,
      continuousIntensity: finite(p.instrumentalIntensity),
      observedAt,
      longitude,
      latitude,
      network: p.stationNetwork ?? "",
      pgaGal: finite(p.pgaGal),
      pgaAt: timeOf(p.pgaUpdatedAt),
    });
  }
  return samples;
}

interface OwnStationReading {
  connectionState: string;
  pgaGal: number | null;
  intensity: number | null;
  lastSeenAtMs: number | null;
}

// The own station's live reading as a detection sample (live mode only), under
// its quarantine id; null while it is not online, unplaced or without a value.
export function ownStationSample(
  reading: OwnStationReading | null,
  metadata: { networkCode: string; stationCode: string; latitude: number | null; longitude: number | null } | null,
  label: string,
  now: number,
): StationSample | null {
  if (reading?.connectionState !== "online" || !metadata || metadata.latitude === null || metadata.longitude === null) return null;
  const intensity = finite(reading.intensity);
  if (intensity === null) return null;
  const observedAt = finite(reading.lastSeenAtMs) ?? now;
  return {
    id: ownStationQuarantineId(metadata.networkCode, metadata.stationCode),
    label,
    region: null,
    intensity,
    continuousIntensity: intensity,
    observedAt,
    longitude: metadata.longitude,
    latitude: metadata.latitude,
    network: "OWN",
    pgaGal: finite(reading.pgaGal),
    pgaAt: finite(reading.pgaGal) === null ? null : observedAt,
  };
}
