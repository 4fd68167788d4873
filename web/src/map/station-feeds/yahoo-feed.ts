// NIED intensities from the Yahoo! JAPAN real-time frames: the frame of three
// seconds ago, one character per site, matched to NIED stations by exact
// coordinates. Only changed characters produce changed features.

import type { StationProperties } from "../station-display";
import { EMPTY_STATION_VALUES, type StationFeature } from "../station-lists";
import { yahooCodeColor, yahooCodeIntensity, yahooCodeLabel, YAHOO_CODE_COUNT } from "./station-values";
import { decodeText, OBSERVATION_BODY_LIMIT, type FetchedBody } from "@/platform/bounded-fetch";

const YAHOO_FRAME_DELAY_MS = 3_000;
export const YAHOO_TIMEOUT_MS = 8_000;
const YAHOO_MAX_AGE_MS = 30_000;
const YAHOO_MAX_AHEAD_MS = 5_000;
const YAHOO_IMAGE_RECENT_MS = 6_000;
const JST_OFFSET_MS = 9 * 3_600_000;
const SOURCE_NAME = "NIED / Yahoo! JAPAN";

export const YAHOO_ERRORS = {
  frame: "Invalid Yahoo observation frame",
  configuration: "Yahoo frame and site configuration differ",
  station: "Invalid Yahoo station",
  coordinates: "Invalid Yahoo station coordinates",
  stale: "Stale NIED frame",
  length: "NIED frame length changed",
  oversize: "Yahoo response too large",
} as const;

const pad = (value: number, width = 2) => String(value).padStart(width, "0");

// "yyyymmddHHMMSS" (and the date part) of a time in Japan time.
export function japanTimestamp(atMs: number): { date: string; stamp: string } {
  const t = new Date(atMs + JST_OFFSET_MS);
  const date = `${t.getUTCFullYear()}${pad(t.getUTCMonth() + 1)}${pad(t.getUTCDate())}`;
  return { date, stamp: `${date}${pad(t.getUTCHours())}${pad(t.getUTCMinutes())}${pad(t.getUTCSeconds())}` };
}

export function yahooFrameRequest(nowMs: number): { frameAt: number; path: string; stamp: string } {
  const frameAt = Math.floor((nowMs - YAHOO_FRAME_DELAY_MS) / 1_000) * 1_000;
  const { date, stamp } = japanTimestamp(frameAt);
  return { frameAt, stamp, path: `/RealTimeData/${date}/${stamp}.json` };
}

const YAHOO_SITE_LIST_PATH = "/SiteList/sitelist.json";

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const CONFIG_ID = /^\d{14}$/;

// The frame's time as the service writes it: the 14-digit stamp or an ISO time.
function dataTimeMatches(value: unknown, stamp: string, frameAt: number): boolean {
  if (typeof value === "number") return value === Number(stamp);
  if (typeof value !== "string") return false;
  if (/^\d{14}$/.test(value)) return value === stamp;
  return Date.parse(value) === frameAt;
}

interface YahooFrame {
  frameAt: number;
  siteConfigId: string;
  intensity: string;
}

function readYahooFrame(raw: unknown, stamp: string, frameAt: number): YahooFrame {
  const body = isRecord(raw) && isRecord(raw.realTimeData) ? { ...raw, ...raw.realTimeData } : raw;
  if (!isRecord(body)) throw new Error(YAHOO_ERRORS.frame);
  const { dataTime, siteConfigId, intensity } = body;
  if (!dataTimeMatches(dataTime, stamp, frameAt)) throw new Error(YAHOO_ERRORS.frame);
  if (typeof siteConfigId !== "string" || !CONFIG_ID.test(siteConfigId)) throw new Error(YAHOO_ERRORS.frame);
  if (typeof intensity !== "string" || intensity.length === 0) throw new Error(YAHOO_ERRORS.frame);
  return { frameAt, siteConfigId, intensity };
}

function readYahooSiteList(raw: unknown, siteConfigId: string, count: number): [number, number][] {
  if (!isRecord(raw) || raw.siteConfigId !== siteConfigId || !Array.isArray(raw.items) || raw.items.length !== count) {
    throw new Error(YAHOO_ERRORS.configuration);
  }
  return raw.items.map((item) => {
    if (!Array.isArray(item) || item.length < 2) throw new Error(YAHOO_ERRORS.station);
    const [latitude, longitude] = item;
    if (typeof latitude !== "number" || typeof longitude !== "number" || !Number.isFinite(latitude) || !Number.isFinite(longitude)) {
      throw new Error(YAHOO_ERRORS.coordinates);
    }
    if (Math.abs(latitude) > 90 || Math.abs(longitude) > 180) throw new Error(YAHOO_ERRORS.coordinates);
    return [latitude, longitude];
  });
}

const positionKey = (latitude: number, longitude: number) => `${latitude},${longitude}`;

// Site index -> the NIED station at exactly its position, when that position
// is held by one site and one station only.
export function matchYahooSites(sites: readonly [number, number][], nied: readonly StationFeature[]): (StationFeature | null)[] {
  const siteCount = new Map<string, number>();
  for (const [latitude, longitude] of sites) {
    const key = positionKey(latitude, longitude);
    siteCount.set(key, (siteCount.get(key) ?? 0) + 1);
  }
  const stations = new Map<string, StationFeature[]>();
  for (const feature of nied) {
    const [longitude = 0, latitude = 0] = feature.geometry.coordinates;
    const key = positionKey(latitude, longitude);
    stations.set(key, [...(stations.get(key) ?? []), feature]);
  }
  return sites.map(([latitude, longitude]) => {
    const key = positionKey(latitude, longitude);
    const found = stations.get(key);
    return siteCount.get(key) === 1 && found?.length === 1 ? found[0]! : null;
  });
}

type YahooRequest = (path: string, limit: number) => Promise<FetchedBody>;

interface YahooRead {
  features: StationFeature[];
  changed: StationFeature[];
  frameTime: string;
}

function yahooFeature(configId: string, index: number, site: [number, number], match: StationFeature | null): StationFeature {
  if (match) {
    const properties: StationProperties = { ...match.properties };
    return { type: "Feature", id: match.id, geometry: match.geometry, properties };
  }
  const id = `yahoo-${configId}-${index}`;
  return {
    type: "Feature",
    id,
    geometry: { type: "Point", coordinates: [site[1], site[0]] },
    properties: {
      ...EMPTY_STATION_VALUES,
      id,
      kind: "intensity-station",
      title: `Yahoo ${index}`,
      summary: SOURCE_NAME,
      stationNetwork: "NIED",
      stationCode: String(index),
      participatesInReaction: false,
    },
  };
}

function applyCode(feature: StationFeature, code: number, frameTime: string, matched: boolean): void {
  const p = feature.properties;
  const valued = code >= 0 && code < YAHOO_CODE_COUNT;
  p.sourceName = SOURCE_NAME;
  p.updatedAt = frameTime;
  p.participatesInReaction = matched;
  p.measurementTimeVerified = true;
  p.rawIntensityCode = code;
  if (!valued) {
    p.intensity = p.surfaceIntensity = "---";
    delete p.instrumentalIntensity;
    delete p.rawIntensityLabel;
    p.hasData = false;
    p.status = "planned";
    return;
  }
  const intensity = yahooCodeIntensity(code);
  p.instrumentalIntensity = intensity;
  p.intensity = p.surfaceIntensity = intensity.toFixed(1);
  p.surfaceColor = yahooCodeColor(code);
  p.rawIntensityLabel = yahooCodeLabel(code);
  p.hasData = true;
  p.status = "observed";
}

export class YahooFeed {
  private frame: YahooFrame | null = null;
  private sites: [number, number][] = [];
  private features: StationFeature[] = [];

  constructor(
    private readonly request: YahooRequest,
    private readonly niedStations: () => readonly StationFeature[],
    private readonly now: () => number,
  ) {}

  // Null when the frame is the one already shown.
  async read(): Promise<YahooRead | null> {
    const { frameAt, path, stamp } = yahooFrameRequest(this.now());
    const frame = readYahooFrame(await this.json(path), stamp, frameAt);
    const nowMs = this.now();
    if (nowMs - frame.frameAt > YAHOO_MAX_AGE_MS || frame.frameAt - nowMs > YAHOO_MAX_AHEAD_MS) throw new Error(YAHOO_ERRORS.stale);
    const previous = this.frame;
    if (previous && frame.frameAt < previous.frameAt) throw new Error(YAHOO_ERRORS.stale);
    const sameConfiguration = previous?.siteConfigId === frame.siteConfigId;
    if (previous && sameConfiguration && previous.frameAt === frame.frameAt) return null;
    const frameTime = new Date(frame.frameAt).toISOString();
    if (!sameConfiguration || this.sites.length !== frame.intensity.length) {
      this.sites = readYahooSiteList(await this.json(YAHOO_SITE_LIST_PATH), frame.siteConfigId, frame.intensity.length);
      const matches = matchYahooSites(this.sites, this.niedStations());
      this.features = this.sites.map((site, index) => yahooFeature(frame.siteConfigId, index, site, matches[index] ?? null));
      this.features.forEach((feature, index) => applyCode(feature, frame.intensity.charCodeAt(index) - 100, frameTime, matches[index] !== null));
      this.frame = frame;
      return { features: this.features, changed: this.features, frameTime };
    }
    if (previous && previous.intensity.length !== frame.intensity.length) throw new Error(YAHOO_ERRORS.length);
    const changed: StationFeature[] = [];
    for (let index = 0; index < frame.intensity.length; index += 1) {
      if (previous && previous.intensity.charCodeAt(index) === frame.intensity.charCodeAt(index)) continue;
      const feature = this.features[index]!;
      applyCode(feature, frame.intensity.charCodeAt(index) - 100, frameTime, feature.properties.participatesInReaction === true);
      changed.push(feature);
    }
    this.frame = frame;
    return { features: this.features, changed, frameTime };
  }

  reset(): void {
    this.frame = null;
    this.sites = [];
    this.features = [];
  }

  private async json(path: string): Promise<unknown> {
    const answer = await this.request(path, OBSERVATION_BODY_LIMIT);
    if (answer.status < 200 || answer.status > 299) throw new Error(`Yahoo HTTP ${answer.status}`);
    try {
      return JSON.parse(decodeText(answer.bytes));
    } catch {
      throw new Error(path === YAHOO_SITE_LIST_PATH ? YAHOO_ERRORS.configuration : YAHOO_ERRORS.frame);
    }
  }
}

// Whether the NIED values should come from Yahoo frames now.
export class YahooSourceChooser {
  private latestImageAt: number | null = null;

  observe(frameAtMs: number | null): void {
    if (frameAtMs === null || !Number.isFinite(frameAtMs)) return;
    if (this.latestImageAt === null || frameAtMs > this.latestImageAt) this.latestImageAt = frameAtMs;
  }

  useYahoo(source: string, imagesEnabled: boolean, colourMode: string, nowMs: number): boolean {
    if (source === "yahoo") return true;
    if (source !== "auto" || colourMode === "pga") return false;
    if (!imagesEnabled) return true;
    // The images get their 6 s from the first question on.
    this.latestImageAt ??= nowMs;
    return nowMs - this.latestImageAt > YAHOO_IMAGE_RECENT_MS;
  }

  reset(): void {
    this.latestImageAt = null;
  }
}
