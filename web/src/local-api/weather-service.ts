// The weather service behind the in-page weather routes: one provider, a cache
// of its answers and the provider's health as the source status.
//
// Cache rules: an entry is fresh for its own time (10 min for current weather
// ... 24 h for a search) and may be served stale for 24 h after it was fetched;
// at most 96 entries, the least recently used leaving first. Identical loads in
// flight share one provider call. Failures become `WeatherProviderError`s;
// while a stale entry exists the section answers it with the error attached,
// otherwise the error is thrown to the router.

import { sortAlerts } from "./weather-alerts";
import { WeatherProviderError } from "../weather/weather-provider-error";
import {
  isoTime,
  type DailyForecast,
  type DataSourceRef,
  type CurrentWeather,
  type HourlyForecast,
  type LocationSearchResponse,
  type LocationSearchResult,
  type ProviderResult,
  type WeatherAlert,
  type WeatherSection,
  type WeatherSourceStatus,
} from "../weather/weather-records";

export interface WeatherProvider {
  readonly id: string;
  readonly displayName: string;
  readonly source: DataSourceRef;
  // The attribution list of the source status.
  readonly statusAttribution: readonly string[];
  // Set when the provider has no official alerts.
  readonly alertsUnavailableReason?: string;
  searchLocations(query: string, signal: AbortSignal): Promise<ProviderResult<LocationSearchResult[]>>;
  getCurrent(locationId: string, signal: AbortSignal): Promise<ProviderResult<CurrentWeather>>;
  getHourly(locationId: string, hours: number, signal: AbortSignal): Promise<ProviderResult<HourlyForecast[]>>;
  getDaily(locationId: string, signal: AbortSignal): Promise<ProviderResult<DailyForecast[]>>;
  getAlerts(locationId: string, signal: AbortSignal): Promise<ProviderResult<WeatherAlert[]>>;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const WEATHER_FRESHNESS = {
  search: 24 * HOUR,
  current: 10 * MINUTE,
  hourly: 30 * MINUTE,
  daily: 2 * HOUR,
  alerts: 5 * MINUTE,
} as const;

export const WEATHER_STALE_FOR = 24 * HOUR;
const WEATHER_CACHE_ENTRIES = 96;

const UNAVAILABLE_MESSAGE = "天气数据暂时不可用";

interface CacheValue {
  data: unknown;
  attribution: string[];
  updatedAt: string | null;
}

interface CacheEntry {
  value: CacheValue;
  fetchedAt: number;
  freshUntil: number;
  staleUntil: number;
}

interface Loaded {
  value: CacheValue;
  fetchedAt: number;
  fromCache: boolean;
}

interface WeatherServiceOptions {
  now: () => number;
  // Fires when the service is torn down; provider calls pass it on.
  signal: AbortSignal;
  maxEntries?: number;
}

export function asProviderError(error: unknown): WeatherProviderError {
  if (error instanceof WeatherProviderError) return error;
  return new WeatherProviderError("UPSTREAM_UNAVAILABLE", UNAVAILABLE_MESSAGE, true);
}

export class WeatherService {
  readonly provider: WeatherProvider;
  private readonly now: () => number;
  private readonly signal: AbortSignal;
  private readonly maxEntries: number;
  // Insertion order is recency order: the first key is the least recently used.
  private readonly cache = new Map<string, CacheEntry>();
  private readonly inFlight = new Map<string, Promise<Loaded>>();
  private lastSuccessAt: number | null = null;
  private lastError: WeatherProviderError | null = null;

  constructor(provider: WeatherProvider, options: WeatherServiceOptions) {
    this.provider = provider;
    this.now = options.now;
    this.signal = options.signal;
    this.maxEntries = Math.max(1, options.maxEntries ?? WEATHER_CACHE_ENTRIES);
  }

  get cacheSize(): number {
    return this.cache.size;
  }

  private prune(): void {
    const now = this.now();
    for (const [key, entry] of this.cache) if (entry.staleUntil <= now) this.cache.delete(key);
    while (this.cache.size > this.maxEntries) {
      const oldest = this.cache.keys().next().value as string;
      this.cache.delete(oldest);
    }
  }

  private touch(key: string, entry: CacheEntry): void {
    this.cache.delete(key);
    this.cache.set(key, entry);
  }

  async load(key: string, freshFor: number, loader: () => Promise<CacheValue>): Promise<Loaded> {
    this.prune();
    const cached = this.cache.get(key);
    if (cached && cached.freshUntil > this.now()) {
      this.touch(key, cached);
      return { value: cached.value, fetchedAt: cached.fetchedAt, fromCache: true };
    }
    const shared = this.inFlight.get(key);
    if (shared) return { ...(await shared), fromCache: true };
    const running = this.runLoader(key, freshFor, loader);
    this.inFlight.set(key, running);
    try {
      return await running;
    } finally {
      this.inFlight.delete(key);
    }
  }

  private async runLoader(key: string, freshFor: number, loader: () => Promise<CacheValue>): Promise<Loaded> {
    try {
      const value = await loader();
      const fetchedAt = this.now();
      this.touch(key, { value, fetchedAt, freshUntil: fetchedAt + freshFor, staleUntil: fetchedAt + WEATHER_STALE_FOR });
      this.prune();
      this.lastSuccessAt = fetchedAt;
      this.lastError = null;
      return { value, fetchedAt, fromCache: false };
    } catch (error) {
      if (error instanceof WeatherProviderError) this.lastError = error;
      throw error;
    }
  }

  async loadSection<Data>(
    key: string,
    freshFor: number,
    loader: () => Promise<ProviderResult<Data>>,
    traceId: string,
  ): Promise<WeatherSection<Data>> {
    try {
      const loaded = await this.load(key, freshFor, loader);
      return this.section<Data>(loaded.value, loaded.fetchedAt, "ready", loaded.fromCache ? "cached" : "live", null);
    } catch (error) {
      if (this.signal.aborted) throw error;
      const failure = asProviderError(error);
      const stale = this.cache.get(key);
      if (!stale || stale.staleUntil <= this.now()) throw failure;
      return this.section<Data>(stale.value, stale.fetchedAt, "stale", "stale", {
        code: failure.code,
        message: failure.message,
        retryable: failure.retryable,
        traceId,
      });
    }
  }

  private section<Data>(
    value: CacheValue,
    fetchedAt: number,
    status: "ready" | "stale",
    freshness: "live" | "cached" | "stale",
    error: WeatherSection<Data>["error"],
  ): WeatherSection<Data> {
    return {
      status,
      data: value.data as Data,
      source: { ...this.provider.source },
      attribution: value.attribution.join(" · "),
      updatedAt: value.updatedAt,
      fetchedAt: isoTime(fetchedAt),
      freshness,
      error,
    };
  }

  current(locationId: string, traceId: string): Promise<WeatherSection<CurrentWeather>> {
    return this.loadSection(`current:${locationId}`, WEATHER_FRESHNESS.current, () => this.provider.getCurrent(locationId, this.signal), traceId);
  }

  hourly(locationId: string, hours: number, traceId: string): Promise<WeatherSection<HourlyForecast[]>> {
    return this.loadSection(
      `hourly:${locationId}:${hours}`,
      WEATHER_FRESHNESS.hourly,
      () => this.provider.getHourly(locationId, hours, this.signal),
      traceId,
    );
  }

  daily(locationId: string, traceId: string): Promise<WeatherSection<DailyForecast[]>> {
    return this.loadSection(`daily:${locationId}:7`, WEATHER_FRESHNESS.daily, () => this.provider.getDaily(locationId, this.signal), traceId);
  }

  async alerts(locationId: string, traceId: string): Promise<WeatherSection<WeatherAlert[]>> {
    const reason = this.provider.alertsUnavailableReason;
    if (reason !== undefined) {
      return {
        status: "unavailable",
        data: null,
        source: { ...this.provider.source },
        attribution: this.provider.source.homepageUrl ?? "",
        updatedAt: null,
        fetchedAt: isoTime(this.now()),
        freshness: null,
        error: { code: "ENTITLEMENT_REQUIRED", message: reason, retryable: false, traceId },
      };
    }
    const section = await this.loadSection(
      `alerts:${locationId}`,
      WEATHER_FRESHNESS.alerts,
      () => this.provider.getAlerts(locationId, this.signal),
      traceId,
    );
    return { ...section, data: section.data ? sortAlerts(section.data) : null };
  }

  async search(query: string): Promise<LocationSearchResponse> {
    const text = query.trim();
    const loaded = await this.load(`locations:${text.toLowerCase()}`, WEATHER_FRESHNESS.search, () =>
      this.provider.searchLocations(text, this.signal),
    ).catch((error: unknown) => {
      throw this.signal.aborted ? error : asProviderError(error);
    });
    return {
      results: loaded.value.data as LocationSearchResult[],
      source: { ...this.provider.source },
      attribution: [...loaded.value.attribution],
      fetchedAt: isoTime(loaded.fetchedAt),
    };
  }

  sourceStatus(): WeatherSourceStatus {
    this.prune();
    const now = this.now();
    let cacheStatus: WeatherSourceStatus["cacheStatus"] = "empty";
    for (const entry of this.cache.values()) {
      if (entry.freshUntil > now) {
        cacheStatus = "fresh";
        break;
      }
      if (entry.staleUntil > now) cacheStatus = "stale";
    }
    const failed = this.lastError !== null;
    return {
      providerId: this.provider.id,
      displayName: this.provider.displayName,
      status: !failed ? "ready" : this.lastSuccessAt !== null ? "degraded" : "unavailable",
      lastSuccessAt: this.lastSuccessAt === null ? null : isoTime(this.lastSuccessAt),
      cacheStatus,
      attribution: [...this.provider.statusAttribution],
      message: this.lastError?.message ?? null,
    };
  }
}
