// One mode's report book: turns the engine's events into numbered reports
// (first report, updates, final report, withdrawal) and remembers what was
// reported, so an event is announced once per shown revision.
//
// Pure: every rule takes `now`. Not shared between modes; the caller owns one
// book per mode ("live", "replay").
import type { HypCompletion, HypEvent } from "@/seismic/hypocentre/records";
import { eventLocation } from "./location";
import { copyActivity, decideWindow, openWindow, type WindowState } from "./report-window";
import { MERGED_MARK_KEEP_MS, REPORT_KEEP_MS, type HypReport, type ReportCue } from "./report-types";

const OFFICIAL_PREFIX = "official:";
const FIRST_REPORT_MAX_AGE_MS = 120_000;
const FIRST_REPORT_MAX_AHEAD_MS = 2_000;
const QUIET_OBSERVATION_MAX_AGE_MS = 10_000;
const QUIET_COMPLETE_MS = 15_000;
const DATA_GAP_MS = 30_000;
// The engine keeps 30 events per mode; a book holds a few hours of them at most.
const MAX_EVENTS_PER_PUBLISH = 256;
const MAX_REPORTS = 512;
const MAX_MERGED_MARKS = 4_096;

const isFinal = (event: HypEvent) => event.status === "finalized";
const isRetracted = (event: HypEvent) => event.status === "retracted";
const isTerminal = (event: HypEvent) => isFinal(event) || isRetracted(event);

// The completion of a located event that has gone quiet or lost its data, at now.
function completionAt(event: HypEvent, now: number): HypCompletion | null {
  if (!event.hypEstimate) return null;
  const activity = event.hypActivity ?? null;
  const observedAt = event.hypLastObservationAt ?? null;
  const quietSince = event.hypQuietSince ?? null;
  if (activity?.state === "quiet" && observedAt !== null && now - observedAt <= QUIET_OBSERVATION_MAX_AGE_MS && quietSince !== null && observedAt - quietSince >= QUIET_COMPLETE_MS) {
    return {
      reason: "observed-quiet",
      observedAt,
      activeStations: activity.activeStations,
      freshStations: activity.freshStations,
      requiredStations: activity.requiredStations,
    };
  }
  const latest = Math.max(observedAt ?? -Infinity, event.hypLastEvidenceAt ?? -Infinity, event.hypFirstLocatedAt ?? event.firstDetectedAt);
  if (now - latest > DATA_GAP_MS) {
    return { reason: "data-gap", observedAt: now, activeStations: 0, freshStations: 0, requiredStations: activity?.requiredStations ?? 0 };
  }
  return null;
}

function cueFor(event: HypEvent, existed: boolean): ReportCue {
  if (isRetracted(event)) return "eew-cancel";
  if (isFinal(event)) return "eew-final";
  if (existed) return "eew-update";
  return eventLocation(event) ? "hyp-new" : "eew-new";
}

export class ReportBook {
  private readonly reports = new Map<string, HypReport>();
  private readonly windows = new Map<string, WindowState>();
  private readonly merged = new Map<string, number>();

  constructor(private readonly coefficients: () => Float64Array | null) {}

  // The stored reports, oldest first.
  list(): HypReport[] {
    return [...this.reports.values()];
  }

  reset(): void {
    this.reports.clear();
    this.windows.clear();
    this.merged.clear();
  }

  // Takes the engine's events at now; answers the reports to announce.
  ingest(events: readonly HypEvent[], now: number): HypReport[] {
    const announced: HypReport[] = [];
    for (const [id, at] of this.merged) if (now - at > MERGED_MARK_KEEP_MS) this.merged.delete(id);
    const current = new Map<string, HypEvent>();
    for (const event of events.slice(0, MAX_EVENTS_PER_PUBLISH)) current.set(event.id, event);

    this.finaliseCompleted(current, now, announced);
    for (const event of current.values()) {
      if (this.merged.has(event.id)) continue;
      const report = this.take(event, now);
      if (report) announced.push(report);
    }
    for (const [id, report] of this.reports) {
      if (now - report.reportedAt > REPORT_KEEP_MS) this.drop(id);
    }
    while (this.reports.size > MAX_REPORTS) this.drop(this.reports.keys().next().value!);
    return announced;
  }

  private drop(id: string): void {
    this.reports.delete(id);
    this.windows.delete(id);
  }

  private store(report: HypReport): void {
    this.reports.delete(report.event.id);
    this.reports.set(report.event.id, report);
  }

  private markMerged(id: string, now: number): void {
    this.merged.delete(id);
    this.merged.set(id, now);
    while (this.merged.size > MAX_MERGED_MARKS) this.merged.delete(this.merged.keys().next().value!);
  }

  // A stored report whose event has completed gets its final report, unless
  // the engine's current event was superseded or no longer completes.
  private finaliseCompleted(current: Map<string, HypEvent>, now: number, announced: HypReport[]): void {
    for (const [id, stored] of [...this.reports]) {
      if (isTerminal(stored.event)) continue;
      const completion = completionAt(stored.event, now);
      if (!completion) continue;
      const engineEvent = current.get(id);
      if (engineEvent && (engineEvent.supersededBy !== null || completionAt(engineEvent, now) === null)) continue;
      const timedOut = completion.reason === "data-gap";
      const event: HypEvent = {
        ...stored.event,
        status: "finalized",
        hypCompletion: completion,
        hypTimedOut: timedOut,
        revision: stored.event.revision + 1,
        updatedAt: now,
      };
      if (timedOut) {
        event.hypActivity = { state: "data-gap", activeStations: 0, freshStations: 0, requiredStations: stored.event.hypActivity?.requiredStations ?? 0 };
      }
      const report: HypReport = { event, reportNumber: stored.reportNumber + 1, reportedAt: now, cue: "eew-final" };
      this.store(report);
      this.windows.delete(id);
      announced.push(report);
    }
  }

  // One engine event; answers the report to announce, if any.
  private take(event: HypEvent, now: number): HypReport | null {
    const stored = this.reports.get(event.id) ?? null;
    if (event.supersededBy !== null && event.supersededBy !== undefined) return this.withdraw(event, stored, now);
    if (this.skips(event, stored, now)) return null;
    let chosen: HypEvent = { ...event };
    let selection: HypReport["hypSelection"];
    if (stored) {
      copyActivity(stored.event, event);
      if (event.revision < stored.event.revision || (event.revision === stored.event.revision && event.status === stored.event.status)) return null;
      if (stored.event.hypEstimate && event.hypEstimate && !stored.event.publishedLocation && !event.publishedLocation) {
        let window = this.windows.get(event.id);
        if (!window) {
          window = openWindow(stored.reportedAt);
          this.windows.set(event.id, window);
        }
        const outcome = decideWindow(window, stored, event, now, this.coefficients());
        if (!outcome) return null;
        chosen = outcome.event;
        selection = outcome.selection;
      }
    }
    const report: HypReport = {
      event: chosen,
      reportNumber: (stored?.reportNumber ?? 0) + 1,
      reportedAt: now,
      cue: cueFor(chosen, stored !== null),
      ...(selection ? { hypSelection: selection } : {}),
    };
    this.store(report);
    this.windows.set(event.id, openWindow(now));
    return report;
  }

  private withdraw(event: HypEvent, stored: HypReport | null, now: number): HypReport | null {
    const supersededBy = event.supersededBy!;
    if (isFinal(event) && !supersededBy.startsWith(OFFICIAL_PREFIX)) this.markMerged(event.id, now);
    if (!stored || isTerminal(stored.event)) return null;
    this.drop(event.id);
    const withdrawn: HypEvent = {
      ...stored.event,
      status: "retracted",
      supersededBy,
      revision: Math.max(event.revision, stored.event.revision + 1),
      updatedAt: now,
    };
    copyActivity(withdrawn, event);
    return { event: withdrawn, reportNumber: stored.reportNumber + 1, reportedAt: now, cue: "eew-cancel" };
  }

  private skips(event: HypEvent, stored: HypReport | null, now: number): boolean {
    if (stored) {
      if (isFinal(stored.event) && eventLocation(stored.event) && !isRetracted(event)) return true;
      return isTerminal(stored.event) && !isTerminal(event);
    }
    if (now - event.updatedAt > FIRST_REPORT_MAX_AGE_MS || event.updatedAt - now > FIRST_REPORT_MAX_AHEAD_MS) return true;
    return eventLocation(event) === null || isTerminal(event);
  }
}
