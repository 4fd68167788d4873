// How bulletins of the three feeds are ordered and compared: which one is
// newer, what changed between two, and whether one is news worth a cue.

import {
  gradeRank,
  normalisedAreaName,
  type AreaChange,
  type MonitorArea,
  type MonitorBulletin,
} from "./tsunami-types";

const SOURCE_RANK: Readonly<Record<string, number>> = { dmdata: 2, jma: 1 };

const NOTIFY_EARLIEST_MS = -30_000;
const NOTIFY_LATEST_MS = 180_000;

function timeOf(text: string | null): number {
  const ms = text ? Date.parse(text) : Number.NaN;
  return Number.isFinite(ms) ? ms : 0;
}

// Negative when `a` sorts before (is older than) `b`.
export function compareBulletins(a: MonitorBulletin, b: MonitorBulletin, sandbox: boolean): number {
  const first = sandbox ? timeOf(a.receivedAt) - timeOf(b.receivedAt) : timeOf(a.issuedAt) - timeOf(b.issuedAt);
  if (first !== 0) return first;
  if (a.publishedAt && b.publishedAt) {
    const published = timeOf(a.publishedAt) - timeOf(b.publishedAt);
    if (published !== 0) return published;
  }
  if (!sandbox) {
    const rank = (SOURCE_RANK[a.source] ?? 0) - (SOURCE_RANK[b.source] ?? 0);
    if (rank !== 0) return rank;
  }
  if (a.withdrawn !== b.withdrawn) return a.withdrawn ? 1 : -1;
  return timeOf(a.receivedAt) - timeOf(b.receivedAt);
}

export function isExpired(bulletin: MonitorBulletin, now: number): boolean {
  return bulletin.validUntil !== null && timeOf(bulletin.validUntil) <= now;
}

function sameArea(a: MonitorArea, b: MonitorArea): boolean {
  return (
    a.grade === b.grade &&
    (a.height ?? null) === (b.height ?? null) &&
    (a.heightMeters ?? null) === (b.heightMeters ?? null) &&
    (a.arrivalTime ?? null) === (b.arrivalTime ?? null) &&
    (a.condition ?? null) === (b.condition ?? null) &&
    a.immediate === b.immediate
  );
}

// The per-area changes from `previous` to `next`.
export function bulletinChanges(previous: MonitorBulletin | null, next: MonitorBulletin): AreaChange[] {
  const before = new Map<string, MonitorArea>();
  for (const area of previous && !previous.withdrawn ? previous.areas : []) before.set(normalisedAreaName(area.name), area);
  const changes: AreaChange[] = [];
  const seen = new Set<string>();
  for (const area of next.areas) {
    const key = normalisedAreaName(area.name);
    seen.add(key);
    const old = before.get(key);
    if (!old) changes.push({ name: area.name, kind: "added", previousGrade: null, area });
    else if (gradeRank(area.grade) > gradeRank(old.grade))
      changes.push({ name: area.name, kind: "upgraded", previousGrade: old.grade, area });
    else if (gradeRank(area.grade) < gradeRank(old.grade))
      changes.push({ name: area.name, kind: "downgraded", previousGrade: old.grade, area });
    else if (!sameArea(area, old)) changes.push({ name: area.name, kind: "updated", previousGrade: old.grade, area });
  }
  for (const [key, old] of before) {
    if (!seen.has(key)) changes.push({ name: old.name, kind: "cleared", previousGrade: old.grade, area: null });
  }
  return changes;
}

// Both the issue and the receipt lie within the notification window of now.
export function withinNotifyWindow(bulletin: MonitorBulletin, now: number): boolean {
  return [bulletin.issuedAt, bulletin.receivedAt].every((text) => {
    const ms = Date.parse(text);
    if (!Number.isFinite(ms)) return false;
    const age = now - ms;
    return age >= NOTIFY_EARLIEST_MS && age <= NOTIFY_LATEST_MS;
  });
}

// Areas by grade, highest first; ties keep their order, or (P2P) go by height.
export function sortAreas(areas: MonitorArea[], byHeight = false): MonitorArea[] {
  return [...areas].sort((a, b) => {
    const grade = gradeRank(b.grade) - gradeRank(a.grade);
    if (grade !== 0 || !byHeight) return grade;
    return (b.heightMeters ?? -1) - (a.heightMeters ?? -1);
  });
}
