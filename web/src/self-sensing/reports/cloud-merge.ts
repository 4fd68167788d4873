// One earthquake is shown once: a local automatic-hypocentre event and a
// self-detected event of the cloud service that rest on the same station
// onsets are paired, and one of the two is hidden. The cloud event gives way
// to the local one unless an official warning already explains it, or the
// local event lost its data while the cloud one is still tracking.
import { centralAngleDegrees, directPsTravelTime } from "@/seismic/estimate/direct-ps-travel-times";
import type { DirectPsGrid } from "@/seismic/estimate/travel-time-tables";
import { buildEvidenceBundle, isValidEvidenceBundle } from "@/seismic/hypocentre/evidence-bundle";
import type { EvidenceBundle, EvidenceSite, HypEvent } from "@/seismic/hypocentre/records";
import { eventLocation, locationDistanceKm, type ReportLocation } from "./location";
import type { HypReport } from "./report-types";
import { isReportVisible } from "./visibility";

// A cloud report as the self-detection store holds it.
export interface CloudLikeReport {
  event: HypEvent;
  reportNumber: number;
  reportedAt: number;
}

export interface MergeOutcome {
  // Local event ids another event stands for.
  hiddenLocal: Set<string>;
  // Cloud event ids a local event stands for.
  hiddenCloud: Set<string>;
  // Local event ids that have a cloud twin.
  cloudTwins: Set<string>;
}

const NEAR_ORIGIN_MS = 20_000;
const NEAR_EPICENTRE_KM = 80;
const CLOSE_ORIGIN_MS = 4_000;
const CLOSE_EPICENTRE_KM = 25;
const CLOSE_DEPTH_KM = 10;
const SAME_SITE_KM = 1;
const STRONG_SITE_MS = 3_000;
const STRONG_UNCERTAINTY_S = 6;
const AGREE_SITE_MS = 2_000;
const AGREE_UNCERTAINTY_S = 2;
const MIN_AGREEING = 4;
const FIT_UNCERTAINTY_S = 12;
const FIT_RESIDUAL_S = 12;
const FIT_EXTRA_MAX_S = 6;
const NIED_PREFIX = "nied:";
const OFFICIAL_PREFIX = "official:";

export const NO_MERGE: MergeOutcome = Object.freeze({ hiddenLocal: new Set<string>(), hiddenCloud: new Set<string>(), cloudTwins: new Set<string>() });

function good(agreeing: number, count: number): boolean {
  return agreeing >= Math.max(MIN_AGREEING, Math.ceil(0.8 * count)) && count - agreeing < MIN_AGREEING;
}

function siteKm(a: EvidenceSite, b: EvidenceSite): number {
  return locationDistanceKm(a, b);
}

function isWholeSecond(ms: number): boolean {
  return ms % 1000 === 0;
}

function strongNiedAgreement(pairs: Array<[EvidenceSite, EvidenceSite]>, l: ReportLocation, c: ReportLocation): boolean {
  if (Math.abs(l.originAt - c.originAt) > CLOSE_ORIGIN_MS || locationDistanceKm(l, c) > CLOSE_EPICENTRE_KM || Math.abs(l.depthKm - c.depthKm) > CLOSE_DEPTH_KM) return false;
  if (pairs.length === 0) return false;
  const identical = pairs.filter(([a, b]) => a.observedAt === b.observedAt);
  if (identical.length < Math.max(4, Math.ceil(pairs.length / 2))) return false;
  if (new Set(identical.map(([a]) => a.observedAt)).size < 2) return false;
  return pairs.every(
    ([a, b]) =>
      siteKm(a, b) <= SAME_SITE_KM &&
      Math.abs(a.observedAt - b.observedAt) <= STRONG_SITE_MS &&
      isWholeSecond(a.observedAt) &&
      isWholeSecond(b.observedAt) &&
      a.uncertaintySeconds <= STRONG_UNCERTAINTY_S &&
      b.uncertaintySeconds <= STRONG_UNCERTAINTY_S,
  );
}

// Whether a site's onset fits the cloud location's P or S time.
function fitsLocation(site: EvidenceSite, c: ReportLocation, grid: DirectPsGrid | null): boolean {
  if (!grid) return false;
  const elapsed = (site.observedAt - c.originAt) / 1000;
  if (!(elapsed >= 0) || site.uncertaintySeconds > FIT_UNCERTAINTY_S) return false;
  const angle = centralAngleDegrees(c.latitude, c.longitude, site.latitude, site.longitude);
  const limit = FIT_RESIDUAL_S + Math.min(FIT_EXTRA_MAX_S, site.uncertaintySeconds);
  for (const phase of ["p", "s"] as const) {
    const time = directPsTravelTime(grid, phase, c.depthKm, angle);
    if (time !== null && Math.abs(time - elapsed) <= limit) return true;
  }
  return false;
}

function latestSite(sites: EvidenceSite[]): number {
  return sites.reduce((latest, site) => Math.max(latest, site.observedAt), Number.NEGATIVE_INFINITY);
}

// Whether local event `local` and cloud event `cloud` are the same earthquake.
function matchesCloud(local: HypEvent, cloud: HypEvent, now: number, grid: DirectPsGrid | null): boolean {
  if (local.mode !== "live" || cloud.mode !== "live" || cloud.publishedLocation?.provenance === "manual-cloud") return false;
  if (local.id === cloud.id) return true;
  const l = eventLocation(local);
  const c = eventLocation(cloud);
  if (!l || !c) return false;
  if (Math.abs(l.originAt - c.originAt) > NEAR_ORIGIN_MS || locationDistanceKm(l, c) > NEAR_EPICENTRE_KM) return false;
  const localBundle: unknown = local.presentationEvidence ?? buildEvidenceBundle(local, now);
  const cloudBundle: unknown = cloud.presentationEvidence;
  if (!isValidEvidenceBundle(localBundle, local.id, local.revision, now)) return false;
  if (!isValidEvidenceBundle(cloudBundle, cloud.id, cloud.revision, now)) return false;
  return bundlesAgree(localBundle, cloudBundle, l, c, grid);
}

function bundlesAgree(lb: EvidenceBundle, cb: EvidenceBundle, l: ReportLocation, c: ReportLocation, grid: DirectPsGrid | null): boolean {
  const twins = new Map(cb.sites.map((site) => [site.physicalId, site]));
  const pairs: Array<[EvidenceSite, EvidenceSite]> = [];
  for (const site of lb.sites) {
    const twin = twins.get(site.physicalId);
    if (twin) pairs.push([site, twin]);
  }
  const niedPairs = pairs.filter(([site]) => site.physicalId.startsWith(NIED_PREFIX));
  const strong = strongNiedAgreement(niedPairs, l, c);
  const agreeing = new Set<string>();
  for (const [a, b] of pairs) {
    if (siteKm(a, b) > SAME_SITE_KM) continue;
    const nied = a.physicalId.startsWith(NIED_PREFIX);
    const equal = a.observedAt === b.observedAt;
    const close = Math.abs(a.observedAt - b.observedAt) <= AGREE_SITE_MS && a.uncertaintySeconds <= AGREE_UNCERTAINTY_S && b.uncertaintySeconds <= AGREE_UNCERTAINTY_S;
    if (equal || (strong && nied) || (!strong && close)) agreeing.add(a.physicalId);
  }
  if (strong) for (const [a] of niedPairs) agreeing.add(a.physicalId);
  const count = agreeing.size;
  if (good(count, lb.sites.length) && good(count, cb.sites.length)) return true;

  if (count < MIN_AGREEING || Math.abs(l.originAt - c.originAt) > CLOSE_ORIGIN_MS || locationDistanceKm(l, c) > CLOSE_EPICENTRE_KM) return false;
  const cut = Math.min(latestSite(lb.sites), latestSite(cb.sites));
  for (const bundle of [lb, cb]) {
    const considered = bundle.sites.filter((site) => site.observedAt <= cut || agreeing.has(site.physicalId)).length;
    if (!good(count, considered)) return false;
  }
  const inBoth = new Set(pairs.map(([a]) => a.physicalId));
  for (const site of [...lb.sites, ...cb.sites]) {
    if (agreeing.has(site.physicalId) || !inBoth.has(site.physicalId) || site.observedAt <= cut) continue;
    if (!fitsLocation(site, c, grid)) return false;
  }
  return true;
}

function isSuperseded(event: HypEvent): boolean {
  return event.supersededBy !== null && event.supersededBy !== undefined;
}

// Pairs the live local reports with the cloud reports at now.
export function mergeWithCloud(local: readonly HypReport[], cloud: readonly CloudLikeReport[], now: number, grid: DirectPsGrid | null): MergeOutcome {
  if (cloud.length === 0 || local.length === 0) return NO_MERGE;
  const candidates = local.filter((report) => {
    const event = report.event;
    if (event.mode !== "live" || isSuperseded(event) || event.status === "retracted") return false;
    return isReportVisible(report, now) || (event.status === "finalized" && event.hypTimedOut !== true);
  });
  const matches = new Map<string, CloudLikeReport[]>();
  const matchCount = new Map<string, number>();
  for (const report of candidates) {
    const found = cloud.filter((entry) => matchesCloud(report.event, entry.event, now, grid));
    matches.set(report.event.id, found);
    for (const entry of found) matchCount.set(entry.event.id, (matchCount.get(entry.event.id) ?? 0) + 1);
  }
  const outcome: MergeOutcome = { hiddenLocal: new Set(), hiddenCloud: new Set(), cloudTwins: new Set() };
  for (const report of candidates) {
    const found = matches.get(report.event.id)!;
    if (found.length !== 1) continue;
    const twin = found[0]!;
    if (matchCount.get(twin.event.id) !== 1) continue;
    const officialTwin = twin.event.supersededBy?.startsWith(OFFICIAL_PREFIX) === true;
    if (officialTwin || (report.event.hypTimedOut === true && twin.event.status === "tracking")) {
      outcome.hiddenLocal.add(report.event.id);
    } else {
      outcome.hiddenCloud.add(twin.event.id);
      outcome.cloudTwins.add(report.event.id);
    }
  }
  return outcome;
}
