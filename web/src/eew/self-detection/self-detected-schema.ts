// The self-detected events of the maker's EEW service: the closed record
// schema and the checks beyond it. Anything the service sends is read through
// `readSelfDetectedSnapshot`; a snapshot that fails any check is refused whole.

import { Type, type Static } from "@sinclair/typebox";
import { Value } from "@sinclair/typebox/value";

export const MAX_SELF_DETECTED_EVENTS = 132;
// How long after issuing (automatic) or occurring (manual) an event may stay valid.
const MAX_SELF_DETECTED_LIFETIME_MS = 300_000;
export const SELF_DETECTED_ID_PREFIX = "quorvel-self:";

const DATE_TIME = Type.String({
  maxLength: 40,
  pattern: "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?(Z|[+-]\\d{2}:\\d{2})$",
});

const UUID = Type.String({ pattern: "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$" });

const literals = <T extends string>(values: readonly T[]) => Type.Union(values.map((value) => Type.Literal(value)));

const SELF_DETECTED_STATUSES = ["active", "cancelled", "ended", "expired"] as const;
const SELF_DETECTED_PROVENANCES = ["manual-cloud", "quorvel-cloud"] as const;

export const SelfDetectedEventSchema = Type.Object(
  {
    id: UUID,
    revision: Type.Integer({ minimum: 1 }),
    status: literals(SELF_DETECTED_STATUSES),
    occurredAt: DATE_TIME,
    issuedAt: DATE_TIME,
    expiresAt: DATE_TIME,
    epicenter: Type.String({ minLength: 1, maxLength: 200 }),
    latitude: Type.Number({ minimum: -90, maximum: 90 }),
    longitude: Type.Number({ minimum: -180, maximum: 180 }),
    depthKm: Type.Number({ minimum: 0, maximum: 1_000 }),
    magnitude: Type.Union([Type.Number({ minimum: -99.9, maximum: 99.9 }), Type.Null()]),
    maxIntensity: Type.Union([Type.Number(), Type.Null()]),
    intensityScale: literals(["jma", "china"] as const),
    isFinal: Type.Boolean(),
    qualityGrade: Type.Union([literals(["S", "A", "B", "C", "D"] as const), Type.Null()]),
    cancelReason: Type.Union([Type.String({ maxLength: 500 }), Type.Null()]),
    provenance: literals(SELF_DETECTED_PROVENANCES),
  },
  { additionalProperties: false },
);

const SelfDetectedSnapshotSchema = Type.Object(
  {
    serverTime: DATE_TIME,
    events: Type.Array(SelfDetectedEventSchema, { maxItems: MAX_SELF_DETECTED_EVENTS }),
  },
  { additionalProperties: false },
);

export type SelfDetectedEvent = Static<typeof SelfDetectedEventSchema>;
type SelfDetectedSnapshot = Static<typeof SelfDetectedSnapshotSchema>;
export type SelfDetectedProvenance = SelfDetectedEvent["provenance"];

// A date-time text as Unix ms, or null unless it names its own UTC instant:
// the first 19 characters must equal those of the instant's UTC rendering.
function utcDateTimeMs(text: string): number | null {
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) return null;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return null;
  return date.toISOString().slice(0, 19) === text.slice(0, 19) ? ms : null;
}

interface EventTimes {
  occurredAt: number;
  issuedAt: number;
  expiresAt: number;
}

export function eventTimes(event: SelfDetectedEvent): EventTimes | null {
  const occurredAt = utcDateTimeMs(event.occurredAt);
  const issuedAt = utcDateTimeMs(event.issuedAt);
  const expiresAt = utcDateTimeMs(event.expiresAt);
  if (occurredAt === null || issuedAt === null || expiresAt === null) return null;
  return { occurredAt, issuedAt, expiresAt };
}

function isConsistentEvent(event: SelfDetectedEvent): boolean {
  const times = eventTimes(event);
  if (!times) return false;
  if (times.expiresAt <= times.occurredAt || times.expiresAt < times.issuedAt) return false;
  const start = event.provenance === "quorvel-cloud" ? times.issuedAt : times.occurredAt;
  if (times.expiresAt - start > MAX_SELF_DETECTED_LIFETIME_MS) return false;
  return event.maxIntensity === null || Number.isFinite(event.maxIntensity);
}

// The snapshot, or null when it breaks the schema or any rule beyond it.
export function readSelfDetectedSnapshot(value: unknown): SelfDetectedSnapshot | null {
  // The size is checked before the schema walks the list.
  if (typeof value !== "object" || value === null) return null;
  const events = (value as { events?: unknown }).events;
  if (Array.isArray(events) && events.length > MAX_SELF_DETECTED_EVENTS) return null;
  if (!Value.Check(SelfDetectedSnapshotSchema, value)) return null;
  if (utcDateTimeMs(value.serverTime) === null) return null;
  const ids = new Set<string>();
  for (const event of value.events) {
    if (ids.has(event.id) || !isConsistentEvent(event)) return null;
    ids.add(event.id);
  }
  return value;
}
