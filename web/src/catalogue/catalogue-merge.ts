// Merging the agencies' reports into events: reports of different agencies
// that describe the same earthquake become one event whose id stays the same
// across refreshes (a selection, an announcement and the "new report"
// indicator all key on it).
//
// Cost: near-linear, each report looks only at the groups registered in the
// five minute buckets around its own origin time.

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

// What the cost reads of the reports, in columns: merging works it out once
// per report before grouping (each report is compared with every member of
// the groups around it). Columns rather than an object per report: a merge of
// thousands of new reports then allocates a few arrays, not thousands of
// objects the collector would copy while they are in use. Nothing is cached on
// the report objects, which a new answer replaces every minute.
interface Points {
  startMs: Float64Array;
  endMs: Float64Array;
  minute: Uint8Array;
  latitude: Float64Array;
  longitude: Float64Array;
  // A magnitude or depth is read only where its `has…` flag is set (the report's value is not null).
  magnitude: Float64Array;
  hasMagnitude: Uint8Array;
  depthKm: Float64Array;
  hasDepth: Uint8Array;
  jma: Uint8Array;
}

function pointsOf(reports: readonly CatalogueReport[]): Points {
  const n = reports.length;
  const points: Points = {
    startMs: new Float64Array(n),
    endMs: new Float64Array(n),
    minute: new Uint8Array(n),
    latitude: new Float64Array(n),
    longitude: new Float64Array(n),
    magnitude: new Float64Array(n),
    hasMagnitude: new Uint8Array(n),
    depthKm: new Float64Array(n),
    hasDepth: new Uint8Array(n),
    jma: new Uint8Array(n),
  };
  for (let i = 0; i < n; i += 1) {
    const report = reports[i]!;
    const startMs = timeMs(report);
    const minute = minutePrecision(report);
    points.startMs[i] = startMs;
    points.endMs[i] = startMs + (minute ? MINUTE_MS : 0);
    points.minute[i] = minute ? 1 : 0;
    points.latitude[i] = report.latitude;
    points.longitude[i] = report.longitude;
    if (report.magnitude !== null) {
      points.magnitude[i] = report.magnitude;
      points.hasMagnitude[i] = 1;
    }
    if (report.depthKm !== null) {
      points.depthKm[i] = report.depthKm;
      points.hasDepth[i] = 1;
    }
    points.jma[i] = report.source === "jma" ? 1 : 0;
  }
  return points;
}

const KM_PER_DEGREE = (Math.PI / 180) * EARTH_RADIUS_KM;
const FAR_FIELD_KM = 300;
const RAD = Math.PI / 180;

// The far-field rule: a minute-precision JMA report of a large quake outside
// Japan's region and another agency's report within that minute.
function jmaFarFieldCost(p: Points, a: number, b: number, distanceKm: number, magnitudeTerm: number, depthTerm: number): number {
  if (p.jma[a] === p.jma[b]) return Infinity;
  const jma = p.jma[a] ? a : b;
  const other = jma === a ? b : a;
  const latitude = p.latitude[jma]!;
  const longitude = p.longitude[jma]!;
  const outside = latitude < 20 || latitude > 48 || longitude < 120 || longitude > 155;
  if (!outside || !p.minute[jma] || p.minute[other]) return Infinity;
  const jmaStart = p.startMs[jma]!;
  const otherStart = p.startMs[other]!;
  if (!(otherStart >= jmaStart && otherStart < jmaStart + MINUTE_MS)) return Infinity;
  if (!p.hasMagnitude[jma] || !p.hasMagnitude[other]) return Infinity;
  const jmaMagnitude = p.magnitude[jma]!;
  const otherMagnitude = p.magnitude[other]!;
  if (jmaMagnitude < 6 || otherMagnitude < 6) return Infinity;
  if (Math.abs(jmaMagnitude - otherMagnitude) > 0.3 + 1e-9) return Infinity;
  if (!p.hasDepth[jma] || !p.hasDepth[other] || Math.abs(p.depthKm[jma]! - p.depthKm[other]!) > 30) return Infinity;
  if (distanceKm > FAR_FIELD_KM) return Infinity;
  return 2.5 + distanceKm / FAR_FIELD_KM + magnitudeTerm + depthTerm;
}

// The cost of reports `a` and `b` of one column set.
function pointCost(p: Points, a: number, b: number): number {
  const hasA = p.hasMagnitude[a] === 1;
  const hasB = p.hasMagnitude[b] === 1;
  const magnitudeA = p.magnitude[a]!;
  const magnitudeB = p.magnitude[b]!;
  const m = Math.min(1, Math.max(0, (Math.max(hasA ? magnitudeA : 0, hasB ? magnitudeB : 0) - 3) / 3));
  // Distance between the two origin intervals (a minute-precision time stands for [t, t + 60 s)).
  const startA = p.startMs[a]!;
  const startB = p.startMs[b]!;
  const endA = p.endMs[a]!;
  const endB = p.endMs[b]!;
  const gap = endA < startB ? (startB - endA) / 1000 : endB < startA ? (startA - endB) / 1000 : 0;
  const timeTerm = p.minute[a] || p.minute[b] ? gap / 10 : gap / (25 + 20 * m);
  // Both rules need the intervals close (the far-field one even overlapping)
  // and the epicentres within 300 km: most pairs end here.
  if (timeTerm > 1) return Infinity;
  const distanceScale = 35 + 65 * m;
  const latitudeA = p.latitude[a]!;
  const latitudeB = p.latitude[b]!;
  if (Math.abs(latitudeA - latitudeB) * KM_PER_DEGREE > Math.max(distanceScale, FAR_FIELD_KM)) return Infinity;
  // The haversine distance, as `haversineKm` works it out.
  const dLat = (latitudeB - latitudeA) * RAD;
  const dLon = (p.longitude[b]! - p.longitude[a]!) * RAD;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(latitudeA * RAD) * Math.cos(latitudeB * RAD) * Math.sin(dLon / 2) ** 2;
  const distanceKm = 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
  const distanceTerm = distanceKm / distanceScale;
  const magnitudeTerm = !hasA || !hasB ? 0 : Math.abs(magnitudeA - magnitudeB) / 1.2;
  const depthTerm = !p.hasDepth[a] || !p.hasDepth[b] ? 0 : Math.abs(p.depthKm[a]! - p.depthKm[b]!) / 150;
  const sum = timeTerm + distanceTerm + magnitudeTerm + depthTerm;
  if (distanceTerm <= 1 && magnitudeTerm <= 1 && depthTerm <= 1 && sum <= MERGE_COST_LIMIT) return sum;
  return jmaFarFieldCost(p, a, b, distanceKm, magnitudeTerm, depthTerm);
}

// The match cost of two reports; Infinity when they cannot be one earthquake.
export function matchCost(a: CatalogueReport, b: CatalogueReport): number {
  return pointCost(pointsOf([a, b]), 0, 1);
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
  // The members' positions in the columns, in the order of `reports`.
  members: number[];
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

function groupReports(reports: CatalogueReport[]): Group[] {
  const n = reports.length;
  const points = pointsOf(reports);
  const ranks = new Int32Array(n);
  for (let i = 0; i < n; i += 1) ranks[i] = rank(reports[i]!);
  const order = Array.from({ length: n }, (_, i) => i);
  // Ids are unique here, so the order is total.
  order.sort((a, b) => {
    const idA = reports[a]!.id;
    const idB = reports[b]!.id;
    return points.minute[a]! - points.minute[b]! || ranks[a]! - ranks[b]! || (idA < idB ? -1 : idA > idB ? 1 : 0);
  });
  const buckets = new Map<number, Group[]>();
  const groups: Group[] = [];
  for (const index of order) {
    const report = reports[index]!;
    const bucket = Math.floor(points.startMs[index]! / MINUTE_MS);
    // The cheapest candidate (ties to the smaller primary id) and how many there are.
    let best: Group | null = null;
    let bestCost = Infinity;
    let count = 0;
    // A group sits in one bucket only, so the five buckets never repeat one.
    for (let b = bucket - 2; b <= bucket + 2; b += 1) {
      const list = buckets.get(b);
      if (!list) continue;
      for (const group of list) {
        if (hasSource(group, report.source)) continue;
        let cost = 0;
        for (const member of group.members) {
          const memberCost = pointCost(points, index, member);
          if (memberCost > cost) cost = memberCost;
          if (cost === Infinity) break;
        }
        if (cost === Infinity) continue;
        count += 1;
        if (!best || cost < bestCost || (cost === bestCost && group.reports[0]!.id < best.reports[0]!.id)) {
          best = group;
          bestCost = cost;
        }
      }
    }
    if (best && (bestCost <= MERGE_COST_LIMIT || count === 1)) {
      best.reports.push(report);
      best.members.push(index);
      continue;
    }
    const group: Group = { reports: [report], members: [index] };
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
  // Each event's origin is its primary's, read once; the events are sorted by
  // it through their positions (no wrapper object per event).
  const events: CatalogueEvent[] = new Array(groups.length);
  const origins = new Float64Array(groups.length);
  groups.forEach((group, groupIndex) => {
    // The group's list is this merge's own: ordered in place.
    const ordered = group.reports.length > 1 ? group.reports.sort(compare) : group.reports;
    let id = stableId(ordered, index, taken) ?? `eq-${ordered[0]!.id}`;
    if (taken.has(id)) id = `eq-${ordered[0]!.id}-${groupIndex}`;
    taken.add(id);
    events[groupIndex] = eventOf(id, ordered);
    origins[groupIndex] = timeMs(ordered[0]!);
  });
  const order = Array.from({ length: groups.length }, (_, i) => i);
  order.sort((a, b) => {
    const idA = events[a]!.id;
    const idB = events[b]!.id;
    return origins[b]! - origins[a]! || (idA < idB ? -1 : idA > idB ? 1 : 0);
  });
  return order.map((position) => events[position]!);
}

// A priority change only: each event re-picks its primary report; ids and report sets stay.
export function reorderCatalogueEvents(events: readonly CatalogueEvent[], priority: readonly string[]): CatalogueEvent[] {
  const compare = groupComparator(priority);
  return events.map((event) => eventOf(event.id, [...event.reports].sort(compare))).sort(newestFirst);
}
