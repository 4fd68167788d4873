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

const MERGE_COST_LIMIT = 2.25;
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

function emptyPoints(n: number): Points {
  return {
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
}

// Writes every column of position `i` (a reused column set holds nothing of an earlier report).
function writePoint(points: Points, i: number, report: CatalogueReport): void {
  const startMs = timeMs(report);
  const minute = minutePrecision(report);
  points.startMs[i] = startMs;
  points.endMs[i] = startMs + (minute ? MINUTE_MS : 0);
  points.minute[i] = minute ? 1 : 0;
  points.latitude[i] = report.latitude;
  points.longitude[i] = report.longitude;
  const hasMagnitude = report.magnitude !== null;
  points.magnitude[i] = hasMagnitude ? report.magnitude! : 0;
  points.hasMagnitude[i] = hasMagnitude ? 1 : 0;
  const hasDepth = report.depthKm !== null;
  points.depthKm[i] = hasDepth ? report.depthKm! : 0;
  points.hasDepth[i] = hasDepth ? 1 : 0;
  points.jma[i] = report.source === "jma" ? 1 : 0;
}

function pointsOf(reports: readonly CatalogueReport[]): Points {
  const points = emptyPoints(reports.length);
  for (let i = 0; i < reports.length; i += 1) writePoint(points, i, reports[i]!);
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

// The columns of one pair, reused by every `matchCost` (the id fallback of a
// refresh asks it for each event it cannot find by report id).
const pair = emptyPoints(2);

// The match cost of two reports; Infinity when they cannot be one earthquake.
export function matchCost(a: CatalogueReport, b: CatalogueReport): number {
  writePoint(pair, 0, a);
  writePoint(pair, 1, b);
  return pointCost(pair, 0, 1);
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

function hasSource(reports: readonly CatalogueReport[] | undefined, source: string): boolean {
  if (!reports) return false;
  for (const report of reports) if (report.source === source) return true;
  return false;
}

// Sorts an event's few reports in place by a total order (one report per
// agency and id), which any sort leaves in one order: an insertion sort
// allocates nothing, where the general sort sets up its state for each event.
function sortFew(reports: CatalogueReport[], compare: (a: CatalogueReport, b: CatalogueReport) => number): CatalogueReport[] {
  for (let i = 1; i < reports.length; i += 1) {
    const report = reports[i]!;
    let at = i;
    for (; at > 0 && compare(reports[at - 1]!, report) > 0; at -= 1) reports[at] = reports[at - 1]!;
    reports[at] = report;
  }
  return reports;
}

const bucketOf = (report: { occurredAt: string }) => Math.floor(timeMs(report) / MINUTE_MS);

// Agencies as small numbers, and the processing order's key before the id
// (precision, then rank: below 1024).
function agenciesAndKeys(reports: readonly CatalogueReport[], points: ReturnType<typeof pointsOf>) {
  const n = reports.length;
  const sourceCodes = new Map<string, number>();
  const sourceOf = new Int32Array(n);
  const key = new Int32Array(n);
  let keys = 0;
  for (let i = 0; i < n; i += 1) {
    const report = reports[i]!;
    let code = sourceCodes.get(report.source);
    if (code === undefined) {
      code = sourceCodes.size;
      sourceCodes.set(report.source, code);
    }
    sourceOf[i] = code;
    key[i] = points.minute[i]! * 1024 + rank(report);
    if (key[i]! >= keys) keys = key[i]! + 1;
  }
  return { sourceOf, key, keys };
}

// The positions kept: of a repeated id only the last revision (the later
// report on equal revisions), in id order.
function latestRevisions(reports: readonly CatalogueReport[]): { kept: Int32Array; keptCount: number } {
  const n = reports.length;
  // Positions by id; the sort is stable, so a repeated id's reports stay in
  // arrival order and the last revision is picked as a map by id would pick it.
  const byId = new Array<number>(n);
  for (let i = 0; i < n; i += 1) byId[i] = i;
  byId.sort((a, b) => {
    const idA = reports[a]!.id;
    const idB = reports[b]!.id;
    return idA < idB ? -1 : idA > idB ? 1 : 0;
  });
  const kept = new Int32Array(n);
  let keptCount = 0;
  for (let i = 0; i < n; ) {
    let held = byId[i]!;
    let next = i + 1;
    // Revisions are read only for the rare repeated id.
    for (; next < n && reports[byId[next]!]!.id === reports[held]!.id; next += 1) {
      if (revisionMs(reports[byId[next]!]!) >= revisionMs(reports[held]!)) held = byId[next]!;
    }
    kept[keptCount] = held;
    keptCount += 1;
    i = next;
  }
  return { kept, keptCount };
}

// The processing order: by key, and by id within a key (a stable counting
// sort of the id order); ids are unique here, so the order is total.
function processingOrder(key: Int32Array, keys: number, kept: Int32Array, keptCount: number): Int32Array {
  const starts = new Int32Array(keys + 1);
  for (let i = 0; i < keptCount; i += 1) {
    const slot = key[kept[i]!]! + 1;
    starts[slot] = starts[slot]! + 1;
  }
  for (let k = 1; k <= keys; k += 1) starts[k] = starts[k]! + starts[k - 1]!;
  const order = new Int32Array(keptCount);
  for (let i = 0; i < keptCount; i += 1) {
    const position = kept[i]!;
    order[starts[key[position]!]!++] = position;
  }
  return order;
}

// Each group's reports, in the order its members joined.
function memberLists(reports: readonly CatalogueReport[], groupCount: number, firstMember: Int32Array, nextMember: Int32Array, size: Int32Array): CatalogueReport[][] {
  const groups: CatalogueReport[][] = new Array(groupCount);
  for (let group = 0; group < groupCount; group += 1) {
    const members: CatalogueReport[] = new Array(size[group]!);
    let at = 0;
    for (let member = firstMember[group]!; member !== -1; member = nextMember[member]!) members[at++] = reports[member]!;
    groups[group] = members;
  }
  return groups;
}

// Groups the reports into events. Of a repeated id only the last revision
// counts (the later report on equal revisions). Each report, in the order of
// precision, rank and id, joins the cheapest group of the buckets around its
// origin that has no report of its agency, else starts a group. The groups
// live in columns indexed by group number (members as a linked list of report
// positions, buckets as linked lists of groups), so grouping thousands of
// reports allocates a few arrays; each group's list of reports is built once
// at the end, in the order its members joined, and the groups come back in
// the order they started.
function groupReports(reports: readonly CatalogueReport[]): CatalogueReport[][] {
  const n = reports.length;
  const points = pointsOf(reports);
  const { sourceOf, keys, key } = agenciesAndKeys(reports, points);
  const { kept, keptCount } = latestRevisions(reports);
  const order = processingOrder(key, keys, kept, keptCount);
  // Group g: its first member (whose id breaks ties), last member and size;
  // `nextMember` links a group's members in joining order; `nextInBucket`
  // links the groups that started in one minute.
  const firstMember = new Int32Array(n);
  const lastMember = new Int32Array(n);
  const size = new Int32Array(n);
  const nextMember = new Int32Array(n).fill(-1);
  const nextInBucket = new Int32Array(n).fill(-1);
  // Bucket heads: a column over the minutes the reports span when that is not
  // much longer than the list (a catalogue's days), else a map by minute.
  let firstBucket = Infinity;
  let lastBucket = -Infinity;
  for (let at = 0; at < keptCount; at += 1) {
    const bucket = Math.floor(points.startMs[order[at]!]! / MINUTE_MS);
    if (bucket < firstBucket) firstBucket = bucket;
    if (bucket > lastBucket) lastBucket = bucket;
  }
  const span = lastBucket - firstBucket + 1;
  const headColumn = span > 0 && span <= 4 * n + 1024 ? new Int32Array(span).fill(-1) : null;
  const headMap = headColumn ? null : new Map<number, number>();
  const headOf = (bucket: number): number => {
    if (headMap) return headMap.get(bucket) ?? -1;
    const slot = bucket - firstBucket;
    return slot >= 0 && slot < span ? headColumn![slot]! : -1;
  };
  let groupCount = 0;
  for (let at = 0; at < keptCount; at += 1) {
    const index = order[at]!;
    const source = sourceOf[index]!;
    const bucket = Math.floor(points.startMs[index]! / MINUTE_MS);
    // The cheapest candidate (ties to the smaller primary id) and how many there are.
    let best = -1;
    let bestCost = Infinity;
    let count = 0;
    // A group sits in one bucket only, so the five buckets never repeat one.
    for (let b = bucket - 2; b <= bucket + 2; b += 1) {
      for (let group = headOf(b); group !== -1; group = nextInBucket[group]!) {
        // A group holds at most one report per agency.
        let sameSource = false;
        for (let member = firstMember[group]!; member !== -1; member = nextMember[member]!) {
          if (sourceOf[member] === source) {
            sameSource = true;
            break;
          }
        }
        if (sameSource) continue;
        let cost = 0;
        for (let member = firstMember[group]!; member !== -1; member = nextMember[member]!) {
          const memberCost = pointCost(points, index, member);
          if (memberCost > cost) cost = memberCost;
          if (cost === Infinity) break;
        }
        if (cost === Infinity) continue;
        count += 1;
        if (best === -1 || cost < bestCost || (cost === bestCost && reports[firstMember[group]!]!.id < reports[firstMember[best]!]!.id)) {
          best = group;
          bestCost = cost;
        }
      }
    }
    if (best !== -1 && (bestCost <= MERGE_COST_LIMIT || count === 1)) {
      nextMember[lastMember[best]!] = index;
      lastMember[best] = index;
      size[best] = size[best]! + 1;
      continue;
    }
    const group = groupCount;
    groupCount += 1;
    firstMember[group] = index;
    lastMember[group] = index;
    size[group] = 1;
    // A report without a readable origin is never a candidate (its minute is NaN).
    if (Number.isNaN(bucket)) continue;
    nextInBucket[group] = headOf(bucket);
    if (headMap) headMap.set(bucket, group);
    else headColumn![bucket - firstBucket] = group;
  }
  return memberLists(reports, groupCount, firstMember, nextMember, size);
}

// Ids of the previous events: by report id, and by bucket for the fallback.
// A refresh finds nearly every event through one of its reports; the buckets
// are filled only when a group needs the fallback.
class PreviousIndex {
  readonly byReport = new Map<string, CatalogueEvent>();
  private buckets: Map<number, CatalogueEvent[]> | null = null;

  constructor(private readonly previous: readonly CatalogueEvent[]) {
    for (const event of previous) {
      for (const report of event.reports ?? []) this.byReport.set(report.id, event);
    }
  }

  get empty(): boolean {
    return this.previous.length === 0;
  }

  inBucket(bucket: number): readonly CatalogueEvent[] | undefined {
    if (!this.buckets) {
      this.buckets = new Map();
      for (const event of this.previous) {
        const at = bucketOf(event);
        const list = this.buckets.get(at);
        if (list) list.push(event);
        else this.buckets.set(at, [event]);
      }
    }
    return this.buckets.get(bucket);
  }
}

function stableId(reports: CatalogueReport[], index: PreviousIndex, taken: Set<string>): string | null {
  for (const report of reports) {
    const event = index.byReport.get(report.id);
    if (event && !taken.has(event.id)) return event.id;
  }
  if (index.empty) return null;
  const primary = reports[0]!;
  const bucket = bucketOf(primary);
  for (let b = bucket - 2; b <= bucket + 2; b += 1) {
    const events = index.inBucket(b);
    if (!events) continue;
    for (const event of events) {
      if (taken.has(event.id) || !hasSource(event.reports, primary.source)) continue;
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
  const groups = groupReports(reports);
  const compare = groupComparator(priority);
  const index = new PreviousIndex(previous);
  const taken = new Set<string>();
  // Each event's origin is its primary's, read once; the events are sorted by
  // it through their positions (no wrapper object per event).
  const events: CatalogueEvent[] = new Array(groups.length);
  const origins = new Float64Array(groups.length);
  groups.forEach((group, groupIndex) => {
    // The group's list is this merge's own: ordered in place.
    const ordered = sortFew(group, compare);
    let id = stableId(ordered, index, taken) ?? `eq-${ordered[0]!.id}`;
    if (taken.has(id)) id = `eq-${ordered[0]!.id}-${groupIndex}`;
    taken.add(id);
    events[groupIndex] = eventOf(id, ordered);
    origins[groupIndex] = timeMs(ordered[0]!);
  });
  const order = new Array<number>(groups.length);
  for (let i = 0; i < groups.length; i += 1) order[i] = i;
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
