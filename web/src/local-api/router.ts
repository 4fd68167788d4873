// The in-page router of the local API (loaded on the first routed request).
// It answers the routes through the back end's bridges; every failure is an
// answer (503 with the error record, 404 for an unsaved dashboard location),
// and only an abort rejects ("Request cancelled").
//
// The weather service is built from the weather provider status and rebuilt
// when that status changes; one status call runs at a time, shared by
// concurrent requests. When every request of a service that had any cancelled
// has ended, the service's own controller fires (cancelling its native
// requests) and the service is dropped. The historical-packet store lives as
// long as the router, so its cache and limits hold across requests.

import { callCommand } from "../platform/bridge";
import type { WeatherProviderStatus } from "../platform/contracts";
import { networkNow } from "../platform/network-clock";
import { serviceAddresses } from "../platform/service-config";
import { getWeatherPreferences, saveWeatherPreferences } from "../preferences/app-preferences";
import type { WeatherPreferences } from "../preferences/weather-preferences";
import { createIntelligenceResponder } from "../intelligence/respond-route";
import { translateText } from "../i18n/text-tables";
import { nativeIntelligenceFetch, nativeObservationFetch, nativeWeatherFetch, type WeatherBridge } from "./bridges";
import { demoDashboardSnapshot, hazardNoticeOf, type DashboardSnapshot } from "./dashboard-snapshot";
import { ObservationReplayStore } from "./observation-replay";
import { createGroundMotionRoute } from "./ground-motion-route";
import { createOpenMeteoProvider } from "./providers/open-meteo";
import { createQWeatherProvider } from "./providers/qweather";
import { DEFAULT_ROUTE_LOCATION_ID } from "./routes";
import { abortError, isAbortError, WeatherProviderError } from "../weather/weather-provider-error";
import { isoTime, type WeatherSection } from "../weather/weather-records";
import { asProviderError, WeatherService, type WeatherProvider } from "./weather-service";
import { failureMessage } from "@/platform/transfer-failure";

const UNSUPPORTED_ROUTE = "不支持的本机服务请求";
const SECTION_UNAVAILABLE = "天气数据暂不可用";
const EARTHQUAKE_WAITING = "正在等待实时预警来源";
const ROUTE_NOT_READY = "本机服务暂不可用";
const TRACE_ID = "native";

export interface LocalApiRouterDeps {
  weatherBridge: WeatherBridge;
  observationFetch: typeof fetch;
  readProviderStatus: () => Promise<WeatherProviderStatus>;
  readPreferences: () => Promise<WeatherPreferences>;
  savePreferences: (preferences: WeatherPreferences) => Promise<unknown>;
  now: () => number;
  addresses: () => { openMeteoForecast: string; openMeteoGeocoding: string; niedLmoni: string; ceaDatashare?: string };
  // The intelligence answer; absent, the route is not served.
  respondIntelligence?: (init: RequestInit | undefined) => Promise<Response>;
}

function json(body: unknown, status = 200, contentType = "application/json"): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": contentType } });
}

function errorAnswer(error: unknown): Response {
  const provider = error instanceof WeatherProviderError ? error : null;
  const message = failureMessage(error, SECTION_UNAVAILABLE);
  return json(
    {
      error: {
        code: provider?.code ?? "UPSTREAM_UNAVAILABLE",
        message: message || SECTION_UNAVAILABLE,
        retryable: provider?.retryable ?? true,
        traceId: TRACE_ID,
      },
    },
    503,
  );
}

interface ServiceSlot {
  service: WeatherService;
  statusJson: string;
  controller: AbortController;
  active: number;
  cancelled: boolean;
}

function unavailableSection<Data>(error: unknown, now: number): WeatherSection<Data> {
  const failure = error instanceof WeatherProviderError ? error : null;
  const message = failureMessage(error, SECTION_UNAVAILABLE);
  return {
    status: "unavailable",
    data: null,
    source: null,
    attribution: "",
    updatedAt: null,
    fetchedAt: isoTime(now),
    freshness: null,
    error: { code: failure?.code ?? "UPSTREAM_UNAVAILABLE", message, retryable: true, traceId: TRACE_ID },
  };
}

// The router's state: the current weather service, the status read in flight,
// and the stores that live as long as the router.
interface RouterState {
  deps: LocalApiRouterDeps;
  slot: ServiceSlot | null;
  statusRead: Promise<WeatherProviderStatus> | null;
  replays: ObservationReplayStore;
  groundMotion: ReturnType<typeof createGroundMotionRoute>;
}

function providerFor(deps: LocalApiRouterDeps, status: WeatherProviderStatus): WeatherProvider {
  if (status.providerId === "qweather") return createQWeatherProvider({ bridge: deps.weatherBridge, now: deps.now });
  const addresses = deps.addresses();
  return createOpenMeteoProvider({
    bridge: deps.weatherBridge,
    forecastOrigin: addresses.openMeteoForecast,
    geocodingOrigin: addresses.openMeteoGeocoding,
    now: deps.now,
  });
}

async function currentSlot(state: RouterState): Promise<ServiceSlot> {
  const { deps } = state;
  state.statusRead ??= deps.readProviderStatus().finally(() => {
    state.statusRead = null;
  });
  const status = await state.statusRead;
  const statusJson = JSON.stringify(status);
  if (state.slot && state.slot.statusJson === statusJson) return state.slot;
  const controller = new AbortController();
  state.slot = {
    service: new WeatherService(providerFor(deps, status), { now: deps.now, signal: controller.signal }),
    statusJson,
    controller,
    active: 0,
    cancelled: false,
  };
  return state.slot;
}

async function withService<T>(state: RouterState, signal: AbortSignal | undefined, work: (service: WeatherService) => Promise<T>): Promise<T> {
  const held = await currentSlot(state);
  held.active += 1;
  const onAbort = () => {
    held.cancelled = true;
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    return await work(held.service);
  } finally {
    signal?.removeEventListener("abort", onAbort);
    held.active -= 1;
    if (held.active === 0 && held.cancelled) {
      held.controller.abort(abortError());
      if (state.slot === held) state.slot = null;
    }
  }
}

async function dashboard(deps: LocalApiRouterDeps, service: WeatherService, locationId: string): Promise<Response> {
  const preferences = await deps.readPreferences();
  const saved = preferences.savedLocations.find((entry) => entry.location.id === locationId);
  if (!saved) return json({ error: { message: `未保存地点 ${locationId}` } }, 404);
  const now = deps.now();
  const settle = <Data>(load: Promise<WeatherSection<Data>>) => load.catch((error: unknown) => unavailableSection<Data>(error, now));
  const [current, hourly, daily, alerts] = await Promise.all([
    settle(service.current(locationId, TRACE_ID)),
    settle(service.hourly(locationId, 24, TRACE_ID)),
    settle(service.daily(locationId, TRACE_ID)),
    settle(service.alerts(locationId, TRACE_ID)),
  ]);
  const template = demoDashboardSnapshot();
  const snapshot: DashboardSnapshot = {
    ...template,
    location: { ...saved.location },
    generatedAt: isoTime(deps.now()),
    dataMode: "remote",
    currentWeather: current,
    hourlyForecast: hourly,
    dailyForecast: daily,
    weatherWarnings: { ...alerts, data: alerts.data ? alerts.data.map(hazardNoticeOf) : null },
    earthquakeWarning: {
      ...unavailableSection<unknown>(new Error(EARTHQUAKE_WAITING), now),
    },
  };
  return json(snapshot);
}

async function weatherRoute(state: RouterState, path: string, query: URLSearchParams, signal: AbortSignal | undefined): Promise<Response> {
  const locationId = query.get("locationId") || DEFAULT_ROUTE_LOCATION_ID;
  return withService(state, signal, async (service) => {
    switch (path) {
      case "/v1/dashboard":
        return dashboard(state.deps, service, locationId);
      case "/v1/locations/search":
        return json(await service.search(query.get("q") ?? ""));
      case "/v1/weather/current":
        return json({ locationId, section: await service.current(locationId, TRACE_ID) });
      case "/v1/weather/hourly": {
        const hours = query.get("hours") === "72" ? 72 : 24;
        return json({ locationId, section: await service.hourly(locationId, hours, TRACE_ID) });
      }
      case "/v1/weather/daily":
        return json({ locationId, section: await service.daily(locationId, TRACE_ID) });
      case "/v1/weather/alerts":
        return json({ locationId, section: await service.alerts(locationId, TRACE_ID) });
      case "/v1/weather/source-status":
        return json(service.sourceStatus());
      default:
        throw new Error(UNSUPPORTED_ROUTE);
    }
  });
}

async function answer(state: RouterState, url: URL, init: RequestInit | undefined): Promise<Response> {
  const { deps } = state;
  const path = url.pathname;
  const query = url.searchParams;
  const signal = init?.signal ?? undefined;
  switch (path) {
    case "/v1/observations/earthquake/replay": {
      const atText = query.get("at") ?? "";
      const at = /^-?\d+$/.test(atText) ? Number(atText) : NaN;
      return json(await state.replays.packet(at, query.get("stations") !== "false"));
    }
    case "/v1/intelligence/respond":
      if (deps.respondIntelligence) return deps.respondIntelligence(init);
      throw new Error(ROUTE_NOT_READY);
    case "/v1/observations/ground-motion":
      if (!deps.addresses().ceaDatashare) throw new Error(ROUTE_NOT_READY);
      return state.groundMotion(query);
    case "/v1/preferences/weather": {
      const method = (init?.method ?? "GET").toUpperCase();
      if (method === "PUT") {
        const body = typeof init?.body === "string" ? init.body : await new Response(init?.body ?? "").text();
        await deps.savePreferences(JSON.parse(body) as WeatherPreferences);
      }
      return json(await deps.readPreferences());
    }
    case "/v1/dashboard":
    case "/v1/locations/search":
    case "/v1/weather/current":
    case "/v1/weather/hourly":
    case "/v1/weather/daily":
    case "/v1/weather/alerts":
    case "/v1/weather/source-status":
      return weatherRoute(state, path, query, signal);
    default:
      throw new Error(UNSUPPORTED_ROUTE);
  }
}

export function createLocalApiRouter(deps: LocalApiRouterDeps): (input: string, init?: RequestInit) => Promise<Response> {
  const state: RouterState = {
    deps,
    slot: null,
    statusRead: null,
    replays: new ObservationReplayStore({ fetch: deps.observationFetch, base: () => deps.addresses().niedLmoni, now: deps.now }),
    // The ground-motion list's cache and call limits hold for this router's life.
    groundMotion: createGroundMotionRoute({
      fetch: deps.observationFetch,
      base: () => deps.addresses().ceaDatashare ?? "",
      now: deps.now,
    }),
  };

  return (input, init) => {
    const signal = init?.signal ?? undefined;
    if (signal?.aborted) return Promise.reject(abortError());
    const handled = answer(state, new URL(input), init).catch((error: unknown) => {
      if (isAbortError(error) || signal?.aborted) throw abortError();
      return errorAnswer(error instanceof WeatherProviderError ? error : error instanceof Error ? error : asProviderError(error));
    });
    if (!signal) return handled;
    return new Promise<Response>((resolve, reject) => {
      const onAbort = () => reject(abortError());
      signal.addEventListener("abort", onAbort, { once: true });
      handled.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
    });
  };
}

let defaultRouter: ((input: string, init?: RequestInit) => Promise<Response>) | null = null;

export function nativeLocalApiFetch(input: string, init?: RequestInit): Promise<Response> {
  defaultRouter ??= createLocalApiRouter({
    weatherBridge: nativeWeatherFetch,
    observationFetch: nativeObservationFetch,
    readProviderStatus: () => callCommand("weather_setup_request", { action: "status", setup: null }),
    readPreferences: getWeatherPreferences,
    savePreferences: (preferences) => saveWeatherPreferences(preferences, false),
    now: networkNow,
    addresses: () => serviceAddresses,
    respondIntelligence: createIntelligenceResponder({
      readSetup: () => callCommand("intelligence_setup_request", { input: null }),
      chatFetch: nativeIntelligenceFetch,
      localNotice: () => translateText("intelligenceAnswer.localNotice"),
    }),
  });
  return defaultRouter(input, init);
}
