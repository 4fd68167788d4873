// The shared base map in Chromium under the production policy, on the local
// fixture style: configuration states, style patches, theme, tile retry and
// the shared instance's life.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openPage, saveScreenshot, findCutOffText, collectViolations, type Browser, type PageWatch } from "./browser";
import { FIXTURE_PUBLIC_TOKEN, FIXTURE_SECRET_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

type MapModules = {
  basemap: typeof import("../src/map/mapbox-basemap");
  display: typeof import("../src/map/station-display");
  feed: typeof import("../src/map/station-feed");
  synthetic: typeof import("../src/map/testing/synthetic-stations");
  configuration: typeof import("../src/map/map-configuration");
  layers: typeof import("../src/map/station-layers");
  mountHost(settings: unknown): Promise<() => void>;
  view: HTMLElement;
};
type WithMap = typeof globalThis & { __map: MapModules; __lease?: Awaited<ReturnType<MapModules["basemap"]["acquireObservationMap"]>> };

let harness: MapHarness | undefined;
let fixture: MapFixture;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harness = await startMapHarness("map-harness");
  ({ fixture, server, browser } = harness);
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

async function openHarness(on: Browser = browser, size = { width: 1280, height: 800 }): Promise<PageWatch> {
  const watch = await openPage(on, server.origin);
  await watch.page.setViewportSize(size);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return watch;
}

const styleUrl = () => `${server.origin}/fixture/style.json`;

const countContexts = () => {
  const original = HTMLCanvasElement.prototype.getContext;
  const calls: string[] = [];
  Object.defineProperty(window, "__contextCalls", { value: calls });
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
    calls.push(kind);
    return (original as (...args: unknown[]) => unknown).call(this, kind, ...rest);
  } as typeof original;
};

async function hostStatus(watch: PageWatch, settings: Record<string, string>): Promise<{ status: string; canvases: number; contexts: string[] }> {
  await watch.page.evaluate(async (given) => void (await (globalThis as WithMap).__map.mountHost(given)), settings);
  await watch.page.waitForSelector(".observation-map-status", { timeout: EVENT_BUDGET_MS });
  return watch.page.evaluate(() => ({
    status: document.querySelector(".observation-map-status")!.textContent ?? "",
    canvases: document.querySelectorAll("canvas").length,
    contexts: [...((window as unknown as { __contextCalls: string[] }).__contextCalls ?? [])],
  }));
}

describe("the observation host", () => {
  it("draws the fixture map with China's worldview", async () => {
    const watch = await openHarness();
    await watch.page.evaluate(
      async ({ token, style }) => void (await (globalThis as WithMap).__map.mountHost({ accessToken: ` ${token} `, styleUrl: style })),
      { token: FIXTURE_PUBLIC_TOKEN, style: styleUrl() },
    );
    const canvas = await watch.page.waitForSelector("[data-worldview-layer-count]", { timeout: EVENT_BUDGET_MS, state: "attached" });
    expect(await canvas.getAttribute("data-worldview-layer-count")).toBe("4");
    expect(await canvas.getAttribute("data-worldview")).toBe("CN");
    expect(await canvas.getAttribute("data-map-foundation")).toBe("comprehensive-observation");
    expect(await canvas.getAttribute("data-map-instance-id")).toMatch(/^mapbox-shared-\d+$/);
    await saveScreenshot(watch.page, "observation-map-host-fixture-1280x800");
    expect(watch.pageErrors).toEqual([]);
    expect(await collectViolations(watch)).toEqual([]);
    // The library's telemetry is the only request that leaves the page's origin, and it is refused.
    expect(watch.strayRequests.every((url) => new URL(url).hostname.endsWith("mapbox.com"))).toBe(true);
    await watch.page.close();
  });

  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) it(`pauses on a lost graphics context and resumes on the same map when it is restored (${size.width}×${size.height})`, async () => {
    const watch = await openHarness(browser, size);
    await watch.page.evaluate(
      async ({ token, style }) => void (await (globalThis as WithMap).__map.mountHost({ accessToken: token, styleUrl: style })),
      { token: FIXTURE_PUBLIC_TOKEN, style: styleUrl() },
    );
    const canvas = await watch.page.waitForSelector("[data-map-instance-id]", { timeout: EVENT_BUDGET_MS, state: "attached" });
    const instance = await canvas.getAttribute("data-map-instance-id");
    await watch.page.waitForSelector("canvas.mapboxgl-canvas", { timeout: EVENT_BUDGET_MS });
    const lose = (restore: boolean) =>
      watch.page.evaluate((again) => {
        const drawn = document.querySelector<HTMLCanvasElement>("canvas.mapboxgl-canvas")!;
        (drawn as unknown as { __before?: boolean }).__before ??= !again;
        const gl = drawn.getContext("webgl2")!;
        // The extension must be taken while the context is alive: keep it for the restore.
        const kept = globalThis as unknown as { __loseContext?: WEBGL_lose_context };
        kept.__loseContext ??= gl.getExtension("WEBGL_lose_context")!;
        if (again) kept.__loseContext.restoreContext();
        else kept.__loseContext.loseContext();
      }, restore);
    await lose(false);
    const paused = await watch.page.waitForSelector(".observation-map-status[data-graphics-paused]", { timeout: EVENT_BUDGET_MS });
    expect(await paused.textContent()).toBe("地图图形资源已暂停，正在等待设备恢复。");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await saveScreenshot(watch.page, `observation-map-host-graphics-paused-${size.width}x${size.height}`);
    await lose(true);
    await watch.page.waitForSelector(".observation-map-status", { state: "detached", timeout: EVENT_BUDGET_MS });
    const after = await watch.page.evaluate(() => {
      const drawn = document.querySelector<HTMLCanvasElement>("canvas.mapboxgl-canvas")!;
      return { same: (drawn as unknown as { __before?: boolean }).__before === true, lost: drawn.getContext("webgl2")!.isContextLost(), canvases: document.querySelectorAll("canvas.mapboxgl-canvas").length };
    });
    expect(after).toEqual({ same: true, lost: false, canvases: 1 });
    expect(await canvas.getAttribute("data-map-instance-id")).toBe(instance);
    await saveScreenshot(watch.page, `observation-map-host-graphics-restored-${size.width}x${size.height}`);
    expect(watch.pageErrors).toEqual([]);
    await watch.page.close();
  });

  it("shows the configuration error and creates no WebGL context without a usable token", async () => {
    for (const [settings, expected] of [
      [{ accessToken: "   ", styleUrl: styleUrl() }, "Mapbox 公共 Token 未配置。"],
      [{ accessToken: FIXTURE_SECRET_TOKEN, styleUrl: styleUrl() }, "地图客户端只接受以地图服务公开前缀开头的公开访问令牌，不能使用私密令牌。"],
    ] as const) {
      const watch = await openPage(browser, server.origin);
      await watch.page.addInitScript(countContexts);
      await watch.page.goto(`${server.origin}/index.html`);
      await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
      const shown = await hostStatus(watch, settings);
      expect(shown).toEqual({ status: expected, canvases: 0, contexts: [] });
      expect(shown.status).not.toMatch(/pk|sk/);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, `observation-map-host-${settings.accessToken.trim() ? "secret-token" : "no-token"}`);
      await watch.page.close();
    }
  });

  it("shows the WebGL text when the browser has no 3D APIs", async () => {
    const without3d = await launchBrowser(["--disable-3d-apis"]);
    try {
      const watch = await openHarness(without3d);
      const shown = await hostStatus(watch, { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: styleUrl() });
      expect(shown.status).toBe("当前图形环境不支持 WebGL 2，已保留图层状态列表。");
      expect(shown.canvases).toBe(0);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, "observation-map-host-no-webgl");
    } finally {
      await without3d.close();
    }
  });
});

async function acquire(watch: PageWatch, extra: Record<string, unknown> = {}): Promise<string> {
  return watch.page.evaluate(
    async ({ token, style, extra }) => {
      const { basemap, configuration, view } = (globalThis as WithMap).__map;
      const lease = await basemap.acquireObservationMap({
        container: view,
        runtimeConfig: configuration.getMapConfiguration({ accessToken: token, styleUrl: style }),
        projectionMode: "flat",
        maxTileCacheSize: 32,
        ...extra,
      });
      (globalThis as WithMap).__lease = lease;
      return lease.instanceId;
    },
    { token: FIXTURE_PUBLIC_TOKEN, style: styleUrl(), extra },
  );
}

const release = (watch: PageWatch) => watch.page.evaluate(() => (globalThis as WithMap).__lease!.release());

describe("the shared map", () => {
  it("patches the vendor style and adds the foundation layers in order", async () => {
    const watch = await openHarness();
    await acquire(watch);
    const seen = await watch.page.evaluate(() => {
      const { map } = (globalThis as WithMap).__lease!;
      const ids = map.getStyle()!.layers!.map((layer) => layer.id);
      const foundation = new Set<string>((globalThis as WithMap).__map.layers.FOUNDATION_LAYER_IDS);
      return {
        disputed: map.getLayoutProperty("admin-0-boundary-disputed", "visibility"),
        countryLabel: map.getLayoutProperty("country-label", "text-field"),
        settlementLabel: map.getLayoutProperty("settlement-label", "text-field"),
        countryFilter: map.getFilter("country-label"),
        roadMinZooms: ["road-primary", "road-street", "road-label"].map((id) => map.getLayer(id)!.minzoom),
        roadOpacity: [map.getPaintProperty("road-primary", "line-opacity"), map.getPaintProperty("road-street", "line-opacity")],
        foundationOrder: ids.filter((id) => foundation.has(id)),
        afterFoundation: ids.slice(ids.indexOf("observation-own-station-macroseismic-device") + 1),
      };
    });
    expect(seen.disputed).toBe("none");
    expect(seen.countryLabel).toEqual(["coalesce", ["get", "name_zh-Hans"], ["get", "name_zh"], ["get", "name_en"], ["get", "name"]]);
    expect(seen.settlementLabel).toEqual(["coalesce", ["get", "name_zh-Hans"], ["get", "name_zh"], ["get", "name"]]);
    expect(seen.countryFilter).toEqual(["match", ["get", "worldview"], ["all", "CN"], true, false]);
    expect(seen.roadMinZooms.every((zoom) => (zoom ?? 0) >= 7)).toBe(true);
    expect(seen.roadOpacity).toEqual([["interpolate", ["linear"], ["zoom"], 3, 0.3, 10, 0.6], 0.48]);
    expect(seen.foundationOrder).toEqual([...(await watch.page.evaluate(() => (globalThis as WithMap).__map.layers.FOUNDATION_LAYER_IDS))]);
    expect(seen.afterFoundation).toEqual([]);
    await watch.page.close();
  });

  it("recolours land and water for a light page without asking for the style again", async () => {
    const watch = await openHarness();
    await acquire(watch);
    const colours = () =>
      watch.page.evaluate(() => {
        const { map } = (globalThis as WithMap).__lease!;
        return [map.getPaintProperty("land", "background-color"), map.getPaintProperty("water", "fill-color"), map.getPaintProperty("observation-station-label", "text-color")];
      });
    expect(await colours()).toEqual(["#282b2f", "#181c22", "#c8cdd3"]);
    const styleRequests = fixture.control.styleRequests;
    await watch.page.evaluate(() => (document.documentElement.style.colorScheme = "light"));
    await expect.poll(colours).toEqual(["#f1f2f3", "#ccd6df", "#20242b"]);
    await saveScreenshot(watch.page, "shared-map-light-1280x800");
    expect(fixture.control.styleRequests).toBe(styleRequests);
    await watch.page.close();
  });

  it("reuses the instance within the grace, and rebuilds after it and for low-performance mode", async () => {
    const watch = await openHarness();
    const first = await acquire(watch);
    // Released and acquired again within the grace, in one go on the page.
    const again = await watch.page.evaluate(
      async ({ token, style }) => {
        const { basemap, configuration, view } = (globalThis as WithMap).__map;
        (globalThis as WithMap).__lease!.release();
        await new Promise((settled) => setTimeout(settled, 100));
        const pending = basemap.sharedMapState();
        const runtimeConfig = configuration.getMapConfiguration({ accessToken: token, styleUrl: style });
        const lease = await basemap.acquireObservationMap({ container: view, runtimeConfig, projectionMode: "flat", maxTileCacheSize: 32 });
        (globalThis as WithMap).__lease = lease;
        return { pending, instanceId: lease.instanceId };
      },
      { token: FIXTURE_PUBLIC_TOKEN, style: styleUrl() },
    );
    expect(again).toEqual({ pending: { instanceId: first, leased: false, disposalPending: true }, instanceId: first });
    await release(watch);
    // The grace is 250 ms; a busy software renderer may run the disposal a little later.
    await expect.poll(() => watch.page.evaluate(() => (globalThis as WithMap).__map.basemap.sharedMapState())).toBeNull();
    const number = (id: string) => Number(id.slice("mapbox-shared-".length));
    const second = await acquire(watch);
    expect(number(second)).toBe(number(first) + 1);
    const lowPerformance = await acquire(watch, { lowPerformanceMode: true, maxTileCacheSize: 8 });
    expect(number(lowPerformance)).toBe(number(second) + 1);
    const tileCache = await watch.page.evaluate(() => ((globalThis as WithMap).__lease!.map as unknown as { _maxTileCacheSize: number })._maxTileCacheSize);
    expect(tileCache).toBe(8);
    await watch.page.close();
  });

  it("rebuilds for another style or compliance overlay, puts the overlay on top and preconnects once", async () => {
    const watch = await openHarness(browser, { width: 480, height: 360 });
    const number = (id: string) => Number(id.slice("mapbox-shared-".length));
    const first = await acquire(watch);
    const light = await acquire(watch, { runtimeConfig: { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style-light.json`, complianceGeoJsonUrl: null, configurationError: null } });
    expect(number(light)).toBe(number(first) + 1);
    const withOverlay = await acquire(watch, {
      runtimeConfig: { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: styleUrl(), complianceGeoJsonUrl: `${server.origin}/fixture/compliance.geojson`, configurationError: null },
    });
    expect(number(withOverlay)).toBe(number(light) + 1);
    const seen = await watch.page.evaluate(() => {
      const { map } = (globalThis as WithMap).__lease!;
      const ids = map.getStyle()!.layers!.map((layer) => layer.id);
      return { top: ids[ids.length - 1], preconnects: document.head.querySelectorAll("link[rel=preconnect][data-quorvel-mapbox-preconnect]").length };
    });
    expect(seen).toEqual({ top: "map-compliance-boundary", preconnects: 1 });
    await watch.page.close();
  });

  it("runs acquisitions one after another and cancels on abort", async () => {
    const watch = await openHarness(browser, { width: 480, height: 360 });
    const outcome = await watch.page.evaluate(
      async ({ token, style }) => {
        const { basemap, configuration, view } = (globalThis as WithMap).__map;
        const runtimeConfig = configuration.getMapConfiguration({ accessToken: token, styleUrl: style });
        const order: string[] = [];
        const abort = new AbortController();
        const first = basemap
          .acquireObservationMap({ container: view, runtimeConfig, projectionMode: "flat", maxTileCacheSize: 32, signal: abort.signal })
          .then(
            () => order.push("first resolved"),
            (error: DOMException) => order.push(`first ${error.name}: ${error.message}`),
          );
        const second = basemap.acquireObservationMap({ container: view, runtimeConfig, projectionMode: "flat", maxTileCacheSize: 32 }).then((lease) => {
          order.push("second resolved");
          return lease;
        });
        abort.abort();
        await first;
        const lease = await second;
        return { order, hosts: document.querySelectorAll(".shared-mapbox-host").length, id: lease.instanceId };
      },
      { token: FIXTURE_PUBLIC_TOKEN, style: styleUrl() },
    );
    expect(outcome.order).toEqual(["first AbortError: Map loading cancelled", "second resolved"]);
    expect(outcome.hosts).toBe(1);
    await watch.page.close();
  });

  it("removes what a view added when its lease ends", async () => {
    const watch = await openHarness();
    await acquire(watch);
    const left = await watch.page.evaluate(async () => {
      const { map, release } = (globalThis as WithMap).__lease!;
      const before = map.getStyle()!.layers!.length;
      map.addSource("view-points", { type: "geojson", data: { type: "FeatureCollection", features: [] } });
      map.addLayer({ id: "view-dots", type: "circle", source: "view-points" });
      let clicks = 0;
      map.on("click", () => (clicks += 1));
      release();
      release();
      return { before, clicks, layer: map.getLayer("view-dots") ?? null, source: map.getSource("view-points") ?? null, host: document.querySelector(".shared-mapbox-host") };
    });
    expect(left).toMatchObject({ layer: null, source: null, host: null });
    await watch.page.close();
  });
});

describe("tile retry", () => {
  const firstTileTimes = () => {
    const first = fixture.control.rasterRequests[0]?.path;
    return fixture.control.rasterRequests.filter((request) => request.path === first).map((request) => request.at);
  };

  it("retries a 503 tile after 1, 3 and 10 s, then leaves it", async () => {
    // A small window keeps software-rendered frames short, and a settled map
    // (shaders compiled) lets the timers run on time.
    const watch = await openHarness(browser, { width: 320, height: 240 });
    await acquire(watch);
    await watch.page.evaluate(() => new Promise((settled) => (globalThis as WithMap).__lease!.map.once("idle", settled)));
    fixture.control.rasterStatus = 503;
    fixture.control.rasterRequests = [];
    await watch.page.evaluate(() => (globalThis as WithMap).__lease!.map.jumpTo({ center: [-60, -20] }));
    await watch.page.waitForTimeout(20_000);
    const times = firstTileTimes();
    const gaps = times.slice(1).map((at, index) => at - times[index]!);
    expect(gaps.length).toBe(3);
    for (const [gap, expected] of gaps.map((gap, index) => [gap, [1000, 3000, 10_000][index]!])) {
      expect(gap).toBeGreaterThanOrEqual(expected! - 50);
      expect(gap).toBeLessThan(expected! + 2500);
    }
    fixture.control.rasterStatus = 200;
    await watch.page.close();
  }, TEST_BUDGET_MS);

  it("never retries a 404 tile", async () => {
    // Tiles load while the map settles: a 503 left from another test would
    // schedule a retry that lands in this one.
    fixture.control.rasterStatus = 200;
    const watch = await openHarness(browser, { width: 320, height: 240 });
    await acquire(watch);
    await watch.page.evaluate(() => new Promise((settled) => (globalThis as WithMap).__lease!.map.once("idle", settled)));
    fixture.control.rasterStatus = 404;
    fixture.control.rasterRequests = [];
    await watch.page.evaluate(() => {
      const { map } = (globalThis as WithMap).__lease!;
      const source = map.getSource("relief-raster") as unknown as { reload(): void };
      const reload = source.reload.bind(source);
      Object.assign(window, { __reloads: 0 });
      source.reload = () => {
        (window as unknown as { __reloads: number }).__reloads += 1;
        reload();
      };
      map.jumpTo({ center: [-60, -20] });
    });
    // Software rendering can take seconds to ask for the tiles on a busy machine.
    await expect.poll(() => fixture.control.rasterRequests.length, { timeout: EVENT_BUDGET_MS }).toBeGreaterThan(0);
    // A 503 would be retried after 1 s; give a 404 more than twice that.
    await watch.page.waitForTimeout(2_500);
    expect(await watch.page.evaluate(() => (window as unknown as { __reloads: number }).__reloads)).toBe(0);
    fixture.control.rasterStatus = 200;
    await watch.page.close();
  });
});

describe("station layers", () => {
  it("colours a KiK-net station from its underground value, sends nothing for identical updates and paints a new colour without re-tiling", async () => {
    const watch = await openHarness(browser, { width: 800, height: 600 });
    await acquire(watch, { initialCamera: { center: [137.5, 38], zoom: 5 } });
    const seen = await watch.page.evaluate(async () => {
      const { display, feed, synthetic } = (globalThis as WithMap).__map;
      const { map } = (globalThis as WithMap).__lease!;
      // The lease brings both icon families with the foundation layers.
      while (!(map.hasImage("shindo-3") && map.hasImage("csis-12"))) await new Promise((settled) => setTimeout(settled, 50));
      const source = map.getSource("observations") as unknown as { updateData(data: unknown): unknown };
      const original = source.updateData.bind(source);
      let updates = 0;
      source.updateData = (data) => {
        updates += 1;
        return original(data);
      };
      const stations = synthetic.syntheticLandStations(300);
      for (const station of stations) display.applyStationDisplay(station.properties, "intensity", false);
      const kikProperties: import("../src/map/station-display").StationProperties = { id: "intensity-station-KIK1", kind: "intensity-station", stationNetwork: "kiK_net", intensity: "---", surfaceIntensity: "---", undergroundIntensity: "3.20", hasData: true };
      const kik = () => ({ type: "Feature" as const, geometry: { type: "Point" as const, coordinates: [137.5, 38] }, properties: display.applyStationDisplay({ ...kikProperties }, "intensity", false) });
      const stationFeed = feed.createStationFeed(map);
      stationFeed.replaceAll([...stations, kik()]);
      await new Promise((settled) => map.once("idle", settled));
      const rendered = map.queryRenderedFeatures(map.project([137.5, 38]), { layers: ["observation-station"] }).map((feature) => feature.properties);
      stationFeed.queue(kik());
      stationFeed.queue(kik());
      await new Promise((settled) => setTimeout(settled, 400));
      const afterIdentical = updates;
      stationFeed.queue({ ...kik(), properties: { ...kik().properties, stationColor: "#ff0000" } });
      await new Promise((settled) => setTimeout(settled, 400));
      const afterColour = updates;
      const painted = map.getFeatureState({ source: "observations", id: "intensity-station-KIK1" });
      // A new icon class goes to the source; the drawn icon follows it there and back.
      const iconShown = async (icon: string) => {
        for (let tries = 0; tries < 200; tries += 1) {
          const drawn = map.queryRenderedFeatures(map.project([137.5, 38]), { layers: ["observation-station-intensity-device"] });
          if (drawn.some((feature) => feature.properties?.stationIcon === icon)) return true;
          await new Promise((settled) => setTimeout(settled, 50));
        }
        return false;
      };
      stationFeed.queue({ ...kik(), properties: { ...kik().properties, stationColor: "#ff0000", stationIcon: "shindo-4" } });
      const newIcon = await iconShown("shindo-4");
      stationFeed.queue({ ...kik(), properties: { ...kik().properties, stationColor: "#ff0000" } });
      const oldIcon = await iconShown("shindo-3");
      await new Promise((settled) => setTimeout(settled, 400));
      return { rendered, afterIdentical, afterColour, painted, icons: [newIcon, oldIcon], afterIcon: updates, kik: kik().properties };
    });
    expect(seen.kik).toMatchObject({ intensity: "---", hasData: true, stationIcon: "shindo-3" });
    expect(seen.rendered[0]).toMatchObject({ id: "intensity-station-KIK1", stationColor: seen.kik.stationColor, undergroundIntensity: "3.20" });
    expect([seen.afterIdentical, seen.afterColour]).toEqual([0, 0]);
    expect(seen.painted).toEqual({ stationColor: "#ff0000" });
    expect(seen.icons).toEqual([true, true]);
    expect(seen.afterIcon).toBe(2);
    await saveScreenshot(watch.page, "station-layers-800x600");
    await watch.page.close();
  });

  it("holds station updates during a drag and sends them in one patch about 180 ms after it", async () => {
    const watch = await openHarness(browser, { width: 640, height: 480 });
    await acquire(watch, { initialCamera: { center: [137.5, 38], zoom: 5 } });
    await watch.page.evaluate(async () => {
      const { display, feed, synthetic } = (globalThis as WithMap).__map;
      const { map } = (globalThis as WithMap).__lease!;
      const stations = synthetic.syntheticLandStations(200);
      for (const station of stations) display.applyStationDisplay(station.properties, "intensity", false);
      const stationFeed = feed.createStationFeed(map);
      stationFeed.replaceAll(stations);
      await new Promise((settled) => map.once("idle", settled));
      const log: { movestart?: number; moveend?: number; updates: { at: number; count: number }[] } = { updates: [] };
      // What one flush hands the map (source updates and feature-state colours) is one entry.
      let flush: { at: number; count: number } | null = null;
      const note = (count: number) => {
        if (!flush) {
          flush = { at: performance.now(), count: 0 };
          log.updates.push(flush);
          queueMicrotask(() => (flush = null));
        }
        flush.count += count;
      };
      const source = map.getSource("observations") as unknown as { updateData(data: { features: unknown[] }): unknown };
      const original = source.updateData.bind(source);
      source.updateData = (data) => {
        note(data.features.length);
        return original(data);
      };
      const setFeatureState = map.setFeatureState.bind(map);
      map.setFeatureState = (feature, state) => {
        note(1);
        return setFeatureState(feature, state);
      };
      let round = 0;
      const timer = setInterval(() => {
        round += 1;
        const station = stations[round % 50]!;
        stationFeed.queue({ ...station, properties: { ...station.properties, stationColor: `#0000${(round % 256).toString(16).padStart(2, "0")}` } });
      }, 30);
      map.on("movestart", () => (log.movestart ??= performance.now()));
      // Feeding stops in the page as the drag ends: on a loaded machine a stop
      // sent from the test would land late and queue more after the drag.
      map.on("moveend", () => {
        log.moveend = performance.now();
        clearInterval(timer);
      });
      Object.assign(window, { __dragLog: log });
    });
    await watch.page.mouse.move(320, 240);
    await watch.page.mouse.down();
    for (let step = 1; step <= 12; step += 1) {
      await watch.page.mouse.move(320 - step * 15, 240 - step * 5);
      await watch.page.waitForTimeout(40);
    }
    await watch.page.mouse.up();
    type DragLog = { movestart: number; moveend?: number; updates: { at: number; count: number }[] };
    const dragLog = () => watch.page.evaluate(() => (window as unknown as { __dragLog: DragLog }).__dragLog);
    // The held patch, then time for a second one that must not come.
    const patchedAfterDrag = async () => {
      const log = await dragLog();
      return log.moveend !== undefined && log.updates.some((update) => update.at > log.moveend!);
    };
    await expect.poll(patchedAfterDrag, { timeout: EVENT_BUDGET_MS }).toBe(true);
    await watch.page.waitForTimeout(1000);
    const log = await dragLog();
    expect(log.movestart).toBeDefined();
    const moveend = log.moveend!;
    const during = log.updates.filter((update) => update.at >= log.movestart && update.at <= moveend);
    const after = log.updates.filter((update) => update.at > moveend);
    expect(during).toEqual([]);
    expect(after.length).toBe(1);
    expect(after[0]!.at - moveend).toBeGreaterThanOrEqual(175);
    // "About 180 ms": the bound above is the hold; this one only catches a patch
    // that waited for something else, with room for a loaded machine's timers.
    expect(after[0]!.at - moveend).toBeLessThan(3000);
    await watch.page.close();
  });
});
