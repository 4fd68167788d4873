// The association the service publishes beside its snapshot: which events the
// automatic cloud located, and the station evidence that lets a local automatic
// hypocentre merge with the cloud's event. Read defensively: anything doubtful
// gives no corrections and no evidence, never a failed poll.

import type { EvidenceBundle } from "@/seismic/hypocentre/records";
import type { CloudReport } from "./cloud-store";
import { cloudEventId } from "./cloud-store";
import { MAX_SELF_DETECTED_EVENTS, type SelfDetectedEvent, type SelfDetectedProvenance } from "./self-detected-schema";

const ASSOCIATION_SCHEMA_VERSION = 2;
const ASSOCIATION_MAX_AGE_MS = 30_000;
const ASSOCIATION_MAX_AHEAD_MS = 2_000;

// The evidence check of the automatic hypocentre: accepts a bundle for exactly
// this event, revision and time.
export type EvidenceCheck = (value: unknown, eventId: string, revision: number, now: number) => value is EvidenceBundle;

interface AssociationEntry {
  schemaVersion?: unknown;
  eventId?: unknown;
  revision?: unknown;
  provenance?: unknown;
  [key: string]: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The entries of a usable association, or null.
function associationEntries(association: unknown, now: number): AssociationEntry[] | null {
  if (!isRecord(association) || association.schemaVersion !== ASSOCIATION_SCHEMA_VERSION) return null;
  const { serverTime, events } = association;
  if (typeof serverTime !== "number" || !Number.isFinite(serverTime)) return null;
  if (now - serverTime > ASSOCIATION_MAX_AGE_MS || serverTime - now > ASSOCIATION_MAX_AHEAD_MS) return null;
  if (!Array.isArray(events) || events.length > MAX_SELF_DETECTED_EVENTS) return null;
  const ids = new Set<string>();
  for (const entry of events) {
    if (!isRecord(entry) || typeof entry.eventId !== "string" || ids.has(entry.eventId)) return null;
    ids.add(entry.eventId);
  }
  return events as AssociationEntry[];
}

// Confirmed provenance per event id ("quorvel-self:<id>"), or null when the
// association cannot be trusted for it.
export function provenanceCorrections(
  association: unknown,
  events: readonly SelfDetectedEvent[],
  now: number,
): Map<string, SelfDetectedProvenance> | null {
  const entries = associationEntries(association, now);
  if (!entries || entries.length > events.length) return null;
  const byId = new Map(events.map((event) => [cloudEventId(event.id), event]));
  const confirmed = new Set<string>();
  for (const entry of entries) {
    const event = byId.get(entry.eventId as string);
    if (!event || event.provenance !== "quorvel-cloud" || entry.revision !== event.revision) return null;
    if (entry.schemaVersion !== 1) return null;
    if (entry.provenance !== undefined && entry.provenance !== "quorvel-cloud") return null;
    confirmed.add(entry.eventId as string);
  }
  return new Map([...byId.keys()].map((id) => [id, confirmed.has(id) ? "quorvel-cloud" : "manual-cloud"]));
}

// Evidence per event id, for the revision in the snapshot, as the check accepts it.
export function evidenceMap(
  association: unknown,
  events: readonly SelfDetectedEvent[],
  check: EvidenceCheck,
  now: number,
): Map<string, EvidenceBundle> {
  const evidence = new Map<string, EvidenceBundle>();
  const entries = associationEntries(association, now);
  if (!entries) return evidence;
  const revisions = new Map(events.map((event) => [cloudEventId(event.id), event.revision]));
  for (const entry of entries) {
    const eventId = entry.eventId as string;
    const revision = revisions.get(eventId);
    if (revision !== undefined && check(entry, eventId, revision, now)) evidence.set(eventId, entry);
  }
  return evidence;
}

type ShownProvenance = SelfDetectedProvenance | "unknown";

// The report as the presenter sees it: its provenance settled and, for the
// automatic cloud, the evidence of its own revision.
export function attachProvenance(
  report: CloudReport,
  corrections: Map<string, SelfDetectedProvenance> | null,
  evidence: Map<string, EvidenceBundle>,
): CloudReport {
  const published = report.event.publishedLocation;
  if (!published) return report;
  const bundle = evidence.get(report.event.id);
  const own = bundle && bundle.revision === report.event.revision ? bundle : null;
  const corrected = corrections?.get(report.event.id);
  const provenance: ShownProvenance =
    corrected ?? (published.provenance === "manual-cloud" ? "manual-cloud" : own ? "quorvel-cloud" : "unknown");
  const event = { ...report.event, publishedLocation: { ...published, provenance } };
  if (provenance === "quorvel-cloud" && own) event.presentationEvidence = own;
  return { ...report, event };
}

// The snapshot's events with corrected provenance, as sent to the back end.
export function correctedEvents(
  events: readonly SelfDetectedEvent[],
  corrections: Map<string, SelfDetectedProvenance> | null,
): SelfDetectedEvent[] {
  if (!corrections) return [...events];
  return events.map((event) => {
    const provenance = corrections.get(cloudEventId(event.id));
    return provenance && provenance !== event.provenance ? { ...event, provenance } : event;
  });
}
