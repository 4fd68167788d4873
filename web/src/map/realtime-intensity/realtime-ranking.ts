// The realtime intensity ranking: the strongest shaking stations measure now,
// by region or by station, and when the panel is worth showing.
import { JMA_CLASS_COLORS, jmaClassOf } from "../../seismic/intensity-scales";

export interface PanelSample {
  id: string;
  label?: string | null;
  region?: string | null;
  intensity: number;
  continuousIntensity?: number | null;
  observedAt: number;
}

type RealtimeValueMode = "discrete" | "instrumental" | "both";
export type RealtimeDisplayMode = "on" | "smart" | "off";

interface PanelRow {
  key: string;
  place: string;
  intensity: number;
  grade: string;
  preciseLabel: string | null;
  color: string;
  foreground: string;
}

const NO_CLASS_COLOR = "#33465f";
export const DARK_TEXT_CLASSES: ReadonlySet<string> = new Set(["4", "5-"]);

// Samples below 0 are left out, except while reaction events exist: then
// down to −0.5, the level at which the smart panel shows them.
const REACTION_VALUE_FLOOR = -0.5;

export function rankRealtimeSamples(
  samples: readonly PanelSample[],
  options: { valueMode: RealtimeValueMode; byStation: boolean; hasReactionEvents?: boolean },
): PanelRow[] {
  const floor = options.hasReactionEvents ? REACTION_VALUE_FLOOR : 0;
  const newest = new Map<string, PanelSample>();
  for (const sample of samples) {
    if (!Number.isFinite(sample.intensity)) continue;
    const kept = newest.get(sample.id);
    if (!kept || sample.observedAt > kept.observedAt) newest.set(sample.id, sample);
  }
  const best = new Map<string, { place: string; value: number; sample: PanelSample }>();
  for (const sample of newest.values()) {
    const continuous = typeof sample.continuousIntensity === "number" && Number.isFinite(sample.continuousIntensity) ? sample.continuousIntensity : null;
    const value = options.valueMode !== "discrete" && continuous !== null ? continuous : sample.intensity;
    if (value < floor) continue;
    const key = (options.byStation ? sample.id : sample.region?.trim() || sample.label?.trim() || "").trim();
    if (!key) continue;
    const place = options.byStation ? sample.label?.trim() || sample.id : key;
    const kept = best.get(key);
    if (!kept || value > kept.value) best.set(key, { place, value, sample });
  }
  return [...best.entries()]
    .sort(([ka, a], [kb, b]) => b.value - a.value || (ka < kb ? -1 : ka > kb ? 1 : 0))
    .map(([key, { place, value, sample }]) => {
      const grade = jmaClassOf(value);
      const continuous = sample.continuousIntensity;
      return {
        key,
        place,
        intensity: value,
        grade: grade ?? "−",
        preciseLabel: typeof continuous === "number" && Number.isFinite(continuous) ? continuous.toFixed(1) : null,
        color: grade ? JMA_CLASS_COLORS[grade] : NO_CLASS_COLOR,
        foreground: grade && DARK_TEXT_CLASSES.has(grade) ? "#171a20" : "#ffffff",
      };
    });
}

export function isRealtimePanelShown(rows: readonly PanelRow[], mode: RealtimeDisplayMode, hasReactionEvents: boolean): boolean {
  if (rows.length === 0 || mode === "off") return false;
  if (mode === "on") return true;
  const top = rows[0]!.intensity;
  return top >= 0.5 || (hasReactionEvents && top >= REACTION_VALUE_FLOOR);
}
