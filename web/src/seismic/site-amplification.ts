// Ground amplification at a point, for the intensity estimates: the J-SHIS V4
// amplification ratio (ARV) of the 250 m mesh cell in Japan, and the USGS
// Vs30 of the 30-arc-second cell elsewhere.
//
// Both services are slow and their values never change, so each has a small
// persistent cache with a request queue and a back-off after failures.
// `get` is synchronous and never waits: an estimate made before a value
// arrives uses no factor, and the next recomputation picks the value up.
// Nothing here throws or rejects; service failures only pause requests.

import { shallowRef, type ShallowRef } from "vue";
import { getGlobalSite, getJapanSiteAmplification } from "@/platform/native";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export interface GeoPoint {
  longitude: number;
  latitude: number;
}

// A cache cell: its key and the point that is requested for it.
export interface SiteCell extends GeoPoint {
  key: string;
}

export interface JshisSite {
  factor: number;
  meshcode: string;
  version: "V4";
}

export interface GlobalVs30Site {
  vs30: number;
  source: "usgs-vs30";
  resolutionArcSeconds: 30;
}

interface CacheEntry<Site> {
  site: Site | null;
  expires: number;
}

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;
const SITE_FOUND_LIFETIME_MS = 30 * DAY_MS;
const SITE_MISSING_LIFETIME_MS = DAY_MS;
const SITE_FAILURE_BACKOFF_MS = 5 * MINUTE_MS;

// ---------------------------------------------------------------- cells

const JSHIS_COLUMNS_PER_DEGREE = 320;
const JSHIS_ROWS_PER_DEGREE = 480;
const VS30_CELLS_PER_DEGREE = 120;

function finitePoint(point: GeoPoint | null | undefined): point is GeoPoint {
  return !!point && Number.isFinite(point.longitude) && Number.isFinite(point.latitude);
}

// The 1/320° × 1/480° mesh cell (about 250 m), within 122–154° E, 20–47° N.
export function jshisCellOf(point: GeoPoint | null | undefined): SiteCell | null {
  if (!finitePoint(point)) return null;
  const { longitude, latitude } = point;
  if (longitude < 122 || longitude > 154 || latitude < 20 || latitude > 47) return null;
  const column = Math.floor(longitude * JSHIS_COLUMNS_PER_DEGREE);
  const row = Math.floor(latitude * JSHIS_ROWS_PER_DEGREE);
  return {
    key: `${column}:${row}`,
    longitude: (column + 0.5) / JSHIS_COLUMNS_PER_DEGREE,
    latitude: (row + 0.5) / JSHIS_ROWS_PER_DEGREE,
  };
}

// The 30-arc-second cell, within the USGS layer's latitudes −56…84.
export function vs30CellOf(point: GeoPoint | null | undefined): SiteCell | null {
  if (!finitePoint(point)) return null;
  const { longitude, latitude } = point;
  if (Math.abs(longitude) > 180 || latitude < -56 || latitude > 84) return null;
  const column = Math.round(longitude * VS30_CELLS_PER_DEGREE);
  const row = Math.round(latitude * VS30_CELLS_PER_DEGREE);
  return {
    key: `${column}:${row}`,
    longitude: column / VS30_CELLS_PER_DEGREE,
    latitude: row / VS30_CELLS_PER_DEGREE,
  };
}

// ---------------------------------------------------------------- answers

const JSHIS_FAILURE = {
  unavailable: "J-SHIS unavailable",
  invalid: "Invalid J-SHIS response",
} as const;

const VS30_FAILURE = {
  invalid: "Invalid USGS Vs30 response",
  mismatched: "Mismatched USGS Vs30 cell",
} as const;

const MESHCODE = /^\d{10}N?$/;
const MAX_ARV = 10;
const MIN_VS30 = 98;
const MAX_VS30 = 2197;
// Mosaic and slope both 600: the layer's placeholder for cells without data.
const VS30_PLACEHOLDER = 600;
const VS30_CELL_TOLERANCE_DEGREES = 2e-5;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

function isValidArv(factor: number | null): factor is number {
  return factor !== null && factor > 0 && factor <= MAX_ARV;
}

function isValidVs30(vs30: unknown): vs30 is number {
  return typeof vs30 === "number" && Number.isFinite(vs30) && vs30 >= MIN_VS30 && vs30 <= MAX_VS30;
}

// The outer ring's positions when every one is finite and there are at least four.
function polygonRing(geometry: unknown): [number, number][] | null {
  if (!isRecord(geometry) || geometry.type !== "Polygon" || !Array.isArray(geometry.coordinates)) return null;
  const ring: unknown = geometry.coordinates[0];
  if (!Array.isArray(ring) || ring.length < 4) return null;
  const positions: [number, number][] = [];
  for (const position of ring) {
    if (!Array.isArray(position)) return null;
    const [x, y] = position as unknown[];
    if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) return null;
    positions.push([x, y]);
  }
  return positions;
}

function ringContains(ring: [number, number][], point: GeoPoint): boolean {
  const xs = ring.map(([x]) => x);
  const ys = ring.map(([, y]) => y);
  return (
    point.longitude >= Math.min(...xs) &&
    point.longitude <= Math.max(...xs) &&
    point.latitude >= Math.min(...ys) &&
    point.latitude <= Math.max(...ys)
  );
}

function jshisSiteOfFeature(feature: unknown, cell: SiteCell): JshisSite | null {
  if (!isRecord(feature) || !isRecord(feature.properties)) return null;
  const factor = numberOf(feature.properties.ARV);
  const meshcode = feature.properties.meshcode;
  if (!isValidArv(factor) || typeof meshcode !== "string" || !MESHCODE.test(meshcode)) return null;
  const ring = polygonRing(feature.geometry);
  if (!ring || !ringContains(ring, cell)) return null;
  return { factor, meshcode, version: "V4" };
}

// The site of a J-SHIS mesh answer (null: no data there); throws the failure text.
export function parseJshisAnswer(answer: unknown, cell: SiteCell): JshisSite | null {
  if (answer === null) return null;
  if (!isRecord(answer) || answer.status !== "Success") throw JSHIS_FAILURE.invalid;
  if (!isRecord(answer.metaData) || answer.metaData.version !== "V4") throw JSHIS_FAILURE.invalid;
  if (!Array.isArray(answer.features)) throw JSHIS_FAILURE.invalid;
  for (const feature of answer.features) {
    const site = jshisSiteOfFeature(feature, cell);
    if (site) return site;
  }
  return null;
}

// The site of a USGS Vs30 query answer (null: no data there); throws the failure text.
export function parseVs30Answer(answer: unknown, cell: SiteCell): GlobalVs30Site | null {
  if (!isRecord(answer) || "error" in answer || answer.exceededTransferLimit === true) throw VS30_FAILURE.invalid;
  const features = answer.features;
  if (!Array.isArray(features) || features.length > 1) throw VS30_FAILURE.invalid;
  const feature: unknown = features[0];
  if (feature === undefined) return null;
  if (!isRecord(feature) || !isRecord(feature.geometry) || !isRecord(feature.attributes)) throw VS30_FAILURE.invalid;
  const { x, y } = feature.geometry;
  if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) {
    throw VS30_FAILURE.invalid;
  }
  if (Math.abs(x - cell.longitude) > VS30_CELL_TOLERANCE_DEGREES || Math.abs(y - cell.latitude) > VS30_CELL_TOLERANCE_DEGREES) {
    throw VS30_FAILURE.mismatched;
  }
  const { mosaic, slope } = feature.attributes;
  if (!isValidVs30(mosaic)) throw VS30_FAILURE.invalid;
  if (mosaic === VS30_PLACEHOLDER && slope === VS30_PLACEHOLDER) return null;
  return { vs30: mosaic, source: "usgs-vs30", resolutionArcSeconds: 30 };
}

// The raw service answers: through the back end on the desktop, else from the services themselves.
function fetchJshisSite(cell: SiteCell): Promise<unknown> {
  return getJapanSiteAmplification(cell.longitude, cell.latitude);
}

function fetchGlobalSite(cell: SiteCell): Promise<unknown> {
  return getGlobalSite(cell.longitude, cell.latitude);
}

// ---------------------------------------------------------------- stored entries

function isJshisSite(site: unknown): site is JshisSite {
  return (
    isRecord(site) &&
    typeof site.factor === "number" &&
    isValidArv(site.factor) &&
    typeof site.meshcode === "string" &&
    MESHCODE.test(site.meshcode) &&
    site.version === "V4"
  );
}

function isGlobalVs30Site(site: unknown): site is GlobalVs30Site {
  return isRecord(site) && isValidVs30(site.vs30) && site.source === "usgs-vs30" && site.resolutionArcSeconds === 30;
}

const CELL_KEY = /^-?\d+:-?\d+$/;

// ---------------------------------------------------------------- the cache

interface SiteCacheOptions<Site> {
  storageKey: string;
  capacity: number;
  cellOf(point: GeoPoint | null | undefined): SiteCell | null;
  fetchSite(cell: SiteCell): Promise<Site | null>;
  isSite(site: unknown): site is Site;
  // Requests that run at once.
  concurrency: number;
  // Requests waiting or running beyond which new ones are dropped (`countsRunning`),
  // or waiting only.
  queueLimit: number;
  countsRunning: boolean;
  // Stored entries expiring further ahead than this are refused on load.
  maxStoredLifetimeMs?: number;
  // Whether `get` subscribes the calling view to `revision`.
  getTracksRevision: boolean;
  now?: () => number;
  storage?: () => Storage | null;
}

export interface SiteCache<Site> {
  // The site of the point's cell, or null (none known yet, none there, outside coverage).
  get(point: GeoPoint | null | undefined): Site | null;
  // Settles when the point's cell has been handled; never rejects.
  request(point: GeoPoint | null | undefined): Promise<void>;
  // Counts stored values; views that read it recompute when a value arrives.
  readonly revision: Readonly<ShallowRef<number>>;
}

interface QueuedRequest {
  cell: SiteCell;
  settle(): void;
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function createSiteCache<Site>(options: SiteCacheOptions<Site>): SiteCache<Site> {
  const now = options.now ?? Date.now;
  const storage = options.storage ?? defaultStorage;
  const entries = new Map<string, CacheEntry<Site>>();
  const inFlight = new Map<string, Promise<void>>();
  const waiting: QueuedRequest[] = [];
  const revision = shallowRef(0);
  let running = 0;
  let backoffUntil = 0;
  let loaded = false;

  function storedEntry(pair: unknown, at: number): [string, CacheEntry<Site>] | null {
    if (!Array.isArray(pair) || pair.length !== 2) return null;
    const [key, entry] = pair as unknown[];
    if (typeof key !== "string" || !CELL_KEY.test(key) || !isRecord(entry)) return null;
    const { site, expires } = entry;
    if (typeof expires !== "number" || !Number.isFinite(expires) || expires <= at) return null;
    if (options.maxStoredLifetimeMs !== undefined && expires - at > options.maxStoredLifetimeMs) return null;
    if (site !== null && !options.isSite(site)) return null;
    return [key, { site: site as Site | null, expires }];
  }

  function load(): void {
    if (loaded) return;
    loaded = true;
    let pairs: unknown;
    try {
      pairs = JSON.parse(storage()?.getItem(options.storageKey) ?? "[]");
    } catch {
      return;
    }
    if (!Array.isArray(pairs)) return;
    const at = now();
    for (const pair of pairs.slice(-options.capacity)) {
      const stored = storedEntry(pair, at);
      if (stored) entries.set(stored[0], stored[1]);
    }
  }

  // Storage errors (quota, private mode) leave the cache working in memory.
  function save(): void {
    try {
      storage()?.setItem(options.storageKey, JSON.stringify([...entries]));
    } catch {
      // kept in memory only
    }
  }

  function store(key: string, site: Site | null): void {
    entries.delete(key);
    entries.set(key, { site, expires: now() + (site === null ? SITE_MISSING_LIFETIME_MS : SITE_FOUND_LIFETIME_MS) });
    while (entries.size > options.capacity) {
      const oldest = entries.keys().next().value;
      if (oldest === undefined) break;
      entries.delete(oldest);
    }
    save();
    revision.value += 1;
  }

  function liveEntry(key: string): CacheEntry<Site> | null {
    const entry = entries.get(key);
    return entry && entry.expires > now() ? entry : null;
  }

  function backingOff(): boolean {
    return now() < backoffUntil;
  }

  async function run(cell: SiteCell): Promise<void> {
    if (backingOff() || liveEntry(cell.key)) return;
    try {
      store(cell.key, await options.fetchSite(cell));
    } catch {
      backoffUntil = now() + SITE_FAILURE_BACKOFF_MS;
    }
  }

  function pump(): void {
    while (running < options.concurrency && waiting.length > 0) {
      const next = waiting.shift()!;
      running += 1;
      void run(next.cell).finally(() => {
        running -= 1;
        inFlight.delete(next.cell.key);
        next.settle();
        pump();
      });
    }
  }

  function full(): boolean {
    const count = options.countsRunning ? waiting.length + running : waiting.length;
    return count >= options.queueLimit;
  }

  return {
    revision,
    get(point) {
      if (options.getTracksRevision) void revision.value;
      load();
      const cell = options.cellOf(point);
      return cell ? (liveEntry(cell.key)?.site ?? null) : null;
    },
    request(point) {
      load();
      const cell = options.cellOf(point);
      if (!cell || backingOff() || liveEntry(cell.key)) return Promise.resolve();
      const pending = inFlight.get(cell.key);
      if (pending) return pending;
      if (full()) return Promise.resolve();
      const promise = new Promise<void>((settle) => waiting.push({ cell, settle }));
      inFlight.set(cell.key, promise);
      pump();
      return promise;
    },
  };
}

// ---------------------------------------------------------------- the two caches

const JSHIS_CACHE_CAPACITY = 2048;
const VS30_CACHE_CAPACITY = 256;

// What tests replace: the clock, the storage and the service answer.
interface SiteCacheOverrides {
  now?: () => number;
  storage?: () => Storage | null;
  fetchAnswer?: (cell: SiteCell) => Promise<unknown>;
}

export function createJshisSiteCache(overrides: SiteCacheOverrides = {}): SiteCache<JshisSite> {
  const fetchAnswer = overrides.fetchAnswer ?? fetchJshisSite;
  return createSiteCache<JshisSite>({
    storageKey: LOCAL_STORAGE.jshisSite,
    capacity: JSHIS_CACHE_CAPACITY,
    cellOf: jshisCellOf,
    fetchSite: async (cell) => parseJshisAnswer(await fetchAnswer(cell), cell),
    isSite: isJshisSite,
    concurrency: 2,
    queueLimit: 256,
    countsRunning: true,
    getTracksRevision: false,
    now: overrides.now,
    storage: overrides.storage,
  });
}

export function createGlobalVs30Cache(overrides: SiteCacheOverrides = {}): SiteCache<GlobalVs30Site> {
  const fetchAnswer = overrides.fetchAnswer ?? fetchGlobalSite;
  return createSiteCache<GlobalVs30Site>({
    storageKey: LOCAL_STORAGE.globalVs30,
    capacity: VS30_CACHE_CAPACITY,
    cellOf: vs30CellOf,
    fetchSite: async (cell) => parseVs30Answer(await fetchAnswer(cell), cell),
    isSite: isGlobalVs30Site,
    concurrency: 1,
    queueLimit: 16,
    countsRunning: false,
    maxStoredLifetimeMs: SITE_FOUND_LIFETIME_MS,
    getTracksRevision: true,
    now: overrides.now,
    storage: overrides.storage,
  });
}

export const jshisSiteCache = createJshisSiteCache();
export const globalVs30Cache = createGlobalVs30Cache();
