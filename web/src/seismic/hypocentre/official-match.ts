// The match test: does an official hypocentre explain the station onsets an
// event rests on? It must not fire on a coincidence, so besides the fit it
// asks that the fit spreads in time and space, that no earlier solution of the
// event and no local solution far from the official origin explains the same
// onsets as well, and that stations left unexplained are few or close.
//
// Travel times are the direct P and S times of the IASP91 grid.
import { centralAngleDegrees, DIRECT_PS_KM_PER_DEGREE, directPsTravelTime } from "../estimate/direct-ps-travel-times";
import type { DirectPsGrid } from "../estimate/travel-time-tables";
import { isValidEvidenceBundle, isValidOfficialReference, isValidPosition, isValidSource } from "./evidence-bundle";
import type { EvidenceSite, EvidenceSource, OfficialReference } from "./records";

export type MatchReason =
  | "invalid-evidence"
  | "invalid-official"
  | "missing-depth"
  | "insufficient-sites"
  | "incomplete-history"
  | "phase-mismatch"
  | "independent-sites-remain"
  | "historical-competing-source"
  | "insufficient-propagation"
  | "competing-local-source"
  | "matched";

export type MatchPhase = "P" | "S";

export interface MatchResult {
  matched: boolean;
  reason: MatchReason;
  phase: MatchPhase | null;
  supportingStations: number;
  independentStations: number;
  medianResidualSeconds: number | null;
}

const RESIDUAL_LIMIT_SECONDS = 12;
const MAX_UNCERTAINTY_SECONDS = 12;
const FIT_RADIUS_KM = 150;
const MAX_AZIMUTH_GAP_DEGREES = 220;
const MIN_SITES = 4;
const INDEPENDENT_SITES = 4;
const AGREEING_ORIGIN_MS = 4_000;
const AGREEING_DEPTH_KM = 10;
const AGREEING_DISTANCE_KM = 25;
const DISTINCT_ORIGIN_MS = 12_000;
const RESIDUAL_MARGIN_SECONDS = 2;
const MIN_SPAN_MS = 3_000;
const MIN_PREDICTED_SPAN_SECONDS = 3;
const MIN_SPREAD_KM = 30;
const SAME_SITE_KM = 1;

function distanceKm(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  return centralAngleDegrees(fromLatitude, fromLongitude, toLatitude, toLongitude) * DIRECT_PS_KM_PER_DEGREE;
}

function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

// At least four, and at least 80 % of `count`.
function requiredFits(count: number): number {
  return Math.max(MIN_SITES, Math.ceil(0.8 * count));
}

// The azimuth from a source to a point, degrees clockwise from north.
function azimuthDegrees(fromLatitude: number, fromLongitude: number, toLatitude: number, toLongitude: number): number {
  const radians = Math.PI / 180;
  const phi1 = fromLatitude * radians;
  const phi2 = toLatitude * radians;
  const dLambda = (toLongitude - fromLongitude) * radians;
  const y = Math.sin(dLambda) * Math.cos(phi2);
  const x = Math.cos(phi1) * Math.sin(phi2) - Math.sin(phi1) * Math.cos(phi2) * Math.cos(dLambda);
  return ((Math.atan2(y, x) / radians) % 360 + 360) % 360;
}

// The largest gap between the sites' azimuths from the epicentre; 360° for
// fewer than two sites.
function azimuthGap(source: EvidenceSource, sites: EvidenceSite[]): number {
  if (sites.length < 2) return 360;
  const azimuths = sites.map((site) => azimuthDegrees(source.latitude, source.longitude, site.latitude, site.longitude)).sort((a, b) => a - b);
  let gap = 360 - azimuths[azimuths.length - 1]! + azimuths[0]!;
  for (let index = 1; index < azimuths.length; index += 1) gap = Math.max(gap, azimuths[index]! - azimuths[index - 1]!);
  return gap;
}

interface SiteTimes {
  site: EvidenceSite;
  // Seconds since origin.
  elapsed: number;
  p: number | null;
  s: number | null;
  distanceKm: number;
}

function siteTimes(grid: DirectPsGrid | null, source: EvidenceSource, site: EvidenceSite): SiteTimes {
  const angle = centralAngleDegrees(source.latitude, source.longitude, site.latitude, site.longitude);
  return {
    site,
    elapsed: (site.observedAt - source.originAt) / 1000,
    p: grid ? directPsTravelTime(grid, "p", source.depthKm, angle) : null,
    s: grid ? directPsTravelTime(grid, "s", source.depthKm, angle) : null,
    distanceKm: angle * DIRECT_PS_KM_PER_DEGREE,
  };
}

function phaseResidual(times: SiteTimes, phase: MatchPhase): number {
  const predicted = phase === "P" ? times.p : times.s;
  return predicted === null ? Number.POSITIVE_INFINITY : Math.abs(times.elapsed - predicted);
}

// The smaller of the P and S residuals.
function bestResidual(times: SiteTimes): number {
  return Math.min(phaseResidual(times, "P"), phaseResidual(times, "S"));
}

function usable(times: SiteTimes): boolean {
  return times.elapsed >= 0 && times.site.uncertaintySeconds <= MAX_UNCERTAINTY_SECONDS;
}

// Sites that fit a source: usable, within 12 s of P or S and 150 km of the epicentre.
interface SourceFit {
  fitting: SiteTimes[];
  gapDegrees: number;
  medianResidualSeconds: number | null;
}

export function fitSource(grid: DirectPsGrid | null, source: EvidenceSource, sites: EvidenceSite[]): SourceFit {
  const fitting = sites
    .map((site) => siteTimes(grid, source, site))
    .filter((times) => usable(times) && bestResidual(times) <= RESIDUAL_LIMIT_SECONDS && times.distanceKm <= FIT_RADIUS_KM);
  return {
    fitting,
    gapDegrees: azimuthGap(source, fitting.map((times) => times.site)),
    medianResidualSeconds: median(fitting.map(bestResidual)),
  };
}

// Whether a source explains enough of `count` sites, round enough of the epicentre.
export function competes(fit: SourceFit, count: number): boolean {
  return fit.fitting.length >= requiredFits(count) && fit.gapDegrees <= MAX_AZIMUTH_GAP_DEGREES;
}

function sameSite(a: EvidenceSite, b: EvidenceSite): boolean {
  return a.physicalId === b.physicalId && a.observedAt === b.observedAt && distanceKm(a.latitude, a.longitude, b.latitude, b.longitude) <= SAME_SITE_KM;
}

// The sites of `sites` that `others` also holds (same station and time, within 1 km).
export function sharedSites(sites: EvidenceSite[], others: EvidenceSite[]): EvidenceSite[] {
  const byId = new Map<string, EvidenceSite>();
  for (const other of others) byId.set(other.physicalId, other);
  return sites.filter((site) => {
    const other = byId.get(site.physicalId);
    return other !== undefined && sameSite(site, other);
  });
}

function failure(reason: MatchReason, phase: MatchPhase | null = null, supporting = 0, independent = 0, residual: number | null = null): MatchResult {
  return { matched: false, reason, phase, supportingStations: supporting, independentStations: independent, medianResidualSeconds: residual };
}

function hasValidDepth(official: OfficialReference): boolean {
  const depth: unknown = official.depthKm;
  return typeof depth === "number" && Number.isFinite(depth) && depth >= 0 && depth <= 700;
}

interface MatchOptions {
  // The event and revision the bundle must be for (default: the bundle's own).
  eventId?: string;
  revision?: number;
}

// The match test of one bundle against one official reference. `competing` is
// the event's own location (or null). The first failing reason is reported.
export function matchOfficial(
  bundle: unknown,
  official: OfficialReference,
  now: number,
  competing: EvidenceSource | null,
  grid: DirectPsGrid | null,
  options: MatchOptions = {},
): MatchResult {
  const fields = (typeof bundle === "object" && bundle !== null ? bundle : {}) as { eventId?: unknown; revision?: unknown };
  const eventId = options.eventId ?? (typeof fields.eventId === "string" ? fields.eventId : "");
  const revision = options.revision ?? (typeof fields.revision === "number" ? fields.revision : -1);
  if (!isValidEvidenceBundle(bundle, eventId, revision, now)) return failure("invalid-evidence");
  if (!isValidOfficialReference(official, now) || !isValidPosition(official.latitude, official.longitude)) return failure("invalid-official");
  if (!hasValidDepth(official)) return failure("missing-depth");
  const sites = bundle.sites;
  if (sites.length < MIN_SITES) return failure("insufficient-sites");
  if (bundle.sourceHistory && !bundle.sourceHistory.complete) return failure("incomplete-history");

  const source: EvidenceSource = { latitude: official.latitude, longitude: official.longitude, originAt: official.originAt, depthKm: official.depthKm! };
  const all = sites.map((site) => siteTimes(grid, source, site));
  const fitsPhase = (phase: MatchPhase) => all.filter((times) => usable(times) && phaseResidual(times, phase) <= RESIDUAL_LIMIT_SECONDS);
  const pFits = fitsPhase("P");
  const sFits = fitsPhase("S");
  const phase: MatchPhase = sFits.length > pFits.length ? "S" : "P";
  const fitting = phase === "P" ? pFits : sFits;
  const residual = median(fitting.map((times) => phaseResidual(times, phase)));
  if (fitting.length < requiredFits(sites.length)) return failure("phase-mismatch", phase, fitting.length, sites.length - fitting.length, residual);

  const fittingIds = new Set(fitting.map((times) => times.site.physicalId));
  const independent = all.filter((times) => !fittingIds.has(times.site.physicalId));
  let independentCount = independent.length;
  if (independentCount >= INDEPENDENT_SITES) {
    const explained =
      agrees(competing, source, now) &&
      fitting.length >= 0.9 * sites.length &&
      independent.every(
        (times) => usable(times) && bestResidual(times) <= RESIDUAL_LIMIT_SECONDS + Math.min(6, times.site.uncertaintySeconds),
      );
    if (!explained) return failure("independent-sites-remain", phase, fitting.length, independentCount, residual);
    independentCount = 0;
  }

  for (const branch of bundle.sourceHistory?.branches ?? []) {
    if (Math.abs(branch.source.originAt - source.originAt) < DISTINCT_ORIGIN_MS) continue;
    const shared = sharedSites(branch.sites, sites);
    if (shared.length < MIN_SITES) continue;
    const fit = fitSource(grid, branch.source, shared);
    if (!competes(fit, shared.length)) continue;
    const officialResidual = median(fit.fitting.map((times) => phaseResidual(siteTimes(grid, source, times.site), phase)));
    if (fit.medianResidualSeconds !== null && officialResidual !== null && fit.medianResidualSeconds <= officialResidual + RESIDUAL_MARGIN_SECONDS) {
      return failure("historical-competing-source", phase, fitting.length, independentCount, residual);
    }
  }

  if (!propagates(fitting, phase)) return failure("insufficient-propagation", phase, fitting.length, independentCount, residual);

  if (competing && isValidSource(competing, now) && Math.abs(competing.originAt - source.originAt) >= DISTINCT_ORIGIN_MS) {
    const fit = fitSource(grid, competing, sites);
    if (competes(fit, sites.length) && fit.medianResidualSeconds !== null && residual !== null && fit.medianResidualSeconds <= residual + RESIDUAL_MARGIN_SECONDS) {
      return failure("competing-local-source", phase, fitting.length, independentCount, residual);
    }
  }

  return { matched: true, reason: "matched", phase, supportingStations: fitting.length, independentStations: independentCount, medianResidualSeconds: residual };
}

// The event's own solution agrees with the official one.
function agrees(competing: EvidenceSource | null, official: EvidenceSource, now: number): boolean {
  return (
    competing !== null &&
    isValidSource(competing, now) &&
    Math.abs(competing.originAt - official.originAt) <= AGREEING_ORIGIN_MS &&
    Math.abs(competing.depthKm - official.depthKm) <= AGREEING_DEPTH_KM &&
    distanceKm(competing.latitude, competing.longitude, official.latitude, official.longitude) <= AGREEING_DISTANCE_KM
  );
}

// The fit spreads over at least 3 s of onsets, 3 s of predicted time and 30 km.
function propagates(fitting: SiteTimes[], phase: MatchPhase): boolean {
  const onsets = fitting.map((times) => times.site.observedAt);
  if (Math.max(...onsets) - Math.min(...onsets) < MIN_SPAN_MS) return false;
  const predicted = fitting.map((times) => (phase === "P" ? times.p! : times.s!));
  if (Math.max(...predicted) - Math.min(...predicted) < MIN_PREDICTED_SPAN_SECONDS) return false;
  const first = [...fitting].sort(
    (a, b) => a.site.observedAt - b.site.observedAt || (a.site.physicalId < b.site.physicalId ? -1 : a.site.physicalId > b.site.physicalId ? 1 : 0),
  )[0]!;
  return fitting.some((times) => distanceKm(first.site.latitude, first.site.longitude, times.site.latitude, times.site.longitude) >= MIN_SPREAD_KM);
}
