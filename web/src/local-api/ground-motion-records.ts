// Strong-motion station records: reading one record from its field texts,
// merging the archive, imported and public records, grouping them into
// events, matching events with catalogue reports, and the query's date rule.
//
// Every failure is a `GroundMotionError` carrying the text key the view shows;
// nothing here touches the page.

import type { TextKey } from "@/i18n/text-tables";
import { haversineKm } from "@/catalogue/catalogue-merge";
import { UNKNOWN_PLACE } from "@/catalogue/catalogue-report";

export type GroundMotionOrigin = "public" | "import" | "archive";

export interface GroundMotionRecord {
  id: string;
  eventId: string;
  officialEventId: string | null;
  occurredAt: string;
  latitude: number;
  longitude: number;
  depthKm: number | null;
  place: string;
  magnitude: number | null;
  network: string;
  station: string;
  stationName: string;
  stationLatitude: number | null;
  stationLongitude: number | null;
  distanceKm: number | null;
  intensity: number | null;
  pga: number | null;
  pgv: number | null;
  site: string;
  origin: GroundMotionOrigin;
  coordinateOrigin: GroundMotionOrigin | null;
  // Every place this record was read from, in merge order.
  origins: GroundMotionOrigin[];
}

export interface GroundMotionEvent {
  eventId: string;
  occurredAt: string;
  latitude: number;
  longitude: number;
  depthKm: number | null;
  place: string;
  magnitude: number | null;
  officialEventId: string | null;
  records: GroundMotionRecord[];
}

export class GroundMotionError extends Error {
  constructor(
    readonly key: TextKey,
    readonly parameters: Readonly<Record<string, unknown>> = {},
  ) {
    super(key);
    this.name = "GroundMotionError";
  }
}

export const EARLIEST_DATE = "2020-01-01";
const MAX_RANGE_DAYS = 31;
const BEIJING_OFFSET_MS = 8 * 3_600_000;
const DAY_MS = 86_400_000;

// Field positions shared by the archive's rows and the normalised import.
export const FIELD = Object.freeze({
  officialEventId: 0,
  time: 1,
  latitude: 2,
  longitude: 3,
  depth: 4,
  place: 5,
  magnitude: 6,
  network: 7,
  station: 8,
  stationName: 9,
  stationLatitude: 10,
  stationLongitude: 11,
  distance: 12,
  intensity: 13,
  pga: 14,
  pgv: 15,
  site: 16,
});
export const FIELD_COUNT = 17;

// A public-list row's 13 cells, by record field.
const PUBLIC_CELLS: readonly number[] = [
  FIELD.time,
  FIELD.latitude,
  FIELD.longitude,
  FIELD.depth,
  FIELD.magnitude,
  FIELD.place,
  FIELD.network,
  FIELD.station,
  FIELD.distance,
  FIELD.intensity,
  FIELD.site,
  FIELD.pga,
  FIELD.pgv,
];
export const PUBLIC_CELL_COUNT = PUBLIC_CELLS.length;

const NO_VALUE = new Set(["", "--", "null", "nan", "n/a"]);

// The trimmed text, or null for the texts that mean "no value".
function fieldText(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return NO_VALUE.has(trimmed.toLowerCase()) ? null : trimmed;
}

// A number read without the locale (Number() never uses it); null when absent or unreadable.
function fieldNumber(value: unknown): number | null {
  const text = fieldText(value);
  if (text === null) return null;
  const parsed = Number(text);
  return Number.isFinite(parsed) ? parsed : null;
}

function within(value: number | null, low: number, high: number): number | null {
  return value !== null && value >= low && value <= high ? value : null;
}

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

const TIME_SHAPE = /^(\d{4})-(\d{1,2})-(\d{1,2})T(\d{1,2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$/i;
const pad2 = (text: string) => text.padStart(2, "0");

// ISO time of an origin-time text: slashes read as dashes, the first blank as
// "T"; date and time to the second are needed; without a zone it is Beijing time.
export function parseOriginTime(value: unknown): string {
  const text = (fieldText(value) ?? "").replace(/\//g, "-").replace(/\s+/, "T");
  const shape = TIME_SHAPE.exec(text);
  if (!shape) throw new GroundMotionError("groundMotion.timeNeedsSeconds");
  const [, yearText, monthText, dayText, hourText, minuteText, secondText, fraction = "", zone = "+08:00"] = shape;
  const year = Number(yearText);
  const month = Number(monthText);
  const day = Number(dayText);
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) throw new GroundMotionError("groundMotion.invalidDate");
  if (Number(hourText) > 23 || Number(minuteText) > 59 || Number(secondText) > 59) throw new GroundMotionError("groundMotion.invalidTime");
  const zoneText = zone.toUpperCase() === "Z" ? "Z" : zone.includes(":") ? zone : `${zone.slice(0, 3)}:${zone.slice(3)}`;
  const iso = `${yearText}-${pad2(monthText!)}-${pad2(dayText!)}T${pad2(hourText!)}:${minuteText}:${secondText}${fraction}${zoneText}`;
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) throw new GroundMotionError("groundMotion.invalidTime");
  return new Date(ms).toISOString();
}

// The Beijing calendar date (yyyy-mm-dd) of an instant.
export function beijingDate(iso: string | number): string {
  const ms = typeof iso === "number" ? iso : Date.parse(iso);
  return new Date(ms + BEIJING_OFFSET_MS).toISOString().slice(0, 10);
}

// A record from its field texts (positions 0–16; missing positions are no value).
export function recordFromFields(fields: readonly unknown[], origin: GroundMotionOrigin): GroundMotionRecord {
  const occurredAt = parseOriginTime(fields[FIELD.time]);
  const latitude = within(fieldNumber(fields[FIELD.latitude]), -90, 90);
  const longitude = within(fieldNumber(fields[FIELD.longitude]), -180, 180);
  const network = fieldText(fields[FIELD.network]);
  const station = fieldText(fields[FIELD.station]);
  if (latitude === null || longitude === null || network === null || station === null) {
    throw new GroundMotionError("groundMotion.missingKeys");
  }
  const stationLatitudeText = fieldText(fields[FIELD.stationLatitude]);
  const stationLongitudeText = fieldText(fields[FIELD.stationLongitude]);
  let stationLatitude: number | null = null;
  let stationLongitude: number | null = null;
  if (stationLatitudeText !== null || stationLongitudeText !== null) {
    stationLatitude = within(fieldNumber(stationLatitudeText), -90, 90);
    stationLongitude = within(fieldNumber(stationLongitudeText), -180, 180);
    if (stationLatitude === null || stationLongitude === null) throw new GroundMotionError("groundMotion.stationCoordinates");
  }
  const site = fieldText(fields[FIELD.site]) ?? "";
  const eventId = `${occurredAt}:${latitude}:${longitude}`;
  return {
    id: `${eventId}:${network}:${station}:${site}`,
    eventId,
    officialEventId: fieldText(fields[FIELD.officialEventId]),
    occurredAt,
    latitude,
    longitude,
    depthKm: within(fieldNumber(fields[FIELD.depth]), 0, 1000),
    place: fieldText(fields[FIELD.place]) ?? UNKNOWN_PLACE,
    magnitude: within(fieldNumber(fields[FIELD.magnitude]), -99.9, 99.9),
    network,
    station,
    stationName: fieldText(fields[FIELD.stationName]) ?? station,
    stationLatitude,
    stationLongitude,
    distanceKm: within(fieldNumber(fields[FIELD.distance]), 0, 40_000),
    intensity: fieldNumber(fields[FIELD.intensity]),
    pga: fieldNumber(fields[FIELD.pga]),
    pgv: fieldNumber(fields[FIELD.pgv]),
    site,
    origin,
    coordinateOrigin: stationLatitude === null ? null : origin,
    origins: [origin],
  };
}

// A public-list row (13 cells) as a record.
export function recordFromPublicRow(cells: readonly string[]): GroundMotionRecord {
  const fields: Array<string | undefined> = new Array(FIELD_COUNT).fill(undefined);
  PUBLIC_CELLS.forEach((position, index) => (fields[position] = cells[index]));
  return recordFromFields(fields, "public");
}

export function hasStationCoordinates(record: GroundMotionRecord): boolean {
  return record.stationLatitude !== null && record.stationLongitude !== null;
}

// `later` over `earlier`, field by field; the earlier station coordinates,
// official event id and (against a public row) station name are kept where
// the later record has none.
function mergeRecord(earlier: GroundMotionRecord, later: GroundMotionRecord): GroundMotionRecord {
  const merged: GroundMotionRecord = { ...later, origins: [...earlier.origins, ...later.origins.filter((o) => !earlier.origins.includes(o))] };
  if (!hasStationCoordinates(later)) {
    merged.stationLatitude = earlier.stationLatitude;
    merged.stationLongitude = earlier.stationLongitude;
    merged.coordinateOrigin = earlier.coordinateOrigin;
  }
  if (later.officialEventId === null) merged.officialEventId = earlier.officialEventId;
  if (later.origin === "public") merged.stationName = earlier.stationName;
  return merged;
}

// The shown set: archive, then imported, then public records, merged by id.
export function mergeRecordSets(...sets: ReadonlyArray<readonly GroundMotionRecord[]>): GroundMotionRecord[] {
  const byId = new Map<string, GroundMotionRecord>();
  for (const set of sets) {
    for (const record of set) {
      const earlier = byId.get(record.id);
      byId.set(record.id, earlier ? mergeRecord(earlier, record) : record);
    }
  }
  return [...byId.values()];
}

// Records grouped by event, newest first.
export function groupEvents(records: readonly GroundMotionRecord[]): GroundMotionEvent[] {
  const events = new Map<string, GroundMotionEvent>();
  for (const record of records) {
    let event = events.get(record.eventId);
    if (!event) {
      event = {
        eventId: record.eventId,
        occurredAt: record.occurredAt,
        latitude: record.latitude,
        longitude: record.longitude,
        depthKm: record.depthKm,
        place: record.place,
        magnitude: record.magnitude,
        officialEventId: record.officialEventId,
        records: [],
      };
      events.set(record.eventId, event);
    }
    event.depthKm ??= record.depthKm;
    event.magnitude ??= record.magnitude;
    event.officialEventId ??= record.officialEventId;
    if (!event.place) event.place = record.place;
    event.records.push(record);
  }
  return [...events.values()].sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt));
}

// ---------------------------------------------------------------- catalogue matching

const MATCH_SECONDS = 60;
const MATCH_KM = 30;
const MATCH_MAGNITUDE = 0.5;

interface MatchableReport {
  occurredAt: string;
  latitude: number;
  longitude: number;
  magnitude: number | null;
}

export function matchesReport(event: MatchableReport, report: MatchableReport): boolean {
  const seconds = Math.abs(Date.parse(event.occurredAt) - Date.parse(report.occurredAt)) / 1000;
  if (!(seconds <= MATCH_SECONDS)) return false;
  if (!(haversineKm(event, report) <= MATCH_KM)) return false;
  if (event.magnitude !== null && report.magnitude !== null && Math.abs(event.magnitude - report.magnitude) > MATCH_MAGNITUDE + 1e-9) return false;
  return true;
}

// The catalogue event that alone matches `event`, else null.
export function uniqueCatalogueMatch<Catalogue extends { reports: readonly MatchableReport[] }>(
  event: MatchableReport,
  catalogue: readonly Catalogue[],
): Catalogue | null {
  const matches = catalogue.filter((entry) => entry.reports.some((report) => matchesReport(event, report)));
  return matches.length === 1 ? matches[0]! : null;
}

// ---------------------------------------------------------------- query dates

const DATE_SHAPE = /^(\d{4})-(\d{2})-(\d{2})$/;

// Unix ms of a valid yyyy-mm-dd date at UTC midnight, else null.
function dateMs(text: string): number | null {
  const shape = DATE_SHAPE.exec(text);
  if (!shape) return null;
  const year = Number(shape[1]);
  const month = Number(shape[2]);
  const day = Number(shape[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  return Date.UTC(year, month - 1, day);
}

export function addDays(date: string, days: number): string {
  return new Date((dateMs(date) ?? 0) + days * DAY_MS).toISOString().slice(0, 10);
}

// Whether a range starts in 2020 or later, does not end before it starts and spans at most 31 days.
export function rangeAllowed(start: string, end: string): boolean {
  const from = dateMs(start);
  const to = dateMs(end);
  if (from === null || to === null) return false;
  return start >= EARLIEST_DATE && to >= from && (to - from) / DAY_MS <= MAX_RANGE_DAYS;
}

export function checkRange(start: string, end: string): void {
  if (!rangeAllowed(start, end)) throw new GroundMotionError("groundMotion.rangeRule");
}

// The default query: the last 7 days up to today (Beijing dates), or the target's day.
export function defaultRange(nowMs: number, targetOccurredAt?: string | null): { start: string; end: string } {
  if (targetOccurredAt) {
    const day = beijingDate(targetOccurredAt);
    return { start: day, end: day };
  }
  const today = beijingDate(nowMs);
  return { start: addDays(today, -6), end: today };
}

// The months (yyyy-mm) a range touches.
export function monthsOf(start: string, end: string): string[] {
  const months: string[] = [];
  let year = Number(start.slice(0, 4));
  let month = Number(start.slice(5, 7));
  const last = end.slice(0, 7);
  for (let guard = 0; guard < 1200; guard += 1) {
    const text = `${year}-${String(month).padStart(2, "0")}`;
    if (text > last) break;
    months.push(text);
    month += 1;
    if (month > 12) {
      month = 1;
      year += 1;
    }
  }
  return months;
}

export function inRange(record: GroundMotionRecord, start: string, end: string): boolean {
  const day = beijingDate(record.occurredAt);
  return day >= start && day <= end;
}
