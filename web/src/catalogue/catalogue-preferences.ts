// The catalogue's part of the earthquake preferences record
// ("quorvel.earthquake-preferences.v1"): which agencies are on, their order of
// priority, the magnitude floor and the panel's two switches. Reading
// normalises whatever is stored; the arrival thresholds of the same record are
// read elsewhere and kept when this part is written.

import { CATALOGUE_SOURCE_IDS, defaultEnabledSources, defaultSourcePriority } from "./catalogue-sources";

export const NO_MAGNITUDE_LIMIT = -99.9;
// The sources of the records written before the manifest agencies existed.
const LEGACY_SOURCES = ["cenc", "jma", "cwa", "hko", "usgs", "emsc"];

export interface CataloguePreferences {
  source: string;
  enabledSources: string[];
  sourcePriority: string[];
  minimumMagnitude: number;
  followSelectedEvent: boolean;
  showDepth: boolean;
}

const known = new Set(CATALOGUE_SOURCE_IDS);
const isAll = (source: string) => source === "all" || source === "both";

function knownIds(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return [...new Set(value.filter((id): id is string => typeof id === "string" && known.has(id)))];
}

function normalisePriority(value: unknown): string[] {
  const kept = knownIds(value) ?? [];
  return [...kept, ...defaultSourcePriority.filter((id) => !kept.includes(id))];
}

// A record without an enabled list (older single-source records) reads as the
// default set for "all"/"both"; choosing "all"/"both" in the settings turns
// every agency on, the off-by-default early-warning lists included.
function enabledFor(source: string, mode: "read" | "update"): string[] {
  if (!isAll(source)) return [source];
  return mode === "read" ? [...defaultEnabledSources] : [...CATALOGUE_SOURCE_IDS];
}

export function readCataloguePreferences(stored: unknown): CataloguePreferences {
  const record = typeof stored === "object" && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const source = typeof record.source === "string" && (isAll(record.source) || known.has(record.source)) ? record.source : "all";
  let enabledSources = knownIds(record.enabledSources) ?? enabledFor(source, "read");
  const legacy =
    enabledSources.length === LEGACY_SOURCES.length &&
    LEGACY_SOURCES.every((id) => enabledSources.includes(id)) &&
    record.sourcePriority === undefined &&
    isAll(source);
  if (legacy) enabledSources = [...defaultEnabledSources];
  const magnitude = record.minimumMagnitude;
  const minimumMagnitude =
    typeof magnitude !== "number" || !Number.isFinite(magnitude) || magnitude === 0
      ? NO_MAGNITUDE_LIMIT
      : Math.min(99.9, Math.max(NO_MAGNITUDE_LIMIT, magnitude));
  return {
    source,
    enabledSources,
    sourcePriority: normalisePriority(record.sourcePriority),
    minimumMagnitude,
    followSelectedEvent: typeof record.followSelectedEvent === "boolean" ? record.followSelectedEvent : true,
    showDepth: typeof record.showDepth === "boolean" ? record.showDepth : true,
  };
}

// Applies an update: setting `source` without `enabledSources` resets the enabled set.
export function updateCataloguePreferences(current: CataloguePreferences, patch: Partial<CataloguePreferences>): CataloguePreferences {
  const next = { ...current, ...patch };
  if (patch.source !== undefined && patch.enabledSources === undefined) next.enabledSources = enabledFor(patch.source, "update");
  return readCataloguePreferences(next);
}
