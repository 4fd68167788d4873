// The merge as it was before grouping stopped caching points on the report
// objects and picking candidates by sorting: kept only so the tests can check
// that the faster merge gives the same events, byte for byte.

import { revisionMs, timeMs, type CatalogueReport } from "./catalogue-report";
import { defaultSourcePriority } from "./catalogue-sources";

export interface CatalogueEvent extends CatalogueReport {
  reports: CatalogueReport[];
}

export const MERGE_COST_LIMIT = 2.25;
const EARTH_RADIUS_KM = 6371;
const MINUTE_MS = 60_000;

export function haversineKm(a: { latitude: number; longitude: number }, b: { latitude: number; longitude: number }): number {
  const rad = Math.PI / 180;
  const dLat = (b.latitude - a.latitude) * rad;
  const dLon = (b.longitude - a.longitude) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.latitude * rad) * Math.cos(b.latitude * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

const minutePrecision = (report: CatalogueReport) => (report.timePrecisionSeconds ?? 1) >= 60;

// What the cost reads of a report, computed once per report object: merging
// compares each report with every member of the groups around it.
interface Point {
  startMs: number;
  endMs: number;
  minute: boolean;
  latitude: number;
  longitude: number;
  magnitude: number | null;
  depthKm: number | null;
  jma: boolean;
}

const points = new WeakMap<CatalogueReport, Point>();

function pointOf(report: CatalogueReport): Point {
  let point = points.get(report);
  if (!point) {
    const startMs = timeMs(report);
    const minute = minutePrecision(report);
    point = {
      startMs,
      endMs: startMs + (minute ? MINUTE_MS : 0),
      minute,
      latitude: report.latitude,
      longitude: report.longitude,
      magnitude: report.magnitude,
      depthKm: report.depthKm,
      jma: report.source === "jma",
    };
    points.set(report, point);
  }
  return point;
}

const KM_PER_DEGREE = (Math.PI / 180) * EARTH_RADIUS_KM;
const FAR_FIELD_KM = 300;

function jmaFarFieldCost(a: Point, b: Point, distanceKm: number, magnitudeTerm: number, depthTerm: number): number {
  if (a.jma === b.jma) return Infinity;
  const jma = a.jma ? a : b;
  const other = jma === a ? b : a;
  const outside = jma.latitude < 20 || jma.latitude > 48 || jma.longitude < 120 || jma.longitude > 155;
  if (!outside || !jma.minute || other.minute) return Infinity;
  if (!(other.startMs >= jma.startMs && other.startMs < jma.startMs + MINUTE_MS)) return Infinity;
  if (jma.magnitude === null || other.magnitude === null || jma.magnitude < 6 || other.magnitude < 6) return Infinity;
  if (Math.abs(jma.magnitude - other.magnitude) > 0.3 + 1e-9) return Infinity;
  if (jma.depthKm === null || other.depthKm === null || Math.abs(jma.depthKm - other.depthKm) > 30) return Infinity;
  if (distanceKm > FAR_FIELD_KM) return Infinity;
  return 2.5 + distanceKm / FAR_FIELD_KM + magnitudeTerm + depthTerm;
}

function pointCost(a: Point, b: Point): number {
  const m = Math.min(1, Math.max(0, (Math.max(a.magnitude ?? 0, b.magnitude ?? 0) - 3) / 3));
  // Distance between the two origin intervals (a minute-precision time stands for [t, t + 60 s)).
  const gap = a.endMs < b.startMs ? (b.startMs - a.endMs) / 1000 : b.endMs < a.startMs ? (a.startMs - b.endMs) / 1000 : 0;
  const timeTerm = a.minute || b.minute ? gap / 10 : gap / (25 + 20 * m);
  // Both rules need the intervals close (the far-field one even overlapping)
  // and the epicentres within 300 km: most pairs end here.
  if (timeTerm > 1) return Infinity;
  const distanceScale = 35 + 65 * m;
  if (Math.abs(a.latitude - b.latitude) * KM_PER_DEGREE > Math.max(distanceScale, FAR_FIELD_KM)) return Infinity;
  const distanceKm = haversineKm(a, b);
  const distanceTerm = distanceKm / distanceScale;
  const magnitudeTerm = a.magnitude === null || b.magnitude === null ? 0 : Math.abs(a.magnitude - b.magnitude) / 1.2;
  const depthTerm = a.depthKm === null || b.depthKm === null ? 0 : Math.abs(a.depthKm - b.depthKm) / 150;
  const sum = timeTerm + distanceTerm + magnitudeTerm + depthTerm;
  if (distanceTerm <= 1 && magnitudeTerm <= 1 && depthTerm <= 1 && sum <= MERGE_COST_LIMIT) return sum;
  return jmaFarFieldCost(a, b, distanceKm, magnitudeTerm, depthTerm);
}

// The match cost of two reports; Infinity when they cannot be one earthquake.
export function matchCost(a: CatalogueReport, b: CatalogueReport): number {
  return pointCost(pointOf(a), pointOf(b));
}

export function reportsCompatible(a: CatalogueReport, b: CatalogueReport): boolean {
  return Number.isFinite(matchCost(a, b));
}

// ---------------------------------------------------------------- ordering

const defaultPosition = new Map(defaultSourcePriority.map((id, index) => [id, index]));

function rank(report: CatalogueReport): number {
  return (report.status === "reviewed" ? 0 : 24) + (defaultPosition.get(report.source) ?? defaultSourcePriority.length);
}

function compareRank(a: CatalogueReport, b: CatalogueReport): number {
  return rank(a) - rank(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// Orders an event's reports: by the priority when given (position, then rank), else by rank.
function groupComparator(priority?: readonly string[]): (a: CatalogueReport, b: CatalogueReport) => number {
  if (!priority) return compareRank;
  const position = new Map(priority.map((id, index) => [id, index]));
  const at = (report: CatalogueReport) => position.get(report.source) ?? priority.length;
  return (a, b) => at(a) - at(b) || compareRank(a, b);
}

function eventOf(id: string, reports: CatalogueReport[]): CatalogueEvent {
  const primary = reports[0]!;
  return { ...primary, id, reports };
}

function newestFirst(a: { occurredAt: string; id: string }, b: { occurredAt: string; id: string }): number {
  return timeMs(b) - timeMs(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// ---------------------------------------------------------------- merging

interface Group {
  reports: CatalogueReport[];
  // The members' points, in the order of `reports`.
  points: Point[];
}

// A group holds at most one report per agency, so a short scan beats a set.
function hasSource(group: Group, source: string): boolean {
  for (const member of group.reports) if (member.source === source) return true;
  return false;
}

const bucketOf = (report: { occurredAt: string }) => Math.floor(timeMs(report) / MINUTE_MS);

function latestPerId(reports: readonly CatalogueReport[]): CatalogueReport[] {
  const byId = new Map<string, CatalogueReport>();
  for (const report of reports) {
    const held = byId.get(report.id);
    // Revisions are read only for the rare repeated id.
    if (!held || revisionMs(report) >= revisionMs(held)) byId.set(report.id, report);
  }
  return Array.from(byId.values());
}

// What grouping reads of each report, worked out once before the pass.
interface Entry {
  report: CatalogueReport;
  point: Point;
  rank: number;
  bucket: number;
}

function groupReports(reports: CatalogueReport[]): Group[] {
  const entries: Entry[] = reports.map((report) => {
    const point = pointOf(report);
    return { report, point, rank: rank(report), bucket: Math.floor(point.startMs / MINUTE_MS) };
  });
  entries.sort(
    (a, b) =>
      Number(a.point.minute) - Number(b.point.minute) ||
      a.rank - b.rank ||
      (a.report.id < b.report.id ? -1 : a.report.id > b.report.id ? 1 : 0),
  );
  const buckets = new Map<number, Group[]>();
  const groups: Group[] = [];
  const candidates: Array<{ group: Group; cost: number }> = [];
  for (const { report, point, bucket } of entries) {
    candidates.length = 0;
    // A group sits in one bucket only, so the five buckets never repeat one.
    for (let b = bucket - 2; b <= bucket + 2; b += 1) {
      const list = buckets.get(b);
      if (!list) continue;
      for (const group of list) {
        if (hasSource(group, report.source)) continue;
        let cost = 0;
        for (const member of group.points) {
          const memberCost = pointCost(point, member);
          if (memberCost > cost) cost = memberCost;
          if (cost === Infinity) break;
        }
        if (cost !== Infinity) candidates.push({ group, cost });
      }
    }
    if (candidates.length > 1) candidates.sort((a, b) => a.cost - b.cost || (a.group.reports[0]!.id < b.group.reports[0]!.id ? -1 : 1));
    const best = candidates[0];
    if (best && (best.cost <= MERGE_COST_LIMIT || candidates.length === 1)) {
      best.group.reports.push(report);
      best.group.points.push(point);
      continue;
    }
    const group: Group = { reports: [report], points: [point] };
    groups.push(group);
    const list = buckets.get(bucket);
    if (list) list.push(group);
    else buckets.set(bucket, [group]);
  }
  return groups;
}

// Ids of the previous events: by report id, and by bucket for the fallback.
function previousIndex(previous: readonly CatalogueEvent[]) {
  const byReport = new Map<string, CatalogueEvent>();
  const byBucket = new Map<number, CatalogueEvent[]>();
  for (const event of previous) {
    for (const report of event.reports ?? []) byReport.set(report.id, event);
    const bucket = bucketOf(event);
    const list = byBucket.get(bucket);
    if (list) list.push(event);
    else byBucket.set(bucket, [event]);
  }
  return { byReport, byBucket };
}

function stableId(
  reports: CatalogueReport[],
  index: ReturnType<typeof previousIndex>,
  taken: Set<string>,
): string | null {
  for (const report of reports) {
    const event = index.byReport.get(report.id);
    if (event && !taken.has(event.id)) return event.id;
  }
  const primary = reports[0]!;
  const bucket = bucketOf(primary);
  for (let b = bucket - 2; b <= bucket + 2; b += 1) {
    for (const event of index.byBucket.get(b) ?? []) {
      if (taken.has(event.id)) continue;
      if (!(event.reports ?? []).some((report) => report.source === primary.source)) continue;
      if (reportsCompatible(primary, event)) return event.id;
    }
  }
  return null;
}

export function mergeCatalogueReports(
  reports: readonly CatalogueReport[],
  previous: readonly CatalogueEvent[] = [],
  priority?: readonly string[],
): CatalogueEvent[] {
  const groups = groupReports(latestPerId(reports));
  const compare = groupComparator(priority);
  const index = previousIndex(previous);
  const taken = new Set<string>();
  // Each event's origin is its primary's, already read: the new event objects
  // are sorted by it without being parsed again.
  const dated = groups.map((group, groupIndex) => {
    const ordered = group.reports.length > 1 ? [...group.reports].sort(compare) : group.reports;
    let id = stableId(ordered, index, taken) ?? `eq-${ordered[0]!.id}`;
    if (taken.has(id)) id = `eq-${ordered[0]!.id}-${groupIndex}`;
    taken.add(id);
    return { event: eventOf(id, ordered), ms: timeMs(ordered[0]!) };
  });
  dated.sort((a, b) => b.ms - a.ms || (a.event.id < b.event.id ? -1 : a.event.id > b.event.id ? 1 : 0));
  return dated.map((entry) => entry.event);
}

// A priority change only: each event re-picks its primary report; ids and report sets stay.
export function reorderCatalogueEvents(events: readonly CatalogueEvent[], priority: readonly string[]): CatalogueEvent[] {
  const compare = groupComparator(priority);
  return events.map((event) => eventOf(event.id, [...event.reports].sort(compare))).sort(newestFirst);
}
