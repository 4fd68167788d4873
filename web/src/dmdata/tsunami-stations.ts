// The JMA tsunami observation stations, fetched through the back end and
// cached: a day after a success, five minutes after a failure, one request at
// a time, desktop only. A change of credential clears the cache.

import { shallowRef } from "vue";
import { isDesktopApp } from "@/platform/bridge";
import { dmdataRequest } from "@/platform/native";
import { onDmdataCredentialReset } from "./dmdata-store";

export const STATIONS_SUCCESS_WAIT_MS = 86_400_000;
export const STATIONS_FAILURE_WAIT_MS = 300_000;
const MAX_STATIONS = 20_000;

export interface TsunamiStation {
  code: string;
  name: string;
  latitude: number;
  longitude: number;
  status: string | null;
}

export interface TsunamiStations {
  changeTime: string;
  items: TsunamiStation[];
}

// Checks the answer of "tsunami_stations"; null when it is not usable.
export function readTsunamiStations(answer: unknown): TsunamiStations | null {
  if (!answer || typeof answer !== "object") return null;
  const { changeTime, items } = answer as { changeTime?: unknown; items?: unknown };
  if (typeof changeTime !== "string" || !Number.isFinite(Date.parse(changeTime)) || !Array.isArray(items)) return null;
  if (items.length > MAX_STATIONS) return null;
  const stations: TsunamiStation[] = [];
  for (const item of items) {
    if (!item || typeof item !== "object") continue;
    const { code, name, latitude, longitude, status } = item as Record<string, unknown>;
    if (typeof code !== "string") continue;
    stations.push({
      code,
      name: typeof name === "string" ? name : "",
      latitude: typeof latitude === "number" ? latitude : Number.NaN,
      longitude: typeof longitude === "number" ? longitude : Number.NaN,
      status: typeof status === "string" ? status : null,
    });
  }
  return { changeTime, items: stations };
}

const AFTER_CHANGE = ["変更", "新規", "現", null] as const;
const BEFORE_CHANGE = ["廃止", "現", null] as const;

// The one station of `code` valid at `time`, or null when none or several match.
export function findTsunamiStation(stations: TsunamiStations | null, code: string, time: string | number): TsunamiStation | null {
  if (!stations) return null;
  const candidates = stations.items.filter(
    (item) => item.code === code && Math.abs(item.latitude) <= 90 && Math.abs(item.longitude) <= 180,
  );
  const at = typeof time === "number" ? time : Date.parse(time);
  const order = at >= Date.parse(stations.changeTime) ? AFTER_CHANGE : BEFORE_CHANGE;
  for (const status of order) {
    const matches = candidates.filter((item) => item.status === status);
    if (matches.length === 1) return matches[0]!;
    if (matches.length > 1) return null;
  }
  return null;
}

export const tsunamiStations = shallowRef<TsunamiStations | null>(null);
export const tsunamiStationsError = shallowRef<string | null>(null);

let pending: Promise<TsunamiStations | null> | null = null;
let nextAttemptAt = 0;
let cacheGeneration = 0;

onDmdataCredentialReset(() => {
  cacheGeneration++;
  tsunamiStations.value = null;
  tsunamiStationsError.value = null;
  nextAttemptAt = 0;
  pending = null;
});

// The station cache, refreshed when due.
export function refreshTsunamiStations(now = Date.now()): Promise<TsunamiStations | null> {
  if (!isDesktopApp()) return Promise.resolve(null);
  if (pending) return pending;
  if (now < nextAttemptAt) return Promise.resolve(tsunamiStations.value);
  const generation = cacheGeneration;
  pending = dmdataRequest("tsunami_stations", null)
    .then(
      (answer) => {
        const stations = readTsunamiStations(answer);
        if (!stations) throw new Error("invalid_response");
        if (generation !== cacheGeneration) return tsunamiStations.value;
        tsunamiStations.value = stations;
        tsunamiStationsError.value = null;
        nextAttemptAt = now + STATIONS_SUCCESS_WAIT_MS;
        return stations;
      },
    )
    .catch((reason: unknown) => {
      if (generation !== cacheGeneration) return tsunamiStations.value;
      tsunamiStationsError.value = reason instanceof Error ? reason.message : String(reason);
      nextAttemptAt = now + STATIONS_FAILURE_WAIT_MS;
      return tsunamiStations.value;
    })
    .finally(() => {
      if (generation === cacheGeneration) pending = null;
    });
  return pending;
}
