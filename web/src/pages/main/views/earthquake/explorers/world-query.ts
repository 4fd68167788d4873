// The world explorer's query: validation, the USGS FDSN event address, and a
// client that reuses the last result for five minutes and aborts the query
// in flight when a new one starts.

import type { TextKey } from "@/i18n/text-tables";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { parseGeoJson } from "@/catalogue/catalogue-parsers";

export const WORLD_RESULT_LIMIT = 10_000;
const WORLD_REQUEST_LIMIT = WORLD_RESULT_LIMIT + 1;
const WORLD_REUSE_MS = 5 * 60_000;
const WORLD_BODY_LIMIT = 64 * 1024 * 1024;
const FDSN_EVENT_PATH = "/fdsnws/event/1/query";

export interface WorldBounds {
  west: number;
  east: number;
  south: number;
  north: number;
}

export interface WorldEarthquakeQuery {
  start: string;
  end: string;
  minMagnitude: number;
  minDepth: number;
  maxDepth: number;
  bounds?: WorldBounds;
}

export interface WorldResult {
  events: CatalogueReport[];
  truncated: boolean;
  fetchedAt: string;
}

export class WorldQueryError extends Error {
  constructor(readonly key: TextKey) {
    super(key);
    this.name = "WorldQueryError";
  }
}

const DAY_MS = 86_400_000;
const DATE_SHAPE = /^\d{4}-\d{2}-\d{2}$/;

function validDate(text: string): boolean {
  if (!DATE_SHAPE.test(text)) return false;
  const ms = Date.parse(`${text}T00:00:00Z`);
  return Number.isFinite(ms) && new Date(ms).toISOString().slice(0, 10) === text;
}

function utcDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export function defaultWorldQuery(nowMs: number): WorldEarthquakeQuery {
  return { start: utcDate(nowMs - 30 * DAY_MS), end: utcDate(nowMs), minMagnitude: 2.5, minDepth: 0, maxDepth: 1000 };
}

// The preset ranges: 30 or 365 days back, or from 2000.
export function presetRange(preset: "30d" | "365d" | "2000", nowMs: number): { start: string; end: string } {
  const end = utcDate(nowMs);
  if (preset === "2000") return { start: "2000-01-01", end };
  return { start: utcDate(nowMs - (preset === "30d" ? 30 : 365) * DAY_MS), end };
}

// Checks a query; with `useMapView`, `view` is the map's current bounds (null while the map is not ready).
export function checkWorldQuery(query: WorldEarthquakeQuery, useMapView: boolean, view: WorldBounds | null): WorldEarthquakeQuery {
  if (!validDate(query.start) || !validDate(query.end) || query.start > query.end) throw new WorldQueryError("worldExplorer.invalidDates");
  const { minMagnitude, minDepth, maxDepth } = query;
  const finite = [minMagnitude, minDepth, maxDepth].every((value) => typeof value === "number" && Number.isFinite(value));
  if (!finite || Math.abs(minMagnitude) > 99.9 || minDepth < 0 || maxDepth > 1000 || minDepth > maxDepth) {
    throw new WorldQueryError("worldExplorer.invalidRanges");
  }
  if (!useMapView) return { start: query.start, end: query.end, minMagnitude, minDepth, maxDepth };
  if (!view) throw new WorldQueryError("worldExplorer.mapNotReady");
  const values = [view.west, view.east, view.south, view.north];
  if (!values.every(Number.isFinite) || view.south > view.north) throw new WorldQueryError("worldExplorer.invalidView");
  return { start: query.start, end: query.end, minMagnitude, minDepth, maxDepth, bounds: { ...view } };
}

// A longitude folded into −180…180.
function wrapLongitude(longitude: number): number {
  const wrapped = ((((longitude + 180) % 360) + 360) % 360) - 180;
  return wrapped === -180 && longitude > 0 ? 180 : wrapped;
}

// The FDSN event query's address; a view across the antimeridian keeps one
// continuous range past 180 (the service accepts up to 540).
export function worldQueryUrl(base: string, query: WorldEarthquakeQuery): string {
  const params = new URLSearchParams({
    format: "geojson",
    eventtype: "earthquake",
    orderby: "time",
    starttime: `${query.start}T00:00:00Z`,
    endtime: `${query.end}T23:59:59.999Z`,
    minmagnitude: String(query.minMagnitude),
    mindepth: String(query.minDepth),
    maxdepth: String(query.maxDepth),
    limit: String(WORLD_REQUEST_LIMIT),
  });
  const bounds = query.bounds;
  if (bounds) {
    params.set("minlatitude", String(Math.max(-90, bounds.south)));
    params.set("maxlatitude", String(Math.min(90, bounds.north)));
    let span = bounds.east - bounds.west;
    if (span < 0) span += 360;
    if (span < 360) {
      const west = wrapLongitude(bounds.west);
      params.set("minlongitude", String(west));
      params.set("maxlongitude", String(Math.round((west + span) * 1e6) / 1e6));
    }
  }
  return `${base.replace(/\/+$/, "")}${FDSN_EVENT_PATH}?${params.toString()}`;
}

// The answer's events, newest first, cut to the limit.
function worldResultOf(body: unknown, nowMs: number): WorldResult {
  const events = parseGeoJson("usgs", body).sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt));
  const truncated = events.length > WORLD_RESULT_LIMIT;
  return { events: truncated ? events.slice(0, WORLD_RESULT_LIMIT) : events, truncated, fetchedAt: new Date(nowMs).toISOString() };
}

interface WorldClientOptions {
  fetch?: typeof fetch;
  base: () => string;
  now: () => number;
}

// One query at a time: a new query (or `cancel`) aborts the one in flight.
export class WorldQueryClient {
  private controller: AbortController | null = null;
  private last: { url: string; at: number; result: WorldResult } | null = null;

  constructor(private readonly options: WorldClientOptions) {}

  cancel(): void {
    this.controller?.abort(new DOMException("Query cancelled", "AbortError"));
    this.controller = null;
  }

  async run(query: WorldEarthquakeQuery, force = false): Promise<WorldResult> {
    this.cancel();
    const url = worldQueryUrl(this.options.base(), query);
    const now = this.options.now();
    if (!force && this.last && this.last.url === url && now - this.last.at < WORLD_REUSE_MS && now >= this.last.at) return this.last.result;
    const controller = new AbortController();
    this.controller = controller;
    try {
      const response = await (this.options.fetch ?? fetch)(url, { signal: controller.signal, credentials: "omit" });
      let body: unknown = { type: "FeatureCollection", features: [] };
      if (response.status !== 204) {
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        const text = await response.text();
        if (text.length > WORLD_BODY_LIMIT) throw new Error("Response too large");
        body = JSON.parse(text);
      }
      const result = worldResultOf(body, this.options.now());
      if (this.controller === controller) this.controller = null;
      this.last = { url, at: this.options.now(), result };
      return result;
    } finally {
      if (this.controller === controller) this.controller = null;
    }
  }
}
