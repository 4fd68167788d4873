// The anonymous experience report as the maker's service accepts it: closed
// records, no free text. An event carries a minute, a kind of trouble and at
// most six places in the program's own bundles; never a message, a stack, an
// address or anything about the user.

import { Type, type Static } from "@sinclair/typebox";
import { Value } from "@sinclair/typebox/value";

const literals = <T extends string>(values: readonly T[]) => Type.Union(values.map((value) => Type.Literal(value)));

const EXPERIENCE_SOURCES = ["window", "promise", "vue", "console", "runtime", "network"] as const;
const EXPERIENCE_LEVELS = ["error", "warning", "info"] as const;
const EXPERIENCE_CODES = [
  "error",
  "type-error",
  "range-error",
  "reference-error",
  "syntax-error",
  "network-error",
  "timeout",
  "abort",
  "permission-denied",
  "resource-error",
  "console-warning",
  "console-error",
  "app-start",
  "online",
  "offline",
  "foreground",
  "background",
  "http-client-error",
  "http-server-error",
] as const;
const EXPERIENCE_MODULES = ["app", "settings", "map", "other"] as const;
const EXPERIENCE_PLATFORMS = ["windows", "linux", "macos", "other"] as const;

export const MAX_FRAME_POSITION = 10_000_000;
export const MAX_EVENT_COUNT = 100;
export const MAX_BATCH_EVENTS = 30;
export const MAX_FRAMES = 6;

const position = Type.Integer({ minimum: 0, maximum: MAX_FRAME_POSITION });

export const ExperienceFrameSchema = Type.Object(
  { module: literals(EXPERIENCE_MODULES), line: position, column: position },
  { additionalProperties: false },
);

export const ExperienceEventSchema = Type.Object(
  {
    // A whole minute in UTC.
    at: Type.String({ pattern: "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:00\\.000Z$" }),
    source: literals(EXPERIENCE_SOURCES),
    level: literals(EXPERIENCE_LEVELS),
    code: literals(EXPERIENCE_CODES),
    count: Type.Integer({ minimum: 1, maximum: MAX_EVENT_COUNT }),
    frames: Type.Array(ExperienceFrameSchema, { maxItems: MAX_FRAMES }),
  },
  { additionalProperties: false },
);

const EXPERIENCE_VERSION_PATTERN = "^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}(-(Alpha|Beta|RC)\\d{1,4}|-(alpha|beta|rc)\\.([1-9]\\d{0,3}))?$";

export const ExperienceBatchSchema = Type.Object(
  {
    schemaVersion: Type.Literal(1),
    id: Type.String({ pattern: "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$" }),
    version: Type.String({ pattern: EXPERIENCE_VERSION_PATTERN }),
    build: Type.String({ pattern: "^\\d{8}\\.\\d{4}$" }),
    platform: literals(EXPERIENCE_PLATFORMS),
    events: Type.Array(ExperienceEventSchema, { minItems: 1, maxItems: MAX_BATCH_EVENTS }),
  },
  { additionalProperties: false },
);

export type ExperienceFrame = Static<typeof ExperienceFrameSchema>;
export type ExperienceEvent = Static<typeof ExperienceEventSchema>;
export type ExperienceBatch = Static<typeof ExperienceBatchSchema>;
export type ExperienceSource = ExperienceEvent["source"];
export type ExperienceLevel = ExperienceEvent["level"];
export type ExperienceCode = ExperienceEvent["code"];
export type ExperiencePlatform = ExperienceBatch["platform"];

export const isExperienceEvent = (value: unknown): value is ExperienceEvent => Value.Check(ExperienceEventSchema, value);
export const isExperienceBatch = (value: unknown): value is ExperienceBatch => Value.Check(ExperienceBatchSchema, value);
