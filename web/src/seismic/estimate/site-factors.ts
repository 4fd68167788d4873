// Where the estimate finds what it knows about the ground at a point: the
// regional area data (Japanese and mainland Chinese intensity areas with their
// own site factors, registered by the regional fill once it has loaded) and
// the two site-amplification caches. Both are read
// synchronously and never wait; a value that is not there yet means "no
// factor", and the next recomputation picks it up once it has arrived.
import { globalVs30Cache, jshisSiteCache, type GlobalVs30Site, type JshisSite, type SiteCache } from "../site-amplification";
import type { GeoPoint } from "./geodesy";

// What the regional area data says about the area containing a point.
export interface RegionalArea {
  japan: boolean;
  // The area's site amplification factor, when it has one.
  factor: number | null;
  mainland: boolean;
}

type RegionalAreaLookup = (point: GeoPoint) => RegionalArea | null;

export interface SiteAmplificationSource {
  // J-SHIS amplification ratio (ARV) of the 250 m cell, when cached.
  jshisFactor(point: GeoPoint): number | null;
  // Ask for the J-SHIS value of the point's cell (queued, never waits).
  requestJshis(point: GeoPoint): void;
  // USGS Vs30 (m/s) of the 30-arc-second cell, when cached.
  vs30(point: GeoPoint): number | null;
  requestVs30(point: GeoPoint): void;
}

const NO_AREA: RegionalAreaLookup = () => null;

const NO_SITE_DATA: SiteAmplificationSource = {
  jshisFactor: () => null,
  requestJshis: () => undefined,
  vs30: () => null,
  requestVs30: () => undefined,
};

// The estimate's view of the two site caches.
export function siteCacheSource(
  jshis: SiteCache<JshisSite> = jshisSiteCache,
  vs30: SiteCache<GlobalVs30Site> = globalVs30Cache,
): SiteAmplificationSource {
  return {
    jshisFactor: (point) => jshis.get(point)?.factor ?? null,
    requestJshis: (point) => void jshis.request(point),
    vs30: (point) => vs30.get(point)?.vs30 ?? null,
    requestVs30: (point) => void vs30.request(point),
  };
}

// Every fill that has loaded its areas registers its lookup; the latest still
// registered answers, so one fill going away leaves another's lookup in place.
const areaLookups: RegionalAreaLookup[] = [];
let siteSource: SiteAmplificationSource = siteCacheSource();

// The regional fill registers its area lookup once its data has loaded and
// calls the returned release when it goes; null removes every lookup. With
// none registered no point has area information.
export function setRegionalAreaLookup(lookup: RegionalAreaLookup | null): () => void {
  if (lookup === null) {
    areaLookups.length = 0;
    return () => undefined;
  }
  const entry: RegionalAreaLookup = (point) => lookup(point);
  areaLookups.push(entry);
  return () => {
    const index = areaLookups.indexOf(entry);
    if (index >= 0) areaLookups.splice(index, 1);
  };
}

// Replaces where site factors come from (the page's two site caches unless
// set); null leaves the estimate without site factors.
export function setSiteAmplificationSource(source: SiteAmplificationSource | null): void {
  siteSource = source ?? NO_SITE_DATA;
}

export function regionalAreaAt(point: GeoPoint): RegionalArea | null {
  try {
    return (areaLookups[areaLookups.length - 1] ?? NO_AREA)(point);
  } catch {
    return null;
  }
}

function positiveOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;
}

export function jshisFactorAt(point: GeoPoint): number | null {
  try {
    return positiveOrNull(siteSource.jshisFactor(point));
  } catch {
    return null;
  }
}

export function vs30At(point: GeoPoint): number | null {
  try {
    return positiveOrNull(siteSource.vs30(point));
  } catch {
    return null;
  }
}

export function requestJshisAt(point: GeoPoint): void {
  try {
    siteSource.requestJshis(point);
  } catch {
    // A cache that cannot queue a request leaves the estimate without a factor.
  }
}

export function requestVs30At(point: GeoPoint): void {
  try {
    siteSource.requestVs30(point);
  } catch {
    // As above.
  }
}
