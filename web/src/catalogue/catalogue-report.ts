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

// An origin time in ms. Parsed on each call: merging reads it once per report
// up front, and an ISO parse costs less than keeping a weak map entry per
// report object (every answer brings new ones).
export function timeMs(report: { occurredAt: string }): number {
  return Date.parse(report.occurredAt);
}

export function revisionMs(report: { updatedAt?: string | null; occurredAt: string }): number {
  const updated = report.updatedAt ? Date.parse(report.updatedAt) : Number.NaN;
  return Number.isFinite(updated) ? updated : Date.parse(report.occurredAt);
}

// An https address with a host and no blanks or control characters (checked
// without building a URL: a feed carries thousands of them).
const HTTPS_ADDRESS = /^https:\/\/[^\s/?#@\\\x00-\x1f\x7f]+(?:[/?#][^\s\x00-\x1f\x7f]*)?$/i;

export function httpsOnly(url: unknown): string | undefined {
  return typeof url === "string" && url.length <= 2048 && HTTPS_ADDRESS.test(url) ? url : undefined;
}

export interface ReportDraft {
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
