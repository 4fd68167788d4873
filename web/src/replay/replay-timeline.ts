// What an earthquake replay shows at a time t, from its frames.
//
// Contract:
// - `buildReplayTimeline` indexes a frame list once: warnings by event (source
//   id, raw source label and source event id), each entry timed at the later
//   of its frame time and its issue time, kept only where it may follow the
//   entry before it; station records by station id (a removal is a record
//   without feature); the change points at which what is shown can change.
// - `warningsAt`: per event the latest kept entry at or before t, shown while
//   t ≥ its origin (issue time without one) and t is before its display end; a
//   cancellation ends 10,000 ms after receipt; "expire" is never shown.
// - `StationsAtT.at`: each station's latest record at or before t, without
//   removals and Wolfx stations outside reactions; stale readings lose their
//   values (intensity "---" without icon and colours; PGA fields dropped); a
//   station left with no data is not shown. Answers are cached between change
//   points (the same array for any t between two of them).

import type { StationFeature } from "@/map/station-lists";
import type { StationProperties } from "@/map/station-display";
import type { WarningRevision } from "@/eew/warning-types";
import { eewDisplayUntil, type EewDisplayContext } from "@/eew/eew-display";
import { warningMayFollow } from "./qwr-buffer";
import type { ReplayFrame, ReplayWarning } from "./qwr-replay";

const SNET_FRESH_MS = 180_000;
const KMA_FRESH_MS = 60_000;
const DEFAULT_FRESH_MS = 30_000;
const CANCEL_DISPLAY_MS = 10_000;
export const NO_INTENSITY = "---";

const INTENSITY_FIELDS = ["intensity", "surfaceIntensity", "undergroundIntensity"] as const;
const INTENSITY_DROPPED = ["instrumentalIntensity", "stationIcon", "stationMacroIcon", "stationColor", "surfaceColor", "undergroundColor"] as const;
const PGA_FIELDS = ["pgaGal", "surfacePgaGal", "undergroundPgaGal", "maxPgaGal", "pgaEstimated", "pgaSource", "acceleration", "pgaUpdatedAt"] as const;

export interface WarningEntry {
  at: number;
  warning: ReplayWarning;
}

export interface StationRecord {
  at: number;
  feature: StationFeature | null;
}

export interface ReplayTimeline {
  warnings: Map<string, WarningEntry[]>;
  stations: Map<string, StationRecord[]>;
  // Ascending, distinct.
  changePoints: number[];
  firstAt: number | null;
  lastAt: number | null;
  hasWarnings: boolean;
  hasStations: boolean;
}

// A time given as Unix ms or as date text; null when it is not one.
export const timeOf = (value: unknown): number | null => {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value === "") return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
};

function replayEventKey(warning: ReplayWarning): string {
  const source = typeof warning.source === "object" && warning.source !== null ? (warning.source as Record<string, unknown>) : {};
  return `${String(source.id ?? "")}:${String(warning.rawSourceLabel ?? "")}:${String(warning.sourceEventId ?? "")}`;
}

function freshnessWindow(properties: StationProperties): number {
  if (properties.stationNetwork === "S_net" || properties.kind === "snet-station") return SNET_FRESH_MS;
  if (properties.stationNetwork === "KMA_PEWS" || properties.kind === "kma-pews-station") return KMA_FRESH_MS;
  return DEFAULT_FRESH_MS;
}

// The last index whose time is at or before t, or -1.
function lastAtOrBefore<T extends { at: number }>(list: readonly T[], t: number): number {
  let low = 0;
  let high = list.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (list[middle]!.at <= t) {
      found = middle;
      low = middle + 1;
    } else high = middle - 1;
  }
  return found;
}

function lastPointAtOrBefore(points: readonly number[], t: number): number {
  let low = 0;
  let high = points.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (points[middle]! <= t) {
      found = middle;
      low = middle + 1;
    } else high = middle - 1;
  }
  return found;
}

export function buildReplayTimeline(frames: readonly ReplayFrame[]): ReplayTimeline {
  const ordered = [...frames].sort((a, b) => a.at - b.at);
  const candidates = new Map<string, WarningEntry[]>();
  const stations = new Map<string, StationRecord[]>();
  const points = new Set<number>();
  for (const frame of ordered) {
    points.add(frame.at);
    if (frame.kind === "warning") {
      const issued = timeOf(frame.warning.issuedAt);
      const at = issued !== null ? Math.max(frame.at, issued) : frame.at;
      points.add(at);
      const key = replayEventKey(frame.warning);
      const list = candidates.get(key) ?? [];
      list.push({ at, warning: frame.warning });
      candidates.set(key, list);
      continue;
    }
    for (const id of frame.removedStationIds ?? []) pushRecord(stations, id, { at: frame.at, feature: null });
    for (const feature of frame.features) {
      pushRecord(stations, String(feature.id), { at: frame.at, feature });
      const window = freshnessWindow(feature.properties);
      for (const field of ["updatedAt", "pgaUpdatedAt"] as const) {
        const updated = timeOf(feature.properties[field]);
        if (updated === null) continue;
        if (updated > frame.at) points.add(updated);
        points.add(updated + window + 1);
      }
    }
  }
  const warnings = new Map<string, WarningEntry[]>();
  for (const [key, list] of candidates) {
    list.sort((a, b) => a.at - b.at);
    const kept: WarningEntry[] = [];
    for (const entry of list) if (warningMayFollow(kept.at(-1)?.warning, entry.warning)) kept.push(entry);
    warnings.set(key, kept);
  }
  return {
    warnings,
    stations,
    changePoints: [...points].sort((a, b) => a - b),
    firstAt: ordered[0]?.at ?? null,
    lastAt: ordered.at(-1)?.at ?? null,
    hasWarnings: candidates.size > 0,
    hasStations: stations.size > 0,
  };
}

function pushRecord(stations: Map<string, StationRecord[]>, id: string, record: StationRecord): void {
  const list = stations.get(id);
  if (list) list.push(record);
  else stations.set(id, [record]);
}

// ---------------------------------------------------------------- warnings

// Unix ms at which a replayed warning leaves the screen; −∞ for "expire".
export function replayDisplayEnd(warning: WarningRevision, context: EewDisplayContext): number | null {
  if (warning.messageType === "expire") return Number.NEGATIVE_INFINITY;
  if (warning.messageType === "cancel") {
    const received = timeOf(warning.receivedAt) ?? timeOf(warning.issuedAt);
    return received === null ? null : received + CANCEL_DISPLAY_MS;
  }
  return eewDisplayUntil(warning, context);
}

// Every event's entry at t; `shown` applies the display life (the map), and
// without it every entry is answered (the card list filters on its own).
export function warningsAt(timeline: ReplayTimeline, t: number, context: EewDisplayContext | null): ReplayWarning[] {
  const shown: ReplayWarning[] = [];
  for (const list of timeline.warnings.values()) {
    const index = lastAtOrBefore(list, t);
    if (index < 0) continue;
    const warning = list[index]!.warning;
    if (warning.messageType === "expire") continue;
    if (context) {
      const record = warning as unknown as WarningRevision;
      const start = timeOf(record.originAt) ?? timeOf(record.issuedAt);
      const end = replayDisplayEnd(record, context);
      if (start === null || t < start || end === null || t >= end) continue;
    }
    shown.push(warning);
  }
  return shown;
}

// ---------------------------------------------------------------- stations

const finiteValue = (value: unknown): boolean => {
  if (typeof value === "number") return Number.isFinite(value);
  if (typeof value === "string" && value.trim() !== "" && value !== NO_INTENSITY) return Number.isFinite(Number(value));
  return false;
};

const fresh = (t: number, at: number | null, window: number) => at !== null && t - at >= 0 && t - at <= window;

// The station as shown at t, or null when it has nothing left to show.
function stationAt(feature: StationFeature, t: number): StationFeature | null {
  const p = feature.properties;
  const window = freshnessWindow(p);
  const updated = timeOf(p.updatedAt);
  const intensityFresh = fresh(t, updated, window);
  const pgaFresh = p.pgaEstimated === true ? intensityFresh : fresh(t, timeOf(p.pgaUpdatedAt) ?? updated, window);
  if (intensityFresh && pgaFresh) return hasAnyData(p) ? feature : null;
  const properties: Record<string, unknown> = { ...p };
  if (!intensityFresh) {
    for (const field of INTENSITY_FIELDS) properties[field] = NO_INTENSITY;
    for (const field of INTENSITY_DROPPED) delete properties[field];
  }
  if (!pgaFresh) for (const field of PGA_FIELDS) delete properties[field];
  const shown = properties as StationProperties;
  if (!hasAnyData(shown)) return null;
  return { type: "Feature", id: feature.id, geometry: feature.geometry, properties: shown };
}

function hasAnyData(p: StationProperties): boolean {
  return INTENSITY_FIELDS.some((field) => finiteValue(p[field])) || finiteValue(p.instrumentalIntensity) || finiteValue(p.pgaGal) || finiteValue(p.surfacePgaGal) || finiteValue(p.undergroundPgaGal);
}

const isHiddenWolfx = (feature: StationFeature) => feature.properties.kind === "wolfx-seis-station" && feature.properties.participatesInReaction === false;

// Station answers with a cache between change points.
export class StationsAtT {
  private cache: { from: number; until: number; stations: StationFeature[] } | null = null;

  constructor(private readonly timeline: ReplayTimeline) {}

  // Times are taken to the whole millisecond the change points are counted in.
  at(time: number): StationFeature[] {
    const t = Math.floor(time);
    if (this.cache && t >= this.cache.from && t < this.cache.until) return this.cache.stations;
    const points = this.timeline.changePoints;
    const index = lastPointAtOrBefore(points, t);
    const from = index >= 0 ? points[index]! : Number.NEGATIVE_INFINITY;
    const until = index + 1 < points.length ? points[index + 1]! : Number.POSITIVE_INFINITY;
    const stations: StationFeature[] = [];
    for (const records of this.timeline.stations.values()) {
      const latest = records[lastAtOrBefore(records, t)];
      if (!latest?.feature || isHiddenWolfx(latest.feature)) continue;
      const shown = stationAt(latest.feature, t);
      if (shown) stations.push(shown);
    }
    this.cache = { from, until, stations };
    return stations;
  }
}
