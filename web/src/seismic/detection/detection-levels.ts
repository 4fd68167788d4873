// The shake-detection kernel's intensity scale and station profiles: the 30
// level values, the mapping of an instrumental intensity onto them, and the
// three-digit profile (trigger class, peer requirement, rise limit) each
// station is judged by. No DOM: the station worker, the hypocentre worker
// and the page all use it unchanged.

import { normalizeNetwork } from "./network-gain";

// Level values, index 1 to 30 (array position index − 1).
export const DETECTION_LEVELS: readonly number[] = Object.freeze([
  -3, -2.5, -2, -1.5, -1.17, -0.84, -0.5, -0.17, 0.16, 0.5, 0.83, 1.16, 1.5, 1.83, 2.16, 2.5, 2.83, 3.16, 3.5, 3.83, 4.16, 4.5, 4.75, 5,
  5.25, 5.5, 5.75, 6, 6.25, 6.5,
]);

// The level index (1…30) of an instrumental intensity.
export function levelIndex(intensity: number): number {
  let n = Math.round((intensity + 3) * 10);
  if (!(n > 0)) n = 0;
  if (n > 98) n = 98;
  if (n < 15) return 1 + Math.floor(0.2 * n);
  if (n < 75) return 4 + Math.floor(0.3 * (n - 15));
  if (n < 95) return 22 + Math.floor(0.4 * (n - 75));
  return 30;
}

// The level value of an index; indices outside 1…30 are clamped.
export function levelValue(index: number): number {
  const at = Math.min(30, Math.max(1, Math.trunc(index) || 1));
  return DETECTION_LEVELS[at - 1]!;
}

export const DEFAULT_DETECTION_PROFILE = "320";
const PROFILE_PATTERN = /^[1-9][1-7][0-9]$/;

const isDetectionProfile = (value: unknown): value is string => typeof value === "string" && PROFILE_PATTERN.test(value);

export interface ProfileDigits {
  // Trigger class 0–9: higher is a less sensitive station.
  p1: number;
  // Peer requirement 1–7.
  p2: number;
  // Rise limit 0–9.
  p3: number;
}

export function profileDigits(profile: string): ProfileDigits {
  const source = isDetectionProfile(profile) ? profile : DEFAULT_DETECTION_PROFILE;
  return { p1: source.charCodeAt(0) - 48, p2: source.charCodeAt(1) - 48, p3: source.charCodeAt(2) - 48 };
}

// ---------------------------------------------------------------- profile table

// Rows are matched within this many degrees (compared squared).
const PROFILE_MATCH_DEGREES = 0.002;
// Tables larger than this are refused: the built-in one has 1,748 rows.
const PROFILE_TABLE_LIMIT = 10_000;
export const PROFILE_TABLE_TOO_LARGE = "Detection profile table is too large";
export const PROFILE_TABLE_NOT_LIST = "Detection profile table is not a list";

interface ProfileRow {
  longitude: number;
  latitude: number;
  profile: string;
}

export interface DetectionProfileTable {
  readonly rows: number;
  readonly buckets: ReadonlyMap<string, readonly ProfileRow[]>;
}

const bucketKey = (x: number, y: number): string => `${x}:${y}`;
const bucketOf = (degrees: number): number => Math.round(degrees * 100);

export const EMPTY_PROFILE_TABLE: DetectionProfileTable = Object.freeze({ rows: 0, buckets: new Map<string, ProfileRow[]>() });

// Rows [longitude, latitude, profile, name]; rows with a malformed position
// or profile are skipped.
export function loadDetectionProfiles(raw: unknown): DetectionProfileTable {
  if (!Array.isArray(raw)) throw new Error(PROFILE_TABLE_NOT_LIST);
  if (raw.length > PROFILE_TABLE_LIMIT) throw new Error(PROFILE_TABLE_TOO_LARGE);
  const buckets = new Map<string, ProfileRow[]>();
  let rows = 0;
  for (const record of raw) {
    if (!Array.isArray(record)) continue;
    const [longitude, latitude, profile] = record as unknown[];
    if (typeof longitude !== "number" || typeof latitude !== "number" || !Number.isFinite(longitude) || !Number.isFinite(latitude)) continue;
    if (Math.abs(latitude) > 90 || Math.abs(longitude) > 180 || !isDetectionProfile(profile)) continue;
    const key = bucketKey(bucketOf(longitude), bucketOf(latitude));
    const bucket = buckets.get(key);
    if (bucket) bucket.push({ longitude, latitude, profile });
    else buckets.set(key, [{ longitude, latitude, profile }]);
    rows += 1;
  }
  return { rows, buckets };
}

const TABLE_NETWORKS = new Set(["nied", "k_NET", "kiK_net"]);

interface ProfileSubject {
  longitude: number;
  latitude: number;
  network?: string;
  detectionProfile?: string;
}

// The sample's own profile when well formed; for the NIED networks the
// nearest table row in the surrounding 3 × 3 buckets closer than 0.002°;
// else the default.
export function detectionProfileOf(sample: ProfileSubject, table: DetectionProfileTable): string {
  if (isDetectionProfile(sample.detectionProfile)) return sample.detectionProfile;
  if (table.rows === 0 || !TABLE_NETWORKS.has(sample.network ?? "")) return DEFAULT_DETECTION_PROFILE;
  const { longitude, latitude } = sample;
  if (!Number.isFinite(longitude) || !Number.isFinite(latitude)) return DEFAULT_DETECTION_PROFILE;
  const bx = bucketOf(longitude);
  const by = bucketOf(latitude);
  let best = DEFAULT_DETECTION_PROFILE;
  let bestD2 = PROFILE_MATCH_DEGREES * PROFILE_MATCH_DEGREES;
  for (let dx = -1; dx <= 1; dx += 1) {
    for (let dy = -1; dy <= 1; dy += 1) {
      for (const row of table.buckets.get(bucketKey(bx + dx, by + dy)) ?? []) {
        const ex = row.longitude - longitude;
        const ey = row.latitude - latitude;
        const d2 = ex * ex + ey * ey;
        if (d2 < bestD2) {
          bestD2 = d2;
          best = row.profile;
        }
      }
    }
  }
  return best;
}

// Whether a sample of this network ever enters detection (S-net never does).
export const entersDetection = (network: string | undefined): boolean => normalizeNetwork(network) !== "snet";
