// Evidence bundles: which station onsets a self-sensed event rests on, with the
// solutions it had before. Checks for every record that takes part in official
// matching (references, sources, sites, histories, bundles) and the building of
// an event's own bundle.
//
// Bundles also arrive from the cloud service, so every check takes unknown
// input and bounds it: at most 2,048 sites, 16 history branches and 4,096
// history sites, nothing older than 20 minutes or more than 2 s ahead.
import type { NativeHypEstimate } from "../../platform/contracts";
import type { EvidenceBundle, EvidenceSite, EvidenceSource, HypEvent, OfficialReference, SourceHistory } from "./records";

export const MAX_BUNDLE_SITES = 2_048;
export const MAX_HISTORY_BRANCHES = 16;
export const MAX_HISTORY_SITES = 4_096;
export const MIN_BRANCH_SITES = 4;
export const EVIDENCE_WINDOW_MS = 1_200_000;
export const EVIDENCE_AHEAD_MS = 2_000;
const BUNDLE_MAX_AGE_MS = 30_000;
const MAX_PHYSICAL_ID_LENGTH = 192;
const MAX_SITE_UNCERTAINTY_SECONDS = 30;
const MAX_SOURCE_DEPTH_KM = 700;
const MAX_ID_LENGTH = 512;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

function isIdText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0 && value.length <= MAX_ID_LENGTH;
}

export function isValidPosition(latitude: unknown, longitude: unknown): boolean {
  return isFiniteNumber(latitude) && isFiniteNumber(longitude) && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;
}

// An official reference whose times are usable at now: origin ≤ issue ≤
// receipt ≤ now, within 20 minutes of the origin.
export function isValidOfficialReference(value: unknown, now: number): value is OfficialReference {
  if (!isRecord(value) || !isIdText(value.id) || !value.id.startsWith("official:")) return false;
  const { originAt, issuedAt, receivedAt, expiresAt } = value;
  if (!isFiniteNumber(originAt) || !isFiniteNumber(issuedAt) || !isFiniteNumber(expiresAt)) return false;
  if (receivedAt !== undefined && !isFiniteNumber(receivedAt)) return false;
  const received = receivedAt ?? issuedAt;
  return originAt <= issuedAt && issuedAt <= received && received <= now && now >= originAt && now < originAt + EVIDENCE_WINDOW_MS;
}

// A hypocentre that can be compared at now: in range, not in the future and at
// most 20 minutes old.
export function isValidSource(value: unknown, now: number): value is EvidenceSource {
  if (!isRecord(value) || !isValidPosition(value.latitude, value.longitude)) return false;
  const { depthKm, originAt } = value;
  return (
    isFiniteNumber(depthKm) &&
    depthKm >= 0 &&
    depthKm <= MAX_SOURCE_DEPTH_KM &&
    isFiniteNumber(originAt) &&
    originAt <= now &&
    now - originAt < EVIDENCE_WINDOW_MS
  );
}

export function isValidSite(value: unknown): value is EvidenceSite {
  if (!isRecord(value) || !isValidPosition(value.latitude, value.longitude)) return false;
  const { physicalId, observedAt, uncertaintySeconds } = value;
  return (
    typeof physicalId === "string" &&
    physicalId.length > 0 &&
    [...physicalId].length <= MAX_PHYSICAL_ID_LENGTH &&
    isFiniteNumber(observedAt) &&
    isFiniteNumber(uncertaintySeconds) &&
    uncertaintySeconds >= 0 &&
    uncertaintySeconds <= MAX_SITE_UNCERTAINTY_SECONDS
  );
}

// A site a history may hold at now.
export function isValidHistorySite(value: unknown, now: number): value is EvidenceSite {
  return isValidSite(value) && value.observedAt <= now + EVIDENCE_AHEAD_MS && now - value.observedAt <= EVIDENCE_WINDOW_MS;
}

// Sites with distinct physical ids, each passing `valid`, within the bounds.
function areUniqueSites(value: unknown, minimum: number, maximum: number, valid: (site: unknown) => boolean): value is EvidenceSite[] {
  if (!Array.isArray(value) || value.length < minimum || value.length > maximum) return false;
  const seen = new Set<string>();
  for (const site of value) {
    if (!valid(site)) return false;
    const id = (site as EvidenceSite).physicalId;
    if (seen.has(id)) return false;
    seen.add(id);
  }
  return true;
}

function isValidSourceHistory(value: unknown, now: number): value is SourceHistory {
  if (!isRecord(value) || typeof value.complete !== "boolean") return false;
  const { branches } = value;
  if (!Array.isArray(branches) || branches.length > MAX_HISTORY_BRANCHES) return false;
  let total = 0;
  for (const branch of branches) {
    if (!isRecord(branch) || !isIdText(branch.eventId) || !isCount(branch.revision) || !isValidSource(branch.source, now)) return false;
    if (!areUniqueSites(branch.sites, MIN_BRANCH_SITES, MAX_BUNDLE_SITES, (site) => isValidHistorySite(site, now))) return false;
    total += branch.sites.length;
    if (total > MAX_HISTORY_SITES) return false;
  }
  return true;
}

// The evidence check: a bundle for exactly this event and revision, generated
// recently, complete, and every part of it valid at now.
export function isValidEvidenceBundle(value: unknown, eventId: string, revision: number, now: number): value is EvidenceBundle {
  if (!isRecord(value) || value.schemaVersion !== 1) return false;
  if (value.eventId !== eventId || value.revision !== revision) return false;
  const { generatedAt, totalPhysicalStations, complete, competingSource, sourceHistory, sites } = value;
  if (!isFiniteNumber(generatedAt) || generatedAt > now + EVIDENCE_AHEAD_MS || now - generatedAt > BUNDLE_MAX_AGE_MS) return false;
  if (complete !== true) return false;
  if (competingSource !== undefined && !isValidSource(competingSource, now)) return false;
  if (sourceHistory !== undefined && !isValidSourceHistory(sourceHistory, now)) return false;
  const latest = Math.min(now, generatedAt) + EVIDENCE_AHEAD_MS;
  const siteValid = (site: unknown) => isValidSite(site) && site.observedAt <= latest && now - site.observedAt <= EVIDENCE_WINDOW_MS;
  if (!areUniqueSites(sites, 0, MAX_BUNDLE_SITES, siteValid)) return false;
  return isCount(totalPhysicalStations) && totalPhysicalStations === sites.length;
}

export function estimateSource(estimate: NativeHypEstimate | null | undefined): EvidenceSource | null {
  if (!estimate) return null;
  return { latitude: estimate.latitude, longitude: estimate.longitude, originAt: estimate.originAt, depthKm: estimate.depthKm };
}

// The event's own location fields as a source (published events), or null.
export function ownSource(event: HypEvent): EvidenceSource | null {
  const { latitude, longitude, originAt, depthKm } = event;
  if (latitude === null || longitude === null || originAt === null || depthKm === null) return null;
  return { latitude, longitude, originAt, depthKm };
}

// The history an event's own bundle carries when no other is given: complete
// only while the event has had a single location so far.
function defaultSourceHistory(event: HypEvent, now: number): SourceHistory {
  const estimate = event.hypEstimate;
  const firstAt = event.hypFirstLocatedAt;
  let complete = false;
  if (estimate && firstAt !== null && Number.isFinite(firstAt) && Number.isFinite(estimate.calculatedAt)) {
    const calculatedAt = estimate.calculatedAt;
    const single = firstAt === calculatedAt || (firstAt === event.updatedAt && calculatedAt <= event.updatedAt);
    complete = single && firstAt <= now && calculatedAt <= now;
  }
  return { complete, branches: [] };
}

function byPhysicalId(a: EvidenceSite, b: EvidenceSite): number {
  return a.physicalId < b.physicalId ? -1 : a.physicalId > b.physicalId ? 1 : 0;
}

// One site per physical station from the motion evidence; null when the
// evidence cannot be described completely.
export function evidenceSites(event: HypEvent, now: number): EvidenceSite[] | null {
  const sites = new Map<string, EvidenceSite>();
  for (const item of event.evidence) {
    if (item.kind !== "motion") return null;
    const site: EvidenceSite = {
      physicalId: item.station.physicalId,
      latitude: item.station.latitude,
      longitude: item.station.longitude,
      observedAt: item.observedAt,
      uncertaintySeconds: item.uncertaintySeconds,
    };
    if (!isValidSite(site) || site.observedAt > now + EVIDENCE_AHEAD_MS) return null;
    const known = sites.get(site.physicalId);
    if (known) {
      if (known.latitude !== site.latitude || known.longitude !== site.longitude || known.observedAt !== site.observedAt) return null;
      continue;
    }
    if (sites.size >= MAX_BUNDLE_SITES) return null;
    sites.set(site.physicalId, site);
  }
  return [...sites.values()].sort(byPhysicalId);
}

// The event's bundle at now, members in the record's declared order.
export function buildEvidenceBundle(event: HypEvent, now: number, sourceHistory?: SourceHistory): EvidenceBundle {
  const sites = evidenceSites(event, now);
  const competing = estimateSource(event.hypEstimate);
  return {
    schemaVersion: 1,
    eventId: event.id,
    revision: event.revision,
    generatedAt: now,
    totalPhysicalStations: sites?.length ?? 0,
    complete: sites !== null,
    ...(competing && isValidSource(competing, now) ? { competingSource: competing } : {}),
    sourceHistory: sourceHistory ?? defaultSourceHistory(event, now),
    sites: sites ?? [],
  };
}
