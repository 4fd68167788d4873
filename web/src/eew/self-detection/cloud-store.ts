// The cloud store of self-detected events: one report per shown revision, and
// the memory of what was seen, so that a revision is announced once even when
// many polls carry it and a restart (history ingested silently) repeats nothing.
// Pure: every rule takes `now` (Unix ms, corrected clock).

import { NO_MAGNITUDE } from "@/seismic/hypocentre/automatic-magnitude";
import type { HypEvent } from "@/seismic/hypocentre/records";
import { eventTimes, SELF_DETECTED_ID_PREFIX, type SelfDetectedEvent } from "./self-detected-schema";

const FUTURE_TOLERANCE_MS = 2_000;
const ANNOUNCE_MAX_AGE_MS = 15_000;
const FINAL_SHOWN_MS = 5_000;
const SEEN_MEMORY_MS = 86_400_000;
// The seen map follows the service's list (at most 132 per snapshot); the bound
// keeps a misbehaving service from growing it without end within a day.
const MAX_SEEN_EVENTS = 4_096;

export type CloudCue = "eew-cancel" | "eew-final" | "hyp-new" | "eew-update";

export interface CloudReport {
  reportNumber: number;
  reportedAt: number;
  cue: CloudCue;
  event: HypEvent;
}

interface SeenEntry {
  revision: number;
  terminal: boolean;
  wasActive: boolean;
  at: number;
}

export function cloudEventId(id: string): string {
  return `${SELF_DETECTED_ID_PREFIX}${id}`;
}

function hypStatus(status: SelfDetectedEvent["status"]): HypEvent["status"] {
  if (status === "active") return "tracking";
  return status === "ended" ? "finalized" : "retracted";
}

function reportCue(event: SelfDetectedEvent, seen: SeenEntry | undefined): CloudCue {
  if (event.status === "cancelled") return "eew-cancel";
  if (event.status === "ended" || event.isFinal) return "eew-final";
  return seen && event.status === "active" ? "eew-update" : "hyp-new";
}

function buildCloudReport(event: SelfDetectedEvent, seen?: { revision: number }): CloudReport | null {
  const times = eventTimes(event);
  if (!times) return null;
  const hyp: HypEvent = {
    id: cloudEventId(event.id),
    revision: event.revision,
    status: hypStatus(event.status),
    mode: "live",
    firstDetectedAt: times.occurredAt,
    updatedAt: times.issuedAt,
    originAt: times.occurredAt,
    latitude: event.latitude,
    longitude: event.longitude,
    depthKm: event.depthKm,
    calculationDepthKm: event.depthKm,
    depthMode: "estimated",
    ...NO_MAGNITUDE,
    magnitude: event.magnitude,
    stationCount: 0,
    sources: [],
    definingStationCount: 0,
    rmsSeconds: null,
    azimuthGapDegrees: null,
    horizontalUncertaintyKm: null,
    depthUncertaintyKm: null,
    travelTimeModel: "iasp91",
    evidence: [],
    reasons: [],
    hypEstimate: null,
    hypFirstLocatedAt: null,
    supersededBy: null,
    publishedLocation: {
      provenance: event.provenance,
      epicenter: event.epicenter,
      expiresAt: times.expiresAt,
      maximumIntensity: event.maxIntensity,
      intensityScale: event.intensityScale,
      isFinal: event.isFinal,
      qualityGrade: event.qualityGrade,
    },
  };
  return { reportNumber: event.revision, reportedAt: times.issuedAt, cue: reportCue(event, seen as SeenEntry | undefined), event: hyp };
}

function reportExpiresAt(report: CloudReport): number {
  const expiresAt = report.event.publishedLocation?.expiresAt;
  return typeof expiresAt === "number" ? expiresAt : Number.POSITIVE_INFINITY;
}

export class CloudStore {
  private readonly seen = new Map<string, SeenEntry>();
  private readonly visible = new Map<string, CloudReport>();

  // Takes one poll's events; answers the reports to announce (none unless `announce`).
  ingest(events: readonly SelfDetectedEvent[], now: number, announce = true): CloudReport[] {
    const announced: CloudReport[] = [];
    const present = new Set<string>();
    for (const event of events) {
      const id = cloudEventId(event.id);
      present.add(id);
      const times = eventTimes(event);
      if (!times) continue;
      if (times.issuedAt - now > FUTURE_TOLERANCE_MS || times.occurredAt - now > FUTURE_TOLERANCE_MS) continue;
      const seen = this.seen.get(id);
      if (seen && (seen.revision > event.revision || (seen.terminal && event.status === "active"))) continue;
      const terminal = event.status !== "active" || times.expiresAt <= now;
      const report = buildCloudReport(event, seen);
      if (!report) continue;
      const justEnded = seen?.wasActive === true && event.status === "ended";
      const fresh = now - report.reportedAt <= ANNOUNCE_MAX_AGE_MS;
      if (announce && seen?.revision !== event.revision && (!terminal || justEnded) && fresh) announced.push(report);
      if (!seen && this.seen.size >= MAX_SEEN_EVENTS) this.forgetOldest();
      this.seen.set(id, { revision: event.revision, terminal, wasActive: seen?.wasActive === true || event.status === "active", at: now });
      if (!terminal || (justEnded && now - report.reportedAt <= FINAL_SHOWN_MS)) this.visible.set(id, report);
      else this.visible.delete(id);
    }
    for (const id of [...this.visible.keys()]) if (!present.has(id)) this.visible.delete(id);
    for (const [id, entry] of this.seen) if (now - entry.at > SEEN_MEMORY_MS) this.seen.delete(id);
    return announced;
  }

  // The visible reports at now, after dropping expired ones and finals shown long enough.
  snapshot(now: number): CloudReport[] {
    for (const [id, report] of this.visible) {
      const finishedLongAgo = report.event.status === "finalized" && now - report.event.updatedAt > FINAL_SHOWN_MS;
      if (reportExpiresAt(report) <= now || finishedLongAgo) {
        this.visible.delete(id);
        const seen = this.seen.get(id);
        if (seen) seen.terminal = true;
      }
    }
    return [...this.visible.values()];
  }

  isVisible(eventId: string): boolean {
    return this.visible.has(eventId);
  }

  // Empties the lists; the seen revisions stay, so nothing is announced twice.
  clear(): void {
    this.visible.clear();
  }

  private forgetOldest(): void {
    let oldest: [string, SeenEntry] | null = null;
    for (const entry of this.seen) if (!oldest || entry[1].at < oldest[1].at) oldest = entry;
    if (oldest) this.seen.delete(oldest[0]);
  }
}
