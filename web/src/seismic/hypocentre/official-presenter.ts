// Applies official warnings to self-sensed events, every frame: an event that
// exactly one current official reference explains gets `supersededBy` set to
// that reference, so the official warning is shown alone. Runs in the
// hypocentre worker and, with the page's references, on the page and in the
// cloud self-detection client.
//
// Keeps at most 64 references, the last 64 cancelled ids (a cancelled warning
// never supersedes again) and the source histories of up to 128 events.
// Returns copies; the events passed in are not changed.
import type { DirectPsGrid } from "../estimate/travel-time-tables";
import {
  buildEvidenceBundle,
  estimateSource,
  evidenceSites,
  isValidEvidenceBundle,
  isValidOfficialReference,
  isValidSource,
  MIN_BRANCH_SITES,
  ownSource,
} from "./evidence-bundle";
import { matchOfficial, type MatchResult } from "./official-match";
import type { EvidenceBundle, EvidenceSource, HypEvent, OfficialReference } from "./records";
import { sharedSiteCount, SourceHistoryBook } from "./source-history";

export const MAX_OFFICIAL_REFERENCES = 64;
const MAX_CANCELLED_REFERENCES = 64;
const OFFICIAL_PREFIX = "official:";

function isLive(event: HypEvent): boolean {
  return event.mode === "live";
}

function isClosed(event: HypEvent): boolean {
  return event.status === "finalized" || event.status === "retracted";
}

function supersededLocally(event: HypEvent): boolean {
  return event.supersededBy !== null && event.supersededBy !== undefined && !event.supersededBy.startsWith(OFFICIAL_PREFIX);
}

function receivedAt(reference: OfficialReference): number {
  return reference.receivedAt ?? reference.issuedAt;
}

export class OfficialPresenter {
  private readonly references = new Map<string, OfficialReference>();
  private readonly cancelled: string[] = [];
  private readonly histories: SourceHistoryBook;
  // The last frame's match results per event and reference id (diagnostics).
  private outcomes = new Map<string, Map<string, MatchResult>>();

  // `grid` answers the direct P/S grid, or null while it is not loaded (then
  // nothing is superseded).
  constructor(private readonly grid: () => DirectPsGrid | null) {
    this.histories = new SourceHistoryBook(grid);
  }

  present(events: HypEvent[], references: Iterable<OfficialReference>, now: number): HypEvent[] {
    this.histories.prune(now);
    for (const event of events) this.observe(event, now);
    this.takeReferences(references, now);
    const current = [...this.references.values()];
    this.outcomes = new Map();
    return events.map((event) => this.presentEvent(event, current, now));
  }

  // Forgets a reference for good: it never supersedes again.
  cancel(referenceId: string): void {
    this.references.delete(referenceId);
    if (!this.cancelled.includes(referenceId)) {
      this.cancelled.push(referenceId);
      if (this.cancelled.length > MAX_CANCELLED_REFERENCES) this.cancelled.shift();
    }
  }

  // Why each reference did or did not match the event in the last frame.
  matchResults(eventId: string): Map<string, MatchResult> {
    return this.outcomes.get(eventId) ?? new Map();
  }

  reset(): void {
    this.outcomes.clear();
    this.references.clear();
    this.cancelled.length = 0;
    this.histories.clear();
  }

  // The references held now (for tests and diagnostics).
  get referenceIds(): string[] {
    return [...this.references.keys()];
  }

  // Step 2: remember what each open live event rests on.
  private observe(event: HypEvent, now: number): void {
    if (!isLive(event) || event.presentationEvidence || isClosed(event)) return;
    const bundle = buildEvidenceBundle(event, now);
    const located = event.hypEstimate != null;
    const entry = this.histories.ensure(event.id, !located || bundle.sourceHistory!.complete, now);
    if (!entry) return;
    const source = estimateSource(event.hypEstimate);
    this.histories.observe(
      entry,
      { eventId: event.id, revision: event.revision, time: event.updatedAt, source, sites: bundle.sites, complete: bundle.complete },
      now,
    );
  }

  // Step 3: take valid references that were not cancelled; a newer copy of one
  // replaces it only when issued and received no earlier.
  private takeReferences(references: Iterable<OfficialReference>, now: number): void {
    for (const reference of references) {
      if (!isValidOfficialReference(reference, now) || this.cancelled.includes(reference.id)) continue;
      const known = this.references.get(reference.id);
      if (known && (reference.issuedAt < known.issuedAt || receivedAt(reference) < receivedAt(known))) continue;
      this.references.delete(reference.id);
      this.references.set(reference.id, { ...reference });
    }
    for (const [id, reference] of this.references) if (!isValidOfficialReference(reference, now)) this.references.delete(id);
    while (this.references.size > MAX_OFFICIAL_REFERENCES) this.references.delete(this.references.keys().next().value!);
  }

  // Step 4 for one event.
  private presentEvent(event: HypEvent, references: OfficialReference[], now: number): HypEvent {
    if (!isLive(event) || supersededLocally(event)) return event;
    const presented: HypEvent = { ...event, supersededBy: null };
    const location = this.location(event);
    if (!location) return presented;
    const bundle = this.bundleFor(event, now);
    if (!isValidEvidenceBundle(bundle, event.id, event.revision, now)) return presented;
    const competing: EvidenceSource | null = (bundle.competingSource as EvidenceSource | undefined) ?? location;
    if (!isValidSource(competing, now)) return presented;
    const grid = this.grid();
    const results = new Map<string, MatchResult>();
    for (const reference of references) {
      results.set(reference.id, matchOfficial(bundle, reference, now, competing, grid, { eventId: event.id, revision: event.revision }));
    }
    this.outcomes.set(event.id, results);
    const matching = references.filter((reference) => results.get(reference.id)!.matched);
    if (matching.length === 1) presented.supersededBy = matching[0]!.id;
    return presented;
  }

  // The event's location: its estimate, else its published position.
  private location(event: HypEvent): EvidenceSource | null {
    const estimate = estimateSource(event.hypEstimate);
    if (estimate) return estimate;
    return event.publishedLocation ? ownSource(event) : null;
  }

  // The presentation evidence when the event came with some; otherwise the
  // event's own bundle with its history, joined by the branches of other
  // events that rest on the same onsets.
  private bundleFor(event: HypEvent, now: number): EvidenceBundle | unknown {
    if (event.presentationEvidence) return event.presentationEvidence;
    const entry = this.histories.get(event.id) ?? null;
    const sites = evidenceSites(event, now) ?? [];
    if (entry && event.hypEstimate) {
      for (const [, other] of this.histories.others(event.id)) {
        if (sharedSiteCount(other.sites, sites) >= MIN_BRANCH_SITES && !other.complete) entry.complete = false;
        for (const branch of other.branches) {
          if (sharedSiteCount(branch.sites, sites) >= MIN_BRANCH_SITES) this.histories.addBranch(entry, branch, now);
        }
      }
      if (this.histories.overflow) entry.complete = false;
    }
    return buildEvidenceBundle(event, now, this.histories.snapshot(entry, sites, now));
  }
}
