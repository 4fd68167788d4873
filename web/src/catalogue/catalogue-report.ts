// The catalogue report: one agency's report of one earthquake, and the lenient
// readers every parser shares. A report without a valid time, id or
// coordinates is never built; out-of-range magnitudes and depths read as unknown.

export interface ReportedIntensity {
  value: string;
  scale: "MMI" | "CWA";
  kind: "observed" | "estimated";
}

export interface NodalPlane {
  strike: number;
  dip: number;
  rake: number;
}

export interface FocalMechanism {
  agency: string;
  method: string;
  updatedAt: string | null;
  magnitude: number | null;
  scalarMoment: number | null;
  depthKm: number | null;
  planes: NodalPlane[];
  tensor: Partial<Record<"mrr" | "mtt" | "mpp" | "mrt" | "mrp" | "mtp", number>>;
}

export interface ReportQuality {
  stations: number | null;
  rms: number | null;
  gap: number | null;
}

export type ReportStatus = "reviewed" | "automatic" | "unknown";

export interface CatalogueReport {
  id: string;
  sourceEventId: string;
  source: string;
  sourceLabel: string;
  provider: string;
  occurredAt: string;
  timePrecisionSeconds?: number;
  latitude: number;
  longitude: number;
  place: string;
  magnitude: number | null;
  magnitudeType: string | null;
  depthKm: number | null;
  depthCondition?: "very-shallow";
  depthDescriptionSource?: string;
  intensity: string | null;
  intensityScale: "china" | "jma";
  reportedIntensity?: ReportedIntensity;
  intensityEstimated?: boolean;
  intensityAreas?: Array<{ name: string; intensity: string }>;
  jmaLongPeriod?: unknown;
  tsunamiInfo?: string | null;
  status: ReportStatus;
  updatedAt?: string | null;
  revisionKey?: string;
  sourceUrl?: string;
  detailUrl?: string;
  feltReports?: number | null;
  quality?: ReportQuality;
  narrative?: string;
  mechanisms?: FocalMechanism[];
  receivedAt?: string;
  processedAt?: string;
}

export const UNKNOWN_PLACE = "震中位置待定";
export const VERY_SHALLOW_PATTERN = /ごく浅い|极浅|極淺/;

// A number, or text that parses as a finite number; empty text and booleans are none.
export function readNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (trimmed === "") return null;
  const parsed = Number(trimmed);
  return Number.isFinite(parsed) ? parsed : null;
}

export function readText(value: unknown): string | null {
  if (typeof value === "string") {
    const trimmed = value.trim();
    return trimmed === "" ? null : trimmed;
  }
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

const zoneSuffix = /(Z|[+-]\d{2}:?\d{2})$/i;

// ISO text of a time: a number is Unix ms; text without a zone gets `zone`;
// a space between date and time counts as "T". Null when unreadable.
export function readTime(value: unknown, zone = "Z"): string | null {
  if (typeof value === "number") {
    if (!Number.isFinite(value)) return null;
    if (Number.isInteger(value) && value >= 0 && value < YEAR_10000_MS) return isoText(value);
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date.toISOString();
  }
  if (typeof value !== "string") return null;
  let text = value.trim();
  if (text === "") return null;
  text = text.replace(/^(\d{4}-\d{1,2}-\d{1,2})\s+(\d)/, "$1T$2");
  if (/^\d{4}-\d{1,2}-\d{1,2}T/.test(text) && !zoneSuffix.test(text)) text += zone;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

// Times as the readers write them ("2024-01-01T03:00:00.000Z", what
// `toISOString` gives for years 1000-9999) are written and read here without
// a Date: a USGS week holds thousands of reports with two times each, and
// merging reads every report's origin. Anything else goes through Date, so
// the answers are Date's own.
const YEAR_10000_MS = 253_402_300_800_000;
const DAY_MS = 86_400_000;
const ZERO = 48;

// `new Date(ms).toISOString()` for a whole ms in [1970, 10000).
function isoText(ms: number): string {
  const days = Math.floor(ms / DAY_MS);
  let rest = ms - days * DAY_MS;
  // The civil date of a day number (days since 1970-01-01), in the proleptic Gregorian calendar.
  const z = days + 719_468;
  const era = Math.floor(z / 146_097);
  const dayOfEra = z - era * 146_097;
  const yearOfEra = Math.floor((dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36_524) - Math.floor(dayOfEra / 146_096)) / 365);
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const shiftedMonth = Math.floor((5 * dayOfYear + 2) / 153);
  const day = dayOfYear - Math.floor((153 * shiftedMonth + 2) / 5) + 1;
  const month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const hour = Math.floor(rest / 3_600_000);
  rest -= hour * 3_600_000;
  const minute = Math.floor(rest / 60_000);
  rest -= minute * 60_000;
  const second = Math.floor(rest / 1000);
  const milli = rest - second * 1000;
  return String.fromCharCode(
    ZERO + Math.floor(year / 1000), ZERO + (Math.floor(year / 100) % 10), ZERO + (Math.floor(year / 10) % 10), ZERO + (year % 10), 45,
    ZERO + Math.floor(month / 10), ZERO + (month % 10), 45, ZERO + Math.floor(day / 10), ZERO + (day % 10), 84,
    ZERO + Math.floor(hour / 10), ZERO + (hour % 10), 58, ZERO + Math.floor(minute / 10), ZERO + (minute % 10), 58,
    ZERO + Math.floor(second / 10), ZERO + (second % 10), 46,
    ZERO + Math.floor(milli / 100), ZERO + (Math.floor(milli / 10) % 10), ZERO + (milli % 10), 90,
  );
}

// Two or more digits of `text` from `start` to `end` as a number; -1 when any is not a digit.
function digitsAt(text: string, start: number, end: number): number {
  let value = 0;
  for (let i = start; i < end; i += 1) {
    const digit = text.charCodeAt(i) - ZERO;
    if (digit < 0 || digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// `Date.parse(text)`.
export function isoMs(text: string): number {
  if (
    text.length !== 24 || text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45 || text.charCodeAt(10) !== 84 || text.charCodeAt(13) !== 58 ||
    text.charCodeAt(16) !== 58 || text.charCodeAt(19) !== 46 || text.charCodeAt(23) !== 90
  ) {
    return Date.parse(text);
  }
  const year = digitsAt(text, 0, 4);
  const month = digitsAt(text, 5, 7);
  const day = digitsAt(text, 8, 10);
  const hour = digitsAt(text, 11, 13);
  const minute = digitsAt(text, 14, 16);
  const second = digitsAt(text, 17, 19);
  const milli = digitsAt(text, 20, 23);
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  if (year < 1000 || month < 1 || month > 12 || day < 1 || day > DAYS_IN_MONTH[month - 1]! + (month === 2 && leap ? 1 : 0)) return Date.parse(text);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milli < 0) return Date.parse(text);
  return Date.UTC(year, month - 1, day, hour, minute, second, milli);
}

// An origin time in ms. Parsed on each call: merging reads it once per report
// up front, and a parse costs less than keeping a weak map entry per report
// object (every answer brings new ones).
export function timeMs(report: { occurredAt: string }): number {
  return isoMs(report.occurredAt);
}

export function revisionMs(report: { updatedAt?: string | null; occurredAt: string }): number {
  const updated = report.updatedAt ? isoMs(report.updatedAt) : Number.NaN;
  return Number.isFinite(updated) ? updated : isoMs(report.occurredAt);
}

// An https address with a host and no blanks or control characters (checked
// without building a URL: a feed carries thousands of them).
const HTTPS_ADDRESS = /^https:\/\/[^\s/?#@\\\x00-\x1f\x7f]+(?:[/?#][^\s\x00-\x1f\x7f]*)?$/i;

export function httpsOnly(url: unknown): string | undefined {
  return typeof url === "string" && url.length <= 2048 && HTTPS_ADDRESS.test(url) ? url : undefined;
}

interface ReportDraft {
  sourceEventId: unknown;
  id?: string;
  occurredAt: string | null;
  latitude: unknown;
  longitude: unknown;
  place?: unknown;
  magnitude?: unknown;
  magnitudeType?: unknown;
  depthKm?: unknown;
  extra?: Partial<CatalogueReport>;
}

export interface SourceIdentity {
  id: string;
  label: string;
  provider: string;
}

// Checks a parser's draft field by field; null when it lacks an id, a time or valid coordinates.
export function buildReport(source: SourceIdentity, draft: ReportDraft): CatalogueReport | null {
  const sourceEventId = readText(draft.sourceEventId);
  const latitude = readNumber(draft.latitude);
  const longitude = readNumber(draft.longitude);
  if (!sourceEventId || !draft.occurredAt) return null;
  if (latitude === null || longitude === null || Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return null;
  const magnitude = readNumber(draft.magnitude);
  const depth = readNumber(draft.depthKm);
  const report: CatalogueReport = {
    id: draft.id ?? `${source.id}-${sourceEventId}`,
    sourceEventId,
    source: source.id,
    sourceLabel: source.label,
    provider: source.provider,
    occurredAt: draft.occurredAt,
    latitude,
    longitude,
    place: readText(draft.place) ?? UNKNOWN_PLACE,
    magnitude: magnitude !== null && Math.abs(magnitude) <= 99.9 ? magnitude : null,
    magnitudeType: readText(draft.magnitudeType),
    depthKm: depth !== null && depth >= 0 && depth <= 1000 ? depth : null,
    intensity: null,
    intensityScale: "china",
    status: "unknown",
  };
  return draft.extra ? Object.assign(report, draft.extra) : report;
}
