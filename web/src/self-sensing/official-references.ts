// The official warnings the self-sensing engine compares its events with:
// one reference per current EEW event, built from the warning pipeline's
// records, at most 64 (the oldest leaves first).
//
// A reference is "official:<source key>:<raw source label>:<source event id>"
// with the event's hypocentre, its issue, receive and origin times and the end
// of the warning's display life. Tests, PLUM estimates, records without a
// position and records dated more than 2 s ahead are never references; a
// reference stays while origin ≤ issue ≤ receive and it is under 20 minutes old.
import { awaitingFinalReport, eewEventKey } from "@/eew/eew-rules";
import type { WarningRevision } from "@/eew/warning-types";
import { eventDisplayUntil } from "@/seismic/estimate/display-window";
import type { OfficialReference } from "@/seismic/hypocentre/records";

export const MAX_REFERENCES = 64;
const REFERENCE_LIFE_MS = 1_200_000;
const FUTURE_LIMIT_MS = 2_000;

const referenceIdOf = (record: Pick<WarningRevision, "source" | "rawSourceLabel" | "sourceEventId">): string => `official:${eewEventKey(record)}`;

const timeOf = (text: string | null | undefined): number | null => {
  if (typeof text !== "string" || text === "") return null;
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
};

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The reference a record gives, or null when it gives none.
export function officialReferenceOf(record: WarningRevision, now: number): OfficialReference | null {
  if (record.isTest || record.messageType === "test" || record.messageType === "cancel" || record.messageType === "expire") return null;
  if (record.calculationMethod === "plum") return null;
  if (!finite(record.latitude) || !finite(record.longitude)) return null;
  const originAt = timeOf(record.originAt);
  const issuedAt = timeOf(record.issuedAt);
  const receivedAt = timeOf(record.receivedAt) ?? issuedAt;
  if (originAt === null || issuedAt === null || receivedAt === null) return null;
  if (Math.max(originAt, issuedAt, receivedAt) > now + FUTURE_LIMIT_MS) return null;
  const magnitude = finite(record.magnitude) ? record.magnitude : null;
  const expiresAt =
    eventDisplayUntil({ originAt, magnitude, receivedAt, isFinal: record.isFinal === true, awaitingFinal: awaitingFinalReport(record) }) ??
    originAt + REFERENCE_LIFE_MS;
  const reference: OfficialReference = {
    id: referenceIdOf(record),
    latitude: record.latitude,
    longitude: record.longitude,
    originAt,
    issuedAt,
    receivedAt,
    magnitude,
    depthKm: finite(record.depthKm) ? record.depthKm : null,
    expiresAt,
  };
  return isCurrentReference(reference, now) ? reference : null;
}

function isCurrentReference(reference: OfficialReference, now: number): boolean {
  const received = reference.receivedAt ?? reference.issuedAt;
  return reference.originAt <= reference.issuedAt && reference.issuedAt <= received && received <= now + FUTURE_LIMIT_MS && now < reference.originAt + REFERENCE_LIFE_MS;
}

interface ReferenceChange {
  // Whether the set changed.
  changed: boolean;
  // The id a cancel named (the engine and the matcher drop that event's link).
  cancelledId: string | null;
}

// The current references, in arrival order.
export class OfficialReferenceBook {
  private readonly references = new Map<string, OfficialReference>();

  get size(): number {
    return this.references.size;
  }

  list(): OfficialReference[] {
    return [...this.references.values()];
  }

  // Takes one record of the warning pipeline.
  take(record: WarningRevision, now: number): ReferenceChange {
    const id = referenceIdOf(record);
    const reference = officialReferenceOf(record, now);
    if (reference) {
      this.references.delete(id);
      this.references.set(id, reference);
      this.prune(now);
      return { changed: true, cancelledId: null };
    }
    const removed = this.references.delete(id);
    const ends = record.messageType === "cancel" || record.messageType === "expire" || record.isFinal === true;
    this.prune(now);
    return { changed: removed || ends, cancelledId: record.messageType === "cancel" ? id : null };
  }

  add(reference: OfficialReference, now: number): void {
    this.references.delete(reference.id);
    this.references.set(reference.id, reference);
    this.prune(now);
  }

  // Drops references no longer current; keeps the newest 64.
  prune(now: number): void {
    for (const [id, reference] of this.references) if (!isCurrentReference(reference, now)) this.references.delete(id);
    while (this.references.size > MAX_REFERENCES) this.references.delete(this.references.keys().next().value!);
  }

  clear(): void {
    this.references.clear();
  }
}
