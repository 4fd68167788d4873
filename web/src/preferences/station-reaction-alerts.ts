// The station-reaction alert settings: five bands, each with a threshold and
// what it does when crossed, and the three radii the alerts look within.

import { Type, type Static } from "@sinclair/typebox";
import { boolOr, isFiniteNumber, isRecord, roundedOr } from "./value-rules";

export const REACTION_BAND_IDS = ["shindo0", "shindo1", "pga1", "shindo2", "pga2"] as const;
export type ReactionBandId = (typeof REACTION_BAND_IDS)[number];

export const SHINDO_THRESHOLDS = [-1, -0.5, -0.2, 0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5] as const;
export const PGA_THRESHOLDS = [1, 2, 4, 8, 10, 20, 40, 80, 100, 150, 200, 300, 400, 800] as const;

const DEFAULT_REACTION_THRESHOLDS: Record<ReactionBandId, number> = {
  shindo0: -0.2,
  shindo1: 1.5,
  pga1: 8,
  shindo2: 4.5,
  pga2: 200,
};
const DEFAULT_REACTION_RADII_KM = [45, 60, 115] as const;
const RADIUS_RANGE_KM = [10, 800] as const;

const ReactionBandSchema = Type.Object({
  threshold: Type.Number(),
  sound: Type.Boolean(),
  openWindow: Type.Boolean(),
  localOnly: Type.Boolean(),
});

export const StationReactionAlertsSchema = Type.Object({
  bands: Type.Object(Object.fromEntries(REACTION_BAND_IDS.map((id) => [id, ReactionBandSchema])) as Record<ReactionBandId, typeof ReactionBandSchema>),
  radiusKm: Type.Tuple([Type.Number(), Type.Number(), Type.Number()]),
});

export type ReactionBand = Static<typeof ReactionBandSchema>;
export type StationReactionAlerts = { bands: Record<ReactionBandId, ReactionBand>; radiusKm: [number, number, number] };

const isShindoBand = (id: ReactionBandId) => id.startsWith("shindo");

function readThreshold(id: ReactionBandId, stored: unknown): number {
  const allowed: readonly number[] = isShindoBand(id) ? SHINDO_THRESHOLDS : PGA_THRESHOLDS;
  return isFiniteNumber(stored) && allowed.includes(stored) ? stored : DEFAULT_REACTION_THRESHOLDS[id];
}

function readBand(id: ReactionBandId, stored: unknown): ReactionBand {
  const band = isRecord(stored) ? stored : {};
  return {
    threshold: readThreshold(id, band.threshold),
    sound: boolOr(band.sound, true),
    openWindow: boolOr(band.openWindow, false),
    localOnly: boolOr(band.localOnly, false),
  };
}

export function normalizeStationReactionAlerts(stored: unknown): StationReactionAlerts {
  const record = isRecord(stored) ? stored : {};
  const storedBands = isRecord(record.bands) ? record.bands : {};
  const bands = Object.fromEntries(REACTION_BAND_IDS.map((id) => [id, readBand(id, storedBands[id])])) as Record<
    ReactionBandId,
    ReactionBand
  >;
  // Bands of one scale must rise from the lowest to the highest; otherwise the
  // scale's thresholds all return to their defaults.
  if (!(bands.shindo0.threshold < bands.shindo1.threshold && bands.shindo1.threshold < bands.shindo2.threshold)) {
    for (const id of ["shindo0", "shindo1", "shindo2"] as const) bands[id].threshold = DEFAULT_REACTION_THRESHOLDS[id];
  }
  if (!(bands.pga1.threshold < bands.pga2.threshold)) {
    for (const id of ["pga1", "pga2"] as const) bands[id].threshold = DEFAULT_REACTION_THRESHOLDS[id];
  }
  const radii = Array.isArray(record.radiusKm) ? record.radiusKm : [];
  const radiusKm = DEFAULT_REACTION_RADII_KM.map((fallback, index) =>
    roundedOr(radii[index], RADIUS_RANGE_KM[0], RADIUS_RANGE_KM[1], fallback),
  ) as [number, number, number];
  return { bands, radiusKm };
}
