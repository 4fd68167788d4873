import { afterEach, describe, expect, it, vi } from "vitest";
import { removeFakeBackend, installFakeBackend } from "../platform/testing/fake-backend";
import type { WeatherProviderStatus } from "../platform/contracts";
import { defaultWeatherPreferences } from "../preferences/weather-preferences";
import { nativeWeatherFetch, type WeatherBridge } from "./bridges";
import { cancellableLocalFetch, cancelLocalRequests, activeLocalRequests, localApiFetch } from "./local-fetch";
import { createLocalApiRouter, type LocalApiRouterDeps } from "./router";
import { WEATHER_STALE_FOR } from "./weather-service";

const API = "https://api.quorvel.com";
const FORECAST = "https://api.open-meteo.com";
const T0 = Date.UTC(2026, 11, 15, 4, 0, 0);

const openMeteoStatus: WeatherProviderStatus = {
  configurationSupported: true,
  configured: false,
  hasKeyPair: false,
  providerId: "open-meteo",
  publicKey: null,
  apiHostLabel: null,
  projectIdLabel: null,
  credentialIdLabel: null,
  message: null,
};

function forecastBody(temperature = 21.5): string {
  const start = T0 / 1000;
  const hours = Array.from({ length: 30 }, (_, i) => start + i * 3600);
  const column = (value: number) => hours.map(() => value);
  return JSON.stringify({
    utc_offset_seconds: 28800,
    current: {
      time: start,
      temperature_2m: temperature,
      apparent_temperature: 20,
      relative_humidity_2m: 50,
      precipitation: 0,
      pressure_msl: 1012,
      visibility: 24000,
      wind_direction_10m: 350,
      wind_speed_10m: 10,
      weather_code: 2,
      is_day: 1,
    },
    hourly: {
      time: hours,
      temperature_2m: column(20),
      precipitation_probability: column(10),
      precipitation: column(0.2),
      wind_speed_10m: column(8),
      weather_code: column(61),
      is_day: column(1),
    },
    daily: {
      time: [start],
      temperature_2m_min: [10],
      temperature_2m_max: [22],
      precipitation_probability_max: [40],
      precipitation_sum: [1.2],
      weather_code: [80],
    },
  });
}

const ok = (body: string) => new Response(body, { status: 200, headers: { "content-type": "application/json" } });

interface Harness {
  route: (path: string, init?: RequestInit) => Promise<Response>;
  clock: { now: number };
  bridge: ReturnType<typeof vi.fn>;
}

function harness(bridge: WeatherBridge, overrides: Partial<LocalApiRouterDeps> = {}): Harness {
  const clock = { now: T0 };
  const spy = vi.fn(bridge);
  const router = createLocalApiRouter({
    weatherBridge: spy as unknown as WeatherBridge,
    observationFetch: () => Promise.reject(new Error("no observation fetch")),
    readProviderStatus: async () => openMeteoStatus,
    readPreferences: async () => defaultWeatherPreferences(),
    savePreferences: async () => undefined,
    now: () => clock.now,
    addresses: () => ({ openMeteoForecast: FORECAST, openMeteoGeocoding: "https://geo.example", niedLmoni: "https://nied.example/img_svr" }),
    ...overrides,
  });
  return { route: (path, init) => router(`${API}${path}`, init), clock, bridge: spy };
}

afterEach(() => {
  removeFakeBackend();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the weather routes", () => {
  it("answers current weather from Open-Meteo through the bridge", async () => {
    const h = harness(async () => ok(forecastBody()));
    const response = await h.route("/v1/weather/current?locationId=geo:121.47,31.23");
    expect(response.status).toBe(200);
    const body = (await response.json()) as { locationId: string; section: Record<string, unknown> };
    expect(body.locationId).toBe("geo:121.47,31.23");
    expect(body.section).toMatchObject({
      status: "ready",
      freshness: "live",
      attribution: "Open-Meteo · 天气模型数据 · https://open-meteo.com/ · CC BY 4.0",
      data: { temperatureC: 21.5, windDirection: "北风", weatherCode: "101", condition: "多云", visibilityKm: 24 },
    });
    const [provider, path, query] = h.bridge.mock.calls[0]!;
    expect([provider, path, query.latitude, query.longitude, query.timezone]).toEqual(["open-meteo", `${FORECAST}/v1/forecast`, "31.23", "121.47", "auto"]);
  });

  it("makes one native request for two simultaneous current requests", async () => {
    const fake = installFakeBackend({
      commands: {
        weather_setup_request: { value: openMeteoStatus },
        native_weather_request: { value: { status: 200, contentType: "application/json", body: forecastBody() }, delayMs: 20 },
      },
    });
    const h = harness(nativeWeatherFetch);
    const [a, b] = await Promise.all([h.route("/v1/weather/current"), h.route("/v1/weather/current")]);
    expect([a.status, b.status]).toEqual([200, 200]);
    expect(fake.callsOf("native_weather_request")).toHaveLength(1);
    const call = fake.callsOf("native_weather_request")[0] as { requestId: string; provider: string; path: string };
    expect(call.requestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(call.path).toBe(`${FORECAST}/v1/forecast`);
  });

  it("serves stale data with the error for 24 h after a success, then answers 503", async () => {
    let fail = false;
    const h = harness(async () => (fail ? new Response("down", { status: 500 }) : ok(forecastBody(12))));
    expect((await h.route("/v1/weather/current")).status).toBe(200);
    fail = true;
    h.clock.now += 11 * 60_000;
    const stale = (await (await h.route("/v1/weather/current")).json()) as { section: Record<string, unknown> };
    expect(stale.section).toMatchObject({
      status: "stale",
      freshness: "stale",
      data: { temperatureC: 12 },
      error: { code: "UPSTREAM_UNAVAILABLE", message: "Open-Meteo 暂时不可用", retryable: true, traceId: "native" },
    });
    h.clock.now = T0 + WEATHER_STALE_FOR + 1;
    const gone = await h.route("/v1/weather/current");
    expect(gone.status).toBe(503);
    expect(await gone.text()).toBe(
      '{"error":{"code":"UPSTREAM_UNAVAILABLE","message":"Open-Meteo 暂时不可用","retryable":true,"traceId":"native"}}',
    );
    const status = (await (await h.route("/v1/weather/source-status")).json()) as Record<string, unknown>;
    expect(status).toMatchObject({ providerId: "open-meteo", status: "degraded", cacheStatus: "empty", message: "Open-Meteo 暂时不可用" });
  });

  it("answers Open-Meteo alerts as unavailable with the entitlement error", async () => {
    const h = harness(async () => ok(forecastBody()));
    const body = (await (await h.route("/v1/weather/alerts")).json()) as { section: Record<string, unknown> };
    expect(body.section).toMatchObject({
      status: "unavailable",
      attribution: "https://open-meteo.com/",
      error: { code: "ENTITLEMENT_REQUIRED", message: "Open-Meteo 不提供官方气象预警；可配置和风天气获取预警", retryable: false },
    });
    expect(h.bridge).not.toHaveBeenCalled();
  });

  it("answers 404 for a dashboard location that is not saved, and a snapshot for a saved one", async () => {
    const h = harness(async () => ok(forecastBody()));
    const missing = await h.route("/v1/dashboard?locationId=geo:1,2");
    expect(missing.status).toBe(404);
    expect(await missing.text()).toBe('{"error":{"message":"未保存地点 geo:1,2"}}');
    const snapshot = (await (await h.route("/v1/dashboard")).json()) as Record<string, any>;
    expect(snapshot.dataMode).toBe("remote");
    expect(snapshot.location.name).toBe("北京市");
    expect(snapshot.currentWeather.status).toBe("ready");
    expect(snapshot.hourlyForecast.data).toHaveLength(24);
    expect(snapshot.weatherWarnings.status).toBe("unavailable");
    expect(snapshot.earthquakeWarning.error.message).toBe("正在等待实时预警来源");
  });

  it("builds a new service with an empty cache when the provider status changes", async () => {
    let status = openMeteoStatus;
    const h = harness(async () => ok(forecastBody()), { readProviderStatus: async () => status });
    await h.route("/v1/weather/current");
    await h.route("/v1/weather/current");
    expect(h.bridge).toHaveBeenCalledTimes(1);
    status = { ...openMeteoStatus, message: "changed" };
    await h.route("/v1/weather/current");
    expect(h.bridge).toHaveBeenCalledTimes(2);
  });

  it("refuses unknown routes with the 503 record and rejects an aborted request", async () => {
    const h = harness(() => new Promise<Response>(() => {}));
    const unknown = await h.route("/v1/unknown");
    expect(unknown.status).toBe(503);
    expect(((await unknown.json()) as any).error.message).toBe("不支持的本机服务请求");
    const controller = new AbortController();
    const pending = h.route("/v1/weather/current", { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
  });

  it("cancels the native request when the bridge's signal fires", async () => {
    const fake = installFakeBackend({
      commands: {
        native_weather_request: { value: { status: 200, contentType: null, body: "{}" }, delayMs: 10_000 },
        cancel_local_request: { value: null },
      },
    });
    const controller = new AbortController();
    const pending = nativeWeatherFetch("open-meteo", `${FORECAST}/v1/forecast`, {}, controller.signal);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
    await vi.waitFor(() => expect(fake.callsOf("cancel_local_request")).toHaveLength(1));
    const sent = fake.callsOf("native_weather_request")[0] as { requestId: string };
    expect(fake.callsOf("cancel_local_request")[0]).toEqual({ requestId: sent.requestId });
  });
});

describe("localApiFetch and cancellation groups", () => {
  it("sends paths outside the routes to the network even on the desktop", async () => {
    installFakeBackend({});
    const network = vi.fn(async () => new Response("{}"));
    vi.stubGlobal("fetch", network);
    await localApiFetch(`${API}/v1/system/network-time-strategy`);
    expect(network).toHaveBeenCalledTimes(1);
  });

  it("aborts a group's bodies with Request cancelled and empties the group", async () => {
    let push: ReadableStreamDefaultController<Uint8Array> | null = null;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (push = c) });
    vi.stubGlobal("fetch", vi.fn(async () => new Response(body)));
    const response = await cancellableLocalFetch("weather")("https://example.test/x");
    expect(activeLocalRequests("weather")).toBe(1);
    push!.enqueue(new TextEncoder().encode("a"));
    const reader = response.body!.getReader();
    await reader.read();
    cancelLocalRequests("weather");
    await expect(reader.read()).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
    expect(activeLocalRequests("weather")).toBe(0);
  });

  it("leaves the group when the body ends", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("done")));
    const response = await cancellableLocalFetch("weather")("https://example.test/y");
    expect(await response.text()).toBe("done");
    expect(activeLocalRequests("weather")).toBe(0);
  });
});

describe("the ground-motion route", () => {
  const CEA = "https://cea.example";
  const page = (cells: number) =>
    `<div id="ground_motion_list_guid_report1"><table><tr>${Array.from({ length: cells }, (_, i) => `<td class="cls-data-td-listform">${i === 0 ? "2024-01-05 03:04:05" : "1"}</td>`).join("")}</tr></table>` +
    `<input type="hidden" id="ground_motion_list_url_id" value="?report1_PAGENO=1&amp;report1_PAGECOUNT=1&amp;report1_RECORDCOUNT=1"></div>`;
  const addresses = () => ({ openMeteoForecast: FORECAST, openMeteoGeocoding: "https://geo.example", niedLmoni: "https://nied.example/img_svr", ceaDatashare: CEA });

  it("answers a list page read through the observation bridge, one store per router", async () => {
    const asked: string[] = [];
    const observationFetch = (async (input: RequestInfo | URL) => {
      asked.push(String(input));
      return new Response(page(13), { status: 200 });
    }) as typeof fetch;
    const h = harness(async () => ok("{}"), { observationFetch, addresses });
    const first = await h.route("/v1/observations/ground-motion?start=2024-01-01&end=2024-01-07&page=1");
    expect(first.status).toBe(200);
    expect(await first.text()).toBe(
      `{"rows":[["2024-01-05 03:04:05"${',"1"'.repeat(12)}]],"total":1,"page":1,"pageCount":1,"sourceUrl":"${asked[0]}","fetchedAt":"2026-12-15T04:00:00.000Z"}`,
    );
    await h.route("/v1/observations/ground-motion?start=2024-01-01&end=2024-01-07&page=1");
    expect(asked).toHaveLength(1);
    const other = harness(async () => ok("{}"), { observationFetch, addresses });
    await other.route("/v1/observations/ground-motion?start=2024-01-01&end=2024-01-07&page=1");
    expect(asked).toHaveLength(2);
  });

  it.each([
    ["start=2024-01-01&end=2024-02-02&page=1", 13, "Invalid query"],
    ["start=2024-01-01&end=2024-01-07&page=1", 12, "Changed upstream columns"],
  ])("answers %s with the error record %s", async (query, cells, message) => {
    const observationFetch = (async () => new Response(page(cells), { status: 200 })) as typeof fetch;
    const h = harness(async () => ok("{}"), { observationFetch, addresses });
    const response = await h.route(`/v1/observations/ground-motion?${query}`);
    expect(response.status).toBe(503);
    expect(await response.text()).toBe(`{"error":{"code":"UPSTREAM_UNAVAILABLE","message":"${message}","retryable":true,"traceId":"native"}}`);
  });
});
