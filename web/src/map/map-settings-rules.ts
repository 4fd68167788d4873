// The map settings' rules: which preference key a control of each map
// writes, the location check, and the choices a reaction band may take.
import type { TextKey } from "@/i18n/text-tables";
import { OBSERVATION_MAP_COPIES } from "@/preferences/ui-preferences";
import type { UiPreferenceKey } from "@/preferences/ui-preferences-record";
import {
  PGA_THRESHOLDS,
  SHINDO_THRESHOLDS,
  type ReactionBandId,
  type StationReactionAlerts,
} from "@/preferences/station-reaction-alerts";

export type MapMode = "observation" | "geological";
export type PerMapKey = keyof typeof OBSERVATION_MAP_COPIES;

// The observation map keeps its own copy of each per-map key.
export function mapKey(mode: MapMode, general: PerMapKey): UiPreferenceKey {
  return mode === "observation" ? OBSERVATION_MAP_COPIES[general] : general;
}

// The six sources of a map's layer list: each its key, its label and its failure text.
interface LayerSource {
  id: string;
  label: TextKey;
  // A per-map key, or the shared key of the global stations.
  key: PerMapKey | "showGlobalStations";
  error: TextKey;
}

export const LAYER_SOURCES: readonly LayerSource[] = [
  { id: "global", label: "mapSettings.source.global", key: "showGlobalStations", error: "mapSettings.error.layer" },
  { id: "nied", label: "mapSettings.source.nied", key: "showObservationStations", error: "mapSettings.error.layer" },
  { id: "snet", label: "mapSettings.source.snet", key: "showSnetData", error: "mapSettings.error.snet" },
  { id: "kmaPews", label: "mapSettings.source.kmaPews", key: "showKmaPewsData", error: "mapSettings.error.kmaPews" },
  { id: "trem", label: "mapSettings.source.trem", key: "showTremData", error: "mapSettings.error.trem" },
  { id: "palert", label: "mapSettings.source.palert", key: "showPalertData", error: "mapSettings.error.palert" },
];

export function sourceKey(mode: MapMode, source: LayerSource): UiPreferenceKey {
  return source.key === "showGlobalStations" ? "showGlobalStations" : mapKey(mode, source.key);
}

// ---------------------------------------------------------------- location

type LocationCheck =
  | { ok: true; value: { longitude: number; latitude: number } }
  | { ok: false; error: "mapSettings.longitudeInvalid" | "mapSettings.latitudeInvalid" };

// Plain decimal numbers only ("1e2", "0x10" and the like are refused).
const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

function readDegrees(text: string, limit: number): number | null {
  const trimmed = text.trim();
  if (!DECIMAL.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && Math.abs(value) <= limit ? value : null;
}

export function checkLocation(longitude: string, latitude: string): LocationCheck {
  const lon = readDegrees(longitude, 180);
  if (lon === null) return { ok: false, error: "mapSettings.longitudeInvalid" };
  const lat = readDegrees(latitude, 90);
  if (lat === null) return { ok: false, error: "mapSettings.latitudeInvalid" };
  return { ok: true, value: { longitude: lon, latitude: lat } };
}

// ---------------------------------------------------------------- reaction alerts

const SHINDO_BANDS = ["shindo0", "shindo1", "shindo2"] as const;
const PGA_BANDS = ["pga1", "pga2"] as const;

interface ThresholdOption {
  value: number;
  disabled: boolean;
}

// A band's choices: those at or below the band beneath it, or at or above the
// band over it (within its own scale), cannot be taken.
export function thresholdOptions(alerts: StationReactionAlerts, band: ReactionBandId): ThresholdOption[] {
  const scale: readonly ReactionBandId[] = band.startsWith("shindo") ? SHINDO_BANDS : PGA_BANDS;
  const values: readonly number[] = band.startsWith("shindo") ? SHINDO_THRESHOLDS : PGA_THRESHOLDS;
  const index = scale.indexOf(band);
  const below = index > 0 ? alerts.bands[scale[index - 1]!].threshold : -Infinity;
  const above = index < scale.length - 1 ? alerts.bands[scale[index + 1]!].threshold : Infinity;
  return values.map((value) => ({ value, disabled: value <= below || value >= above }));
}

export function sameAlerts(a: StationReactionAlerts, b: StationReactionAlerts): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function cloneAlerts(alerts: StationReactionAlerts): StationReactionAlerts {
  return JSON.parse(JSON.stringify(alerts)) as StationReactionAlerts;
}
