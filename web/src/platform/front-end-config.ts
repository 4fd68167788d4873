// The front-end configuration record the desktop shell hands this page before
// its scripts run (window.__QUORVEL_CONFIG__): the map settings from the user's
// frontend.json and the address of every service a page builds URLs for, taken
// from the program's endpoint table (so QUORVEL_ENDPOINTS moves pages and back
// end together). It is the one road by which addresses reach pages.
//
// Members (kebab-case, as the back end names them in src/startup/front_end_config.hpp):
//   "map-access-token", "map-access-token-refused", "map-style-url", "map-style-url-refused",
//   "map-compliance-geojson-url", and one per page service, named like its
//   endpoint-table key ("page-maker-service", "page-quote-service", "wolfx-api", ...).
//
// A member the record lacks, or holds as null, falls back to the build-time
// value (VITE_*) or the built-in default. Web Preview has no record and reads
// the build-time values alone. Pages read services through service-config.ts
// (pageService) and the map settings through map/map-configuration.ts.

export type FrontEndRecord = Readonly<Record<string, unknown>>;

type RecordHolder = { __QUORVEL_CONFIG__?: unknown };

// The record this page was given, or null (Web Preview, tests, a page that gets none).
export function frontEndRecord(holder: unknown = typeof window === "undefined" ? undefined : window): FrontEndRecord | null {
  const record = (holder as RecordHolder | undefined)?.__QUORVEL_CONFIG__;
  return record !== null && typeof record === "object" && !Array.isArray(record) ? (record as FrontEndRecord) : null;
}

// A text member, trimmed; null when absent, blank or not a text.
export function recordText(record: FrontEndRecord | null, member: string): string | null {
  const value = record?.[member];
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed === "" ? null : trimmed;
}

export function recordFlag(record: FrontEndRecord | null, member: string): boolean {
  return record?.[member] === true;
}
