// Whether each station source is live, the count of live stations, the time
// status lines of sources that are not live, and the small hysteresis that
// keeps a station's value through a missed image sample or two.

import type { StationFeature } from "../station-lists";
import type { StationSource } from "./feed-sources";
import { translateText } from "@/i18n/text-tables";

// A source's newest frame may be this far ahead of now, and at most its window behind.
export const FRAME_AHEAD_MS = 5_000;
const FRESHNESS_MS: Readonly<Record<StationSource, number>> = { nied: 30_000, snet: 180_000, kma: 60_000, trem: 30_000, palert: 30_000 };

export type FeedState = "interrupted" | "pending" | "live" | "stale";

export interface FeedStatus {
  state: FeedState;
  updatedAt: number | null;
  liveCount: number;
}

function isWithinFreshness(source: StationSource, frameAt: number, nowMs: number): boolean {
  return frameAt - nowMs <= FRAME_AHEAD_MS && nowMs - frameAt <= FRESHNESS_MS[source];
}

const parseTime = (text: unknown): number | null => {
  if (typeof text !== "string" || text === "") return null;
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
};

const hasNumericIntensity = (text: unknown) => typeof text === "string" && text !== "---" && Number.isFinite(Number(text));

// A station that counts as live for its source at now.
function isLiveStation(source: StationSource, feature: StationFeature, nowMs: number): boolean {
  const p = feature.properties;
  if (p.isTest === true || p.isSuspended === true) return false;
  if (source === "nied") {
    const pgaAt = parseTime(p.pgaUpdatedAt);
    const pgaImage = typeof p.surfacePgaGal === "number" || typeof p.undergroundPgaGal === "number";
    if (pgaImage && pgaAt !== null && isWithinFreshness(source, pgaAt, nowMs)) return true;
  }
  if (p.hasData !== true || p.status !== "observed") return false;
  const at = parseTime(p.updatedAt);
  if (at === null || !isWithinFreshness(source, at, nowMs)) return false;
  return typeof p.pgaGal === "number" || typeof p.instrumentalIntensity === "number" || hasNumericIntensity(p.intensity);
}

export function feedStatus(
  source: StationSource,
  stations: Iterable<StationFeature>,
  latestFrameTime: number | null,
  nowMs: number,
  interrupted: boolean,
): FeedStatus {
  let liveCount = 0;
  for (const station of stations) if (isLiveStation(source, station, nowMs)) liveCount += 1;
  let state: FeedState;
  if (interrupted) state = "interrupted";
  else if (latestFrameTime === null) state = "pending";
  else state = isWithinFreshness(source, latestFrameTime, nowMs) ? "live" : "stale";
  return { state, updatedAt: latestFrameTime, liveCount };
}

const STATION_SOURCE_LABELS: Readonly<Record<StationSource, string>> = {
  nied: "NIED",
  snet: "S-net",
  kma: "KMA PEWS",
  trem: "TREM",
  palert: "P Alert",
};

// The time-status line of a source that is not live, else null.
export function feedStatusLine(source: StationSource, status: FeedStatus): string | null {
  if (status.state === "live") return null;
  const word = status.state === "pending" ? "mapFeed.connecting" : status.state === "stale" ? "mapFeed.stale" : "mapFeed.failed";
  return `${STATION_SOURCE_LABELS[source]} · ${translateText(word)}`;
}

// ---------------------------------------------------------------- miss tolerance

const MISS_TOLERANCE = 3;

// Per layer and station: a value that was there survives until this many
// samples in a row find none.
export class MissTolerance {
  private readonly misses = new Map<string, number>();

  constructor(private readonly limit = MISS_TOLERANCE) {}

  // Whether the sample should be written to the station.
  shouldApply(key: string, hasValue: boolean, hadValue: boolean): boolean {
    if (hasValue || !hadValue) {
      this.misses.delete(key);
      return true;
    }
    const count = (this.misses.get(key) ?? 0) + 1;
    if (count >= this.limit) {
      this.misses.delete(key);
      return true;
    }
    this.misses.set(key, count);
    return false;
  }

  reset(prefix = ""): void {
    if (prefix === "") {
      this.misses.clear();
      return;
    }
    for (const key of [...this.misses.keys()]) if (key.startsWith(prefix)) this.misses.delete(key);
  }
}
