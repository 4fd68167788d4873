// The solutions each live event has had. An official warning may explain an
// event's onsets only when no earlier solution of the same onsets, one far from
// the official origin, explains them as well; so every located report of an
// event is remembered as a branch, and the history is marked incomplete
// whenever something could not be remembered (too many events, branches or
// sites, reports out of order).
//
// Bounds: 128 events, 16 branches and 4,096 sites per event; entries not
// updated for 20 minutes are dropped.
import type { DirectPsGrid } from "../estimate/travel-time-tables";
import {
  EVIDENCE_AHEAD_MS,
  EVIDENCE_WINDOW_MS,
  isValidHistorySite,
  isValidSite,
  isValidSource,
  MAX_BUNDLE_SITES,
  MAX_HISTORY_BRANCHES,
  MAX_HISTORY_SITES,
  MIN_BRANCH_SITES,
} from "./evidence-bundle";
import { competes, fitSource, sharedSites } from "./official-match";
import type { EvidenceSite, EvidenceSource, SourceBranch, SourceHistory } from "./records";

const MAX_HISTORIES = 128;

// What an event looked like at one revision.
interface EventReport {
  eventId: string;
  revision: number;
  time: number;
  source: EvidenceSource | null;
  sites: EvidenceSite[];
  complete: boolean;
}

interface HistoryEntry {
  complete: boolean;
  branches: SourceBranch[];
  // The sites of the latest report.
  sites: EvidenceSite[];
  lastRevision: number;
  lastTime: number;
  updatedAt: number;
}

function siteCount(branches: SourceBranch[]): number {
  return branches.reduce((total, branch) => total + branch.sites.length, 0);
}

function sameSource(a: EvidenceSource, b: EvidenceSource): boolean {
  return a.latitude === b.latitude && a.longitude === b.longitude && a.originAt === b.originAt && a.depthKm === b.depthKm;
}

function sameSites(a: EvidenceSite[], b: EvidenceSite[]): boolean {
  return a.length === b.length && a.every((site, index) => {
    const other = b[index]!;
    return site.physicalId === other.physicalId && site.observedAt === other.observedAt && site.latitude === other.latitude && site.longitude === other.longitude;
  });
}

// How many of `sites` have a counterpart in `others` (same station and time, within 1 km).
export function sharedSiteCount(sites: EvidenceSite[], others: EvidenceSite[]): number {
  return sharedSites(sites, others).length;
}

export class SourceHistoryBook {
  private readonly entries = new Map<string, HistoryEntry>();
  // Set when an event could not be given a history; cleared once none remain.
  overflow = false;

  constructor(private readonly grid: () => DirectPsGrid | null) {}

  get size(): number {
    return this.entries.size;
  }

  get(eventId: string): HistoryEntry | undefined {
    return this.entries.get(eventId);
  }

  *others(eventId: string): IterableIterator<[string, HistoryEntry]> {
    for (const pair of this.entries) if (pair[0] !== eventId) yield pair;
  }

  // Drops entries not updated for 20 minutes.
  prune(now: number): void {
    for (const [id, entry] of this.entries) if (now - entry.updatedAt >= EVIDENCE_WINDOW_MS) this.entries.delete(id);
    if (this.entries.size === 0) this.overflow = false;
  }

  // The event's entry, created when missing; null (and the overflow flag set)
  // when the book is full.
  ensure(eventId: string, complete: boolean, now: number): HistoryEntry | null {
    const known = this.entries.get(eventId);
    if (known) return known;
    if (this.entries.size >= MAX_HISTORIES) {
      this.overflow = true;
      return null;
    }
    const entry: HistoryEntry = { complete, branches: [], sites: [], lastRevision: -1, lastTime: Number.NEGATIVE_INFINITY, updatedAt: now };
    this.entries.set(eventId, entry);
    return entry;
  }

  observe(entry: HistoryEntry, report: EventReport, now: number): void {
    entry.updatedAt = now;
    entry.sites = report.sites;
    const valid = Number.isFinite(report.time) && Number.isSafeInteger(report.revision) && report.sites.every((site) => isValidSite(site));
    if (!valid || !report.complete || report.sites.length > MAX_BUNDLE_SITES) entry.complete = false;
    if (report.sites.some((site) => site.observedAt > report.time + EVIDENCE_AHEAD_MS)) entry.complete = false;
    if (report.revision < entry.lastRevision || report.time < entry.lastTime) entry.complete = false;
    entry.lastRevision = Math.max(entry.lastRevision, report.revision);
    entry.lastTime = Math.max(entry.lastTime, report.time);
    if (valid && report.source && isValidSource(report.source, now) && report.sites.length <= MAX_BUNDLE_SITES) {
      const fit = fitSource(this.grid(), report.source, report.sites);
      if (competes(fit, report.sites.length)) {
        this.addBranch(entry, { eventId: report.eventId, revision: report.revision, source: { ...report.source }, sites: report.sites }, now);
      }
    }
    this.pruneBranches(entry, now);
  }

  // Adds a branch unless an identical one exists; one that would pass the
  // bounds marks the history incomplete instead.
  addBranch(entry: HistoryEntry, branch: SourceBranch, now: number): void {
    if (branch.sites.length < MIN_BRANCH_SITES) return;
    if (entry.branches.some((known) => sameSource(known.source, branch.source) && sameSites(known.sites, branch.sites))) return;
    if (entry.branches.length >= MAX_HISTORY_BRANCHES || siteCount(entry.branches) + branch.sites.length > MAX_HISTORY_SITES) {
      entry.complete = false;
      return;
    }
    entry.branches.push(branch);
    this.pruneBranches(entry, now);
  }

  // The history to carry in a bundle for `sites`: the branches sharing at
  // least 4 of them, with their sites still valid. Complete only when the
  // entry is and no such branch had to be left out.
  snapshot(entry: HistoryEntry | null, sites: EvidenceSite[], now: number): SourceHistory {
    if (!entry) return { complete: false, branches: [] };
    let complete = entry.complete;
    const branches: SourceBranch[] = [];
    for (const branch of entry.branches) {
      if (sharedSiteCount(branch.sites, sites) < MIN_BRANCH_SITES) continue;
      const kept = branch.sites.filter((site) => isValidHistorySite(site, now));
      if (!isValidSource(branch.source, now) || kept.length < MIN_BRANCH_SITES) {
        complete = false;
        continue;
      }
      branches.push({ eventId: branch.eventId, revision: branch.revision, source: { ...branch.source }, sites: kept });
    }
    return { complete, branches };
  }

  clear(): void {
    this.entries.clear();
    this.overflow = false;
  }

  private pruneBranches(entry: HistoryEntry, now: number): void {
    entry.branches = entry.branches.filter((branch) => branch.sites.some((site) => now - site.observedAt < EVIDENCE_WINDOW_MS));
  }
}
