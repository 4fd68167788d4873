// The observation map's station feeds in Chromium under the production
// policy: the page's own readers against local stand-ins of the outside
// services (Web Preview), and the hub's envelopes from the fake back end
// colouring dots on the fixture map.

import { describe, expect, it } from "vitest";
import { findCutOffText, launchBrowser, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { useHarnessSuite } from "./harness/harness-suite";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { committedNiedList, createStationFixture } from "./station-fixtures/station-fixture";

type Harness = {
  basemap: typeof import("../src/map/mapbox-basemap");
  configuration: typeof import("../src/map/map-configuration");
  feed: typeof import("../src/map/station-feed");
  display: typeof import("../src/map/station-display");
  lists: typeof import("../src/map/station-lists");
  controller: typeof import("../src/map/station-feeds/station-feed-controller");
  trem: typeof import("../src/map/station-feeds/trem-stream");
  china: typeof import("../src/map/china-stations/china-station-overlay");
  chinaModel: typeof import("../src/map/china-stations/china-station-model");
  niedStationData: unknown;
  view: HTMLElement;
  mountHost(settings: unknown, preferences?: Record<string, unknown>): () => void;
};
type Page = typeof globalThis & { __stations: Harness; [key: string]: unknown };

const mapFixture: MapFixture = createMapFixture();
const stations = createStationFixture();
const suite = useHarnessSuite("station-feeds-harness", () => (request, response, path) => stations.handle(request, response, path) || mapFixture.handle(request, response, path));

const openHarness = (size = { width: 960, height: 600 }, before?: (watch: PageWatch) => Promise<void>, on?: Browser): Promise<PageWatch> =>
  suite.open({ size, before, on });

const origin = () => suite.server.origin;

describe("Web Preview readers", () => {
  it("rejects a TREM frame 31 s old and moves on to the other endpoint after 1, 2, 4, 8 and 15 s", async () => {
    const start = Date.parse("2026-03-01T00:00:00Z");
    // The page's clock stands still at `pausedAt` once the page is up; only the test moves it.
    const pausedAt = start + 60_000;
    stations.control.tremFrames = () => [{ ts: pausedAt - 31_000, source: "core-tw-1", stations: { "1": { pga: 1, i: 1 } } }];
    stations.control.tremRequests = [];
    // The fake clock belongs to the whole browser context: this test has a browser of its own.
    const own = await launchBrowser();
    try {
      const watch = await openHarness(undefined, (w) => w.page.clock.install({ time: start }), own);
      await watch.page.clock.pauseAt(pausedAt);
      await watch.page.evaluate((base) => {
        const page = globalThis as Page;
        const attempts: { endpoint: string; at: number }[] = [];
        const errors: string[] = [];
        const waiters: (() => void)[] = [];
        page.__tremLog = { attempts, errors, frames: 0 };
        page.__tremErrors = (count: number) => new Promise<void>((resolve) => {
          const check = () => (errors.length >= count ? resolve() : waiters.push(check));
          check();
        });
        page.__stations.trem.subscribeTremFrames({
          endpoints: [`${base}/trem-a`, `${base}/trem-b`],
          resources: [],
          now: () => Date.now(),
          onFrame: () => void ((page.__tremLog as { frames: number }).frames += 1),
          onError: (message) => {
            errors.push(message);
            waiters.splice(0).forEach((w) => w());
          },
          onAttempt: (endpoint) => attempts.push({ endpoint: endpoint.slice(base.length), at: Date.now() }),
        });
      }, origin());
      const delays = [1_000, 2_000, 4_000, 8_000, 15_000];
      for (let i = 0; i < delays.length; i += 1) {
        await watch.page.evaluate((n) => (globalThis as Page & { __tremErrors(n: number): Promise<void> }).__tremErrors(n), i + 1);
        await watch.page.clock.runFor(delays[i]! - 1);
        expect(await watch.page.evaluate(() => ((globalThis as Page).__tremLog as { attempts: unknown[] }).attempts.length)).toBe(i + 1);
        await watch.page.clock.runFor(1);
      }
      await watch.page.evaluate(() => (globalThis as Page & { __tremErrors(n: number): Promise<void> }).__tremErrors(6));
      const log = (await watch.page.evaluate(() => (globalThis as Page).__tremLog)) as { attempts: { endpoint: string; at: number }[]; errors: string[]; frames: number };
      expect(log.frames).toBe(0);
      expect(new Set(log.errors)).toEqual(new Set(["Invalid or stale TREM rts.v1 frame"]));
      expect(log.attempts.map((a) => a.endpoint)).toEqual(["/trem-a", "/trem-b", "/trem-a", "/trem-b", "/trem-a", "/trem-b"]);
      expect(log.attempts.slice(1).map((a, i) => a.at - log.attempts[i]!.at)).toEqual(delays);
    } finally {
      await own.close();
    }
  }, TEST_BUDGET_MS);

  it("switches NIED auto to Yahoo frames once the images stop for 7 s; two sites at one coordinate stay plain points", async () => {
    const list = committedNiedList().filter((r) => r.location && r.point && !r.is_suspended);
    const shared = list[0]!.location!;
    const unique = list[1]!.location!;
    stations.control.yahooSites = [[shared.latitude, shared.longitude], [shared.latitude, shared.longitude], [unique.latitude, unique.longitude]];
    stations.control.yahooIntensity = "upj";
    stations.control.imagesFlowing = true;
    const watch = await openHarness();
    await watch.page.evaluate((base) => {
      const page = globalThis as Page;
      const { controller, lists, niedStationData } = page.__stations;
      const features = new Map<string, Record<string, unknown>>();
      const feeds = new controller.StationFeedController({
        road: "web",
        nied: lists.loadNiedStationList(niedStationData),
        snet: [],
        lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
        endpoints: { apiBase: `${base}/api`, nied: { lmoni: `${base}/nied-lmoni`, kmoni: `${base}/nied-kmoni` }, yahoo: `${base}/yahoo`, trem: [], tremResources: [], palert: `${base}/palert` },
        settings: () => ({ sources: ["nied"], niedSource: "auto", colourMode: "intensity", showZeroIcons: false }),
        now: () => Date.now(),
        onChange: (changed) => changed.forEach((f) => features.set(f.id, { ...f.properties })),
      });
      page.__feeds = feeds;
      page.__features = features;
      feeds.start();
    }, origin());
    const firstCode = `intensity-station-${list[0]!.code}`;
    await watch.page.waitForFunction((id) => ((globalThis as Page).__features as Map<string, { surfaceIntensity?: string }>).get(id)?.surfaceIntensity === "2.0", firstCode, { timeout: 60_000 });
    expect(await watch.page.evaluate(() => ((globalThis as Page).__feeds as { niedPath: string }).niedPath)).toBe("images");
    const stoppedAt = Date.now();
    stations.control.imagesFlowing = false;
    await watch.page.waitForFunction(() => ((globalThis as Page).__feeds as { niedPath: string }).niedPath === "yahoo", undefined, { timeout: 60_000 });
    const switchedAfter = Date.now() - stoppedAt;
    expect(switchedAfter).toBeGreaterThan(3_500);
    expect(switchedAfter).toBeLessThan(9_000);
    await watch.page.waitForFunction(() => [...((globalThis as Page).__features as Map<string, unknown>).keys()].some((id) => id.startsWith("yahoo-")), undefined, { timeout: 60_000 });
    const yahoo = await watch.page.evaluate(() =>
      [...((globalThis as Page).__features as Map<string, Record<string, unknown>>).values()]
        .filter((p) => p.sourceName === "NIED / Yahoo! JAPAN")
        .map((p) => [p.id, p.surfaceIntensity, p.participatesInReaction, p.rawIntensityLabel]),
    );
    expect(yahoo.sort()).toEqual(
      [
        ["yahoo-20250101000000-0", "5.0", false, "JMA 5+ · Yahoo 17/20"],
        ["yahoo-20250101000000-1", "2.5", false, "JMA 3 · Yahoo 12/20"],
        [`intensity-station-${list[1]!.code}`, "-0.5", true, "JMA 0 · Yahoo 6/20"],
      ].sort(),
    );
    expect(stations.control.yahooRequests.some((r) => r.path === "/yahoo/SiteList/sitelist.json")).toBe(true);
    await watch.page.evaluate(() => ((globalThis as Page).__feeds as { stop(): void }).stop());
    await watch.page.close();
  }, TEST_BUDGET_MS);
});

// ---------------------------------------------------------------- hub envelopes on the map

const KMA_READINGS = [
  { index: 1, latitude: 37.56, longitude: 126.97, rawCode: 5, color: "", status: "normal", intensity: null, label: "IV" },
  { index: 2, latitude: 35.1, longitude: 129.04, rawCode: 8, color: "", status: "normal", intensity: null, label: "VI" },
  { index: 3, latitude: 36.35, longitude: 127.38, rawCode: 13, color: "", status: "unavailable", intensity: null, label: "I" },
];

function envelopes(frameTime: string) {
  const list = committedNiedList().filter((r) => r.location && r.point && !r.is_suspended);
  const niedIds = list.filter((_, i) => i % 4 === 0).map((r) => `intensity-station-${r.code}`);
  const nied = {
    source: "nied",
    version: 1,
    health: { status: "ready", reason: null, frameTime, partial: false },
    data: {
      layerStatuses: [{ layer: "surface", failed: false, frameTime }],
      receivedNewFrame: true,
      readings: niedIds.map((id, i) => ({ id, layer: "surface", intensity: Math.round(((i % 60) / 10 - 1) * 10) / 10, color: "#ffffff", frameTime })),
      latestFrameTime: frameTime,
    },
  };
  const kma = { source: "kma", version: 1, health: { status: "ready", reason: null, frameTime, partial: false }, data: { frameTime, readings: KMA_READINGS } };
  const tremStations = { "101": { pga: 12.5, i: 2.6 }, "102": { pga: 1.2, i: 0.4 } };
  const trem = {
    source: "trem",
    version: 1,
    health: { status: "ready", reason: null, frameTime, partial: false },
    data: {
      frameTime,
      payload: { ts: Date.parse(frameTime), source: "core-tw-1", stations: tremStations },
      // SYNTHETIC station metadata in the TREM resource form.
      stationMetadata: JSON.stringify({ "101": { net: "MS-Net", info: [{ lat: 25.03, lon: 121.56, name: "合成台北" }] }, "102": { net: "SE-Net", info: [{ lat: 22.62, lon: 120.3, name: "合成高雄" }] } }),
    },
  };
  return { all: [nied, kma, trem, { source: "catalogue", version: 1, health: { status: "ready", reason: null, frameTime: null, partial: false }, data: [] }], niedIds };
}

describe("hub envelopes on the fixture map", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) {
    it(`colours NIED, KMA and TREM dots from the fake back end at ${size.width}×${size.height}`, async () => {
      // A little ahead (within the 5 s allowed), so that a slow software-rendered map cannot age it out.
      const frameTime = new Date(Date.now() + 4_000).toISOString();
      const { all, niedIds } = envelopes(frameTime);
      const watch = await openHarness(size, async (w) => {
        await installFakeBackend(w.page, {
          commands: {
            subscribe_map_feeds: { value: all as never },
            renew_map_feed_subscription: { value: true },
            acknowledge_map_feed: { value: null },
          },
        });
      });
      const seen = await watch.page.evaluate(
        async ({ token, style }) => {
          const { basemap, configuration, feed, controller, lists, niedStationData, view } = (globalThis as Page).__stations;
          const lease = await basemap.acquireObservationMap({
            container: view,
            runtimeConfig: configuration.getMapConfiguration({ accessToken: token, styleUrl: style }),
            projectionMode: "flat",
            maxTileCacheSize: 32,
            initialCamera: { center: [128, 33], zoom: 4 },
          });
          const stationFeed = feed.createStationFeed(lease.map);
          const nied = lists.loadNiedStationList(niedStationData);
          const colours = new Map<string, string>();
          const feeds = new controller.StationFeedController({
            road: "desktop",
            nied,
            snet: [],
            lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
            endpoints: controller.defaultStationFeedEndpoints("https://api.invalid"),
            settings: () => ({ sources: ["nied", "trem", "kma"], niedSource: "lmoni", colourMode: "intensity", showZeroIcons: false }),
            now: () => Date.now(),
            onChange: (changed, removed) => {
              changed.forEach((f) => {
                colours.set(f.id, f.properties.stationColor ?? "");
                stationFeed.queue(f);
              });
              removed.forEach((id) => stationFeed.remove(id));
            },
          });
          stationFeed.replaceAll(feeds.features());
          feeds.start();
          const deadline = performance.now() + 60_000;
          while (performance.now() < deadline && !(colours.has("kma-pews-002") && colours.has("trem-101") && colours.size > 100)) await new Promise((r) => setTimeout(r, 100));
          const lines = feeds.statusLines();
          await new Promise((r) => setTimeout(r, 300));
          await new Promise((settled) => lease.map.once("idle", settled));
          const rendered = lease.map.queryRenderedFeatures({ layers: ["observation-station", "observation-kma-pews-station"] });
          // The dot's colour as the layer paints it: the feature state first, then the property.
          const drawn = new Map(rendered.map((f) => [String(f.properties!.id), String(f.state?.stationColor ?? f.properties!.stationColor)]));
          return { colours: [...colours], drawn: [...drawn], lines };
        },
        { token: FIXTURE_PUBLIC_TOKEN, style: `${origin()}/fixture/style.json` },
      );
      const colours = new Map(seen.colours);
      const drawn = new Map(seen.drawn);
      for (const id of ["kma-pews-001", "kma-pews-002", "kma-pews-003", "trem-101", "trem-102"]) {
        expect(drawn.get(id), id).toBe(colours.get(id));
        expect(drawn.get(id), id).not.toBe("#b7bdc5");
      }
      const niedDrawn = niedIds.filter((id) => drawn.has(id));
      expect(niedDrawn.length).toBeGreaterThan(50);
      for (const id of niedDrawn) expect(drawn.get(id), id).toBe(colours.get(id));
      expect(new Set(niedDrawn.map((id) => drawn.get(id))).size).toBeGreaterThan(10);
      expect(seen.lines).toEqual([]);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, `station-feeds-hub-${size.width}x${size.height}`);
      await watch.page.close();
    }, TEST_BUDGET_MS);
  }
});

// ---------------------------------------------------------------- China

describe("the observation host's feed bar", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) {
    it(`shows the live-station count and TREM's frame time at ${size.width}×${size.height}`, async () => {
      const frameTime = new Date(Date.now() + 4_000).toISOString();
      const watch = await openHarness(size, async (w) => {
        await installFakeBackend(w.page, {
          commands: {
            subscribe_map_feeds: { value: envelopes(frameTime).all as never },
            renew_map_feed_subscription: { value: true },
            acknowledge_map_feed: { value: null },
          },
        });
      });
      await watch.page.evaluate(
        ({ token, style }) => void (globalThis as Page).__stations.mountHost({ accessToken: token, styleUrl: style }, { showMapInfoBar: true, mapProjection: "flat", userMapLocation: { longitude: 121.55, latitude: 25.05 } }),
        { token: FIXTURE_PUBLIC_TOKEN, style: `${origin()}/fixture/style.json` },
      );
      // Text and title are read in the same turn the entry shows live: on a loaded machine the
      // frame may turn stale a moment later, and the title then rightly says so.
      const live = await watch.page.waitForFunction(
        () => {
          const entry = document.querySelector("[data-feed-source=trem][data-feed-state=live]");
          return entry ? { text: entry.textContent, title: entry.getAttribute("title") } : null;
        },
        undefined,
        { timeout: EVENT_BUDGET_MS, polling: 50 },
      );
      const trem = (await live.jsonValue())!;
      const expected = new Date(frameTime);
      const two = (n: number) => String(n).padStart(2, "0");
      expect(trem.text).toBe(`TREM${two(expected.getHours())}:${two(expected.getMinutes())}:${two(expected.getSeconds())}`);
      expect(trem.title).toMatch(/^TREM · 数据更新时间 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d · 实时$/);
      await expect.poll(() => watch.page.textContent("[data-feed-count]"), { timeout: EVENT_BUDGET_MS }).toMatch(/^[1-9]\d* 个实时台站$/);
      // The nearest station to a place in Taipei is the synthetic TREM station there.
      await expect.poll(() => watch.page.textContent(".nearest-station-card h3"), { timeout: EVENT_BUDGET_MS }).toBe("合成台北");
      expect(await watch.page.textContent("[data-nearest-station] [data-pga]")).toBe("12.50 gal");
      expect(await watch.page.$$eval("[data-feed-source]", (entries) => entries.map((e) => e.getAttribute("data-feed-source")))).toEqual(["nied", "trem", "palert", "snet", "kma"]);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, `observation-feed-bar-${size.width}x${size.height}`);
      expect(watch.pageErrors).toEqual([]);
    }, TEST_BUDGET_MS);
  }
});

describe("the observation host's station detail card", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) {
    it(`opens on a click on a station and follows it, and closes on a click on empty map at ${size.width}×${size.height}`, async () => {
      const frameTime = new Date(Date.now() + 4_000).toISOString();
      const watch = await openHarness(size, async (w) => {
        await installFakeBackend(w.page, {
          commands: {
            subscribe_map_feeds: { value: envelopes(frameTime).all as never },
            renew_map_feed_subscription: { value: true },
            acknowledge_map_feed: { value: null },
          },
        });
      });
      // The map opens centred on the synthetic Taipei station, so the click lands on its dot.
      await watch.page.evaluate(
        ({ token, style }) =>
          void (globalThis as Page).__stations.mountHost(
            { accessToken: token, styleUrl: style },
            { mapProjection: "flat", mapDefaultView: { longitude: 121.56, latitude: 25.03, zoom: 7, bearing: 0, pitch: 0 } },
          ),
        { token: FIXTURE_PUBLIC_TOKEN, style: `${origin()}/fixture/style.json` },
      );
      await watch.page.waitForSelector("canvas.mapboxgl-canvas", { timeout: EVENT_BUDGET_MS });
      const centre = { x: size.width / 2, y: size.height / 2 };
      // Clicked until the dot is drawn: the feed's first frame and the map's first paint come in their own time.
      await expect
        .poll(
          async () => {
            await watch.page.mouse.click(centre.x, centre.y);
            // Read at once, without waiting: a click before the dot is drawn opens no card, and the next try clicks again.
            return watch.page.evaluate(() => document.querySelector(".station-detail-card h3")?.textContent ?? null);
          },
          { timeout: EVENT_BUDGET_MS },
        )
        .toBe("合成台北");
      const card = await watch.page.textContent(".station-detail-card");
      expect(card).toContain("台站详情");
      expect(await watch.page.textContent(".station-detail-card [data-summary]")).toBe("TREM · 合成台北");
      const fields = await watch.page.$$eval(".station-detail-card dt", (terms) => terms.map((term) => `${term.textContent}=${term.nextElementSibling?.textContent}`));
      expect(fields.slice(0, 5)).toEqual(["台站 UUID=101", "地区=---", "加速度=12.500 gal", "JMA 震度=3", "计测震度=2.60"]);
      expect(fields[5]).toBe("来源=TREM");
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, `observation-station-detail-${size.width}x${size.height}`);
      // A click far from every station closes it.
      await watch.page.mouse.click(centre.x, 90);
      await watch.page.waitForSelector(".station-detail-card", { state: "detached", timeout: EVENT_BUDGET_MS });
      expect(watch.pageErrors).toEqual([]);
    }, TEST_BUDGET_MS);
  }
});

describe("the observation host's time status", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) {
    it(`turns the light to interrupted and says why with every station source off at ${size.width}×${size.height}`, async () => {
      const watch = await openHarness(size, async (w) => {
        await installFakeBackend(w.page, {
          commands: {
            subscribe_map_feeds: { value: [] as never },
            renew_map_feed_subscription: { value: true },
            acknowledge_map_feed: { value: null },
          },
        });
      });
      await watch.page.evaluate(
        ({ token, style }) => void (globalThis as Page).__stations.mountHost({ accessToken: token, styleUrl: style }, { stationConnectionsEnabled: false, showMapInfoBar: true, mapProjection: "flat" }),
        { token: FIXTURE_PUBLIC_TOKEN, style: `${origin()}/fixture/style.json` },
      );
      await watch.page.waitForSelector("[data-worldview-layer-count]", { state: "attached", timeout: EVENT_BUDGET_MS });
      const light = await watch.page.waitForSelector("[data-time-status=interrupted]", { timeout: EVENT_BUDGET_MS });
      expect(await light.getAttribute("aria-label")).toBe("台站数据更新受阻");
      expect(await watch.page.textContent(".map-time-card time")).toMatch(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/);
      // Keyboard focus shows the reasons at once.
      await light.focus();
      const tooltip = await watch.page.waitForSelector("[role=tooltip]", { timeout: EVENT_BUDGET_MS });
      await expect.poll(async () => (await tooltip.textContent())!.trim().split("；"), { timeout: EVENT_BUDGET_MS }).not.toContain("地图正在初始化");
      expect((await tooltip.textContent())!.trim().split("；")).toContain("未启用台站数据源");
      expect(await watch.page.$$("[data-feed-source]")).toHaveLength(0);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, `observation-time-status-no-sources-${size.width}x${size.height}`);
      await light.evaluate((element) => (element as HTMLElement).blur());
      await watch.page.waitForSelector("[role=tooltip]", { state: "detached", timeout: EVENT_BUDGET_MS });
      expect(watch.pageErrors).toEqual([]);
    }, TEST_BUDGET_MS);
  }
});

describe("China station positions", () => {
  // SYNTHETIC stations and fill points of the list's form; the real list is not part of this repository.
  const synthetic = () => {
    const stationsList = Array.from({ length: 400 }, (_, i) => {
      const longitude = 100 + (i % 20) * 1.1;
      const latitude = 24 + Math.floor(i / 20) * 0.9;
      return { id: `SC.S${i}@${longitude},${latitude}`, network: "SC", code: `S${i}`, name: `合成${i}`, longitude, latitude, maxPgaGal: (i % 37) * 3.1 };
    });
    const fill = Array.from({ length: 300 }, (_, i) => {
      const longitude = 100.5 + (i % 20) * 1.1;
      const latitude = 24.4 + Math.floor(i / 20) * 0.9;
      return { id: `VIRTUAL.plan-${i}@${longitude},${latitude}`, network: "VIRTUAL", code: `plan-${i}`, name: "规划图参考虚拟补点", longitude, latitude, maxPgaGal: null, synthetic: true };
    });
    return { stationsList, fill };
  };

  async function drawChina(size: { width: number; height: number }) {
    const watch = await openHarness(size);
    const colours = await watch.page.evaluate(
      async ({ token, style, data }) => {
        const { basemap, configuration, view, china, chinaModel } = (globalThis as Page).__stations;
        const lease = await basemap.acquireObservationMap({
          container: view,
          runtimeConfig: configuration.getMapConfiguration({ accessToken: token, styleUrl: style }),
          projectionMode: "flat",
          maxTileCacheSize: 32,
          initialCamera: { center: [111, 30.5], zoom: 4.6 },
        });
        const overlay = china.createChinaStationOverlay(lease.map, chinaModel.loadChinaStationList(data.stationsList));
        overlay.setFillStations(chinaModel.loadChinaStationList(data.fill));
        overlay.setMode("historical-pga");
        await new Promise((settled) => lease.map.once("idle", settled));
        const rendered = lease.map.queryRenderedFeatures({ layers: [china.CHINA_STATION_LAYER] });
        return rendered
          .filter((f) => f.properties!.synthetic === true)
          .map((f) => [String(f.properties!.displayId), String(f.properties!.historicalColor)] as const)
          .sort();
      },
      { token: FIXTURE_PUBLIC_TOKEN, style: `${origin()}/fixture/style.json`, data: synthetic() },
    );
    return { watch, colours };
  }

  it("colours synthetic fill points in historical mode the same across reloads", async () => {
    const first = await drawChina({ width: 960, height: 600 });
    expect(first.colours.length).toBeGreaterThan(100);
    expect(new Set(first.colours.map(([, colour]) => colour)).size).toBeGreaterThan(5);
    expect(await findCutOffText(first.watch.page)).toEqual([]);
    await saveScreenshot(first.watch.page, "china-stations-historical-960x600");
    await first.watch.page.close();
    const second = await drawChina({ width: 1440, height: 960 });
    const again = new Map(second.colours);
    for (const [id, colour] of first.colours) if (again.has(id)) expect(again.get(id), id).toBe(colour);
    expect(await findCutOffText(second.watch.page)).toEqual([]);
    await saveScreenshot(second.watch.page, "china-stations-historical-1440x960");
    await second.watch.page.close();
  }, TEST_BUDGET_MS);
});
