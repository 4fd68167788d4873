// The quality samples of the map's quality pass: the current reaction
// samples, plus one sample for every other displayed station that carries a
// measured intensity or PGA of its own, recent enough to judge.

import { stationIntensity, type StationProperties } from "@/map/station-display";
import type { ReactionSample } from "../../seismic/detection/station-frames";

export interface QualityFeature {
  geometry: { coordinates: readonly number[] };
  properties: StationProperties;
}

const MAX_AGE_MS = 10_000;
const MAX_AHEAD_MS = 2_000;
const PGA_WINDOW_MS = 3_000;

const timeOf = (value: unknown): number | null => {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value === "") return null;
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : null;
};

const finiteNumber = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

function measuredPga(properties: StationProperties): number | null {
  return finiteNumber(properties.pgaGal) ?? finiteNumber(properties.surfacePgaGal) ?? finiteNumber(properties.undergroundPgaGal);
}

// One feature's sample at `now`, or null when it has nothing to judge.
export function qualitySampleOf(feature: QualityFeature, now: number): ReactionSample | null {
  const p = feature.properties;
  const [longitude, latitude] = feature.geometry.coordinates;
  if (typeof p.id !== "string" || p.id === "" || !Number.isFinite(longitude) || !Number.isFinite(latitude)) return null;
  const network = typeof p.stationNetwork === "string" ? p.stationNetwork : undefined;
  if (p.measurementTimeVerified !== true && network !== "GLOBAL_SEISMIC") return null;
  const intensity = stationIntensity(p);
  const pgaAt = timeOf(p.pgaUpdatedAt);
  const at = intensity !== null ? timeOf(p.updatedAt) : (pgaAt ?? timeOf(p.updatedAt));
  if (at === null || at < now - MAX_AGE_MS || at > now + MAX_AHEAD_MS) return null;
  const pga = p.pgaEstimated === true ? null : measuredPga(p);
  const pgaMeasuredAt = pgaAt ?? at;
  const pgaUsable = pga !== null && Math.abs(pgaMeasuredAt - at) <= PGA_WINDOW_MS;
  if (intensity === null && !pgaUsable) return null;
  const sample: ReactionSample = {
    id: p.id,
    longitude: longitude!,
    latitude: latitude!,
    intensity: intensity ?? Number.NaN,
    observedAt: at,
  };
  if (typeof p.title === "string") sample.label = p.title;
  if (typeof p.region === "string") sample.region = p.region;
  if (network !== undefined) sample.network = network;
  if (pgaUsable) {
    sample.pgaGal = pga;
    sample.pgaObservedAt = pgaMeasuredAt;
  }
  return sample;
}

// The reaction samples, then the other displayed stations' samples.
export function buildQualitySamples(features: Iterable<QualityFeature>, now: number, reactionSamples: readonly ReactionSample[]): ReactionSample[] {
  const samples = [...reactionSamples];
  const taken = new Set(reactionSamples.map((sample) => sample.id));
  for (const feature of features) {
    const id = feature.properties.id;
    if (taken.has(id)) continue;
    const sample = qualitySampleOf(feature, now);
    if (!sample) continue;
    taken.add(id);
    samples.push(sample);
  }
  return samples;
}
