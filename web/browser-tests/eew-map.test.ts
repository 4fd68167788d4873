// The warning drawing on the fixture map and the map's EEW cards in Chromium
// under the production policy: native circles that turn geodesic, the globe,
// reduced motion, the failed icon's cross, and the arrival card counting down.
// The map and its animation frames run on the page's own clock and the
// drawing reads the test's clock (`__now`, `__blink`), so minutes of wave
// travel pass in one step; the cards run on Playwright's clock.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPage, saveScreenshot, findCutOffText, type Browser, type PageWatch } from "./browser";
import { FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

type EewModules = {
  basemap: typeof import("../src/map/mapbox-basemap");
  configuration: typeof import("../src/map/map-configuration");
  waves: typeof import("../src/map/eew-layers/eew-wave-layers");
  view: HTMLElement;
  state: { arrival: unknown; nowMs: number; cards: unknown[] };
  mountCards(): void;
  markerFactory(map: unknown): never;
};
type WithEew = typeof globalThis & {
  __eew: EewModules;
  __lease?: Awaited<ReturnType<EewModules["basemap"]["acquireObservationMap"]>>;
  __waves?: ReturnType<EewModules["waves"]["createEewWaveLayers"]>;
};

const ORIGIN = Date.parse("2026-12-15T03:00:00Z");
const SIZES = [
  { width: 960, height: 600 },
  { width: 1440, height: 960 },
];

let harness: MapHarness | undefined;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harness = await startMapHarness("eew-map-harness");
  ({ server, browser } = harness);
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

// The map's own timers run freely; the drawing reads the test's clock
// (`__now`, `__blink`), and the cards run on Playwright's clock.
async function openHarness(size: { width: number; height: number }, reducedMotion = false, pageClock = false): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.emulateMedia({ reducedMotion: reducedMotion ? "reduce" : "no-preference" });
  if (pageClock) await watch.page.clock.install({ time: ORIGIN + 10_000 });
  else await watch.page.addInitScript((now) => Object.assign(window, { __now: now, __blink: 0 }), ORIGIN + 20_000);
  await watch.page.setViewportSize(size);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  if (pageClock) await watch.page.clock.pauseAt(ORIGIN + 20_000);
  return watch;
}

// A shallow M7 in Sichuan: the averaged fronts need no tables.
const quake = { id: "sc-1", latitude: 31, longitude: 103.4, depthKm: 10, magnitude: 7, originAt: new Date(ORIGIN).toISOString(), lifecycleManaged: true };

async function startWaves(watch: PageWatch, projection: "flat" | "globe", iconUrl = "/missing-icon.png") {
  await watch.page.evaluate(
    async ({ token, style, projection, iconUrl, quake }) => {
      const eew = (globalThis as WithEew).__eew;
      const lease = await eew.basemap.acquireObservationMap({
        container: eew.view,
        runtimeConfig: eew.configuration.getMapConfiguration({ accessToken: token, styleUrl: style }),
        projectionMode: projection,
        maxTileCacheSize: 32,
      });
      (globalThis as WithEew).__lease = lease;
      lease.map.jumpTo({ center: [103.4, 31], zoom: 3.2 });
      const w = window as unknown as { __now: number; __blink: number };
      const controller = eew.waves.createEewWaveLayers(lease.map as never, iconUrl, eew.markerFactory(lease.map), { clock: () => w.__now, blinkClock: () => w.__blink });
      (globalThis as WithEew).__waves = controller;
      controller.setEvents([quake]);
    },
    { token: FIXTURE_PUBLIC_TOKEN, style: `${server.origin}/fixture/style.json`, projection, iconUrl, quake },
  );
}

// Moves the drawing's clock on and waits for the next frames to draw it.
async function advance(watch: PageWatch, ms: number) {
  await watch.page.evaluate((ms) => {
    const w = window as unknown as { __now: number; __blink: number };
    w.__now += ms;
    w.__blink += ms;
  }, ms);
  // The loop throttles on the drawing's clock, so two frames draw the new time.
  await watch.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Waits until the map has its style and tiles (before a screenshot). The
// drawing keeps the map busy, so "idle" never comes while fronts animate.
async function mapIdle(watch: PageWatch) {
  await watch.page.waitForFunction(() => {
    const map = (globalThis as WithEew).__lease!.map;
    return map.isStyleLoaded() && map.areTilesLoaded();
  });
  await watch.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

const mode = (watch: PageWatch) => watch.page.evaluate(() => (globalThis as WithEew).__waves!.mode());
const blinkState = (watch: PageWatch) =>
  watch.page.evaluate(() => (globalThis as WithEew).__lease!.map.getFeatureState({ source: "earthquake-eew-native", id: "sc-1:epicenter" })?.blinkOpacity as number);

describe("EEW drawing on the map", () => {
  for (const size of SIZES) {
    it(`turns the flat map's circles geodesic when the S front reaches 1,000 km (${size.width}×${size.height})`, async () => {
      const watch = await openHarness(size);
      await startWaves(watch, "flat");
      expect(await mode(watch)).toBe("native");
      await advance(watch, 10_000);
      await mapIdle(watch);
      await saveScreenshot(watch.page, `eew-waves-native-${size.width}x${size.height}`);
      // The averaged S speed reaches 1,000 km a little under 290 s after origin.
      await advance(watch, 240_000);
      expect(await mode(watch)).toBe("native");
      await advance(watch, 60_000);
      expect(await mode(watch)).toBe("geodesic");
      await watch.page.evaluate(() => (globalThis as WithEew).__lease!.map.jumpTo({ zoom: 1.6 }));
      await advance(watch, 1000);
      await mapIdle(watch);
      await saveScreenshot(watch.page, `eew-waves-geodesic-${size.width}x${size.height}`);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await watch.page.close();
    }, TEST_BUDGET_MS);
  }

  it("draws geodesic fronts on the globe from the start", async () => {
    const watch = await openHarness(SIZES[1]!);
    await startWaves(watch, "globe");
    await advance(watch, 500);
    expect(await mode(watch)).toBe("geodesic");
    await mapIdle(watch);
    // The drawing writes fronts once the globe's source has loaded: its
    // clock moves on in small steps until the fronts are on screen.
    await watch.page.waitForFunction(() => {
      const w = window as unknown as { __now: number; __blink: number };
      w.__now += 50;
      w.__blink += 50;
      return (globalThis as WithEew).__lease!.map.queryRenderedFeatures({ layers: ["earthquake-eew-geodesic-p-wave"] }).length > 0;
    }, undefined, { polling: "raf" });
    await saveScreenshot(watch.page, "eew-waves-globe-1440x960");
    await watch.page.close();
  }, TEST_BUDGET_MS);

  it("blinks the epicentre, but not with reduced motion", async () => {
    for (const reduced of [false, true]) {
      const watch = await openHarness(SIZES[0]!, reduced);
      await startWaves(watch, "flat");
      const seen = new Set<number>();
      for (let i = 0; i < 6; i += 1) {
        await advance(watch, reduced ? 1000 : 250);
        seen.add(await blinkState(watch));
      }
      expect([...seen].sort()).toEqual(reduced ? [1] : [0, 1]);
      await watch.page.close();
    }
  }, TEST_BUDGET_MS);

  it("shows the red-and-white cross when the epicentre icon fails", async () => {
    const watch = await openHarness(SIZES[0]!);
    await startWaves(watch, "flat", "/no-such-icon.png");
    await watch.page.waitForFunction(() => (globalThis as WithEew).__lease!.map.hasImage("earthquake-eew-epicenter-icon"));
    const pixels = await watch.page.evaluate(() => {
      const map = (globalThis as WithEew).__lease!.map as unknown as { style: { getImage(id: string): { data: { width: number; data: Uint8Array } } } };
      const image = map.style.getImage("earthquake-eew-epicenter-icon").data;
      const at = (x: number, y: number) => Array.from(image.data.slice((y * image.width + x) * 4, (y * image.width + x) * 4 + 4));
      return { centre: at(32, 32), corner: at(2, 2) };
    });
    expect(pixels.centre.slice(0, 3)).toEqual([0xe5, 0x2d, 0x20]);
    expect(pixels.corner[3]).toBe(0);
    await watch.page.evaluate(() => (globalThis as WithEew).__lease!.map.jumpTo({ zoom: 6 }));
    // A whole blink period on: the mark is shown.
    await advance(watch, 1000);
    await mapIdle(watch);
    await saveScreenshot(watch.page, "eew-waves-failed-icon-960x600");
    await watch.page.close();
  }, TEST_BUDGET_MS);
});

describe("EEW cards of the map", () => {
  for (const size of SIZES) {
    it(`counts the arrival card down to 预计已抵达 for each phase (${size.width}×${size.height})`, async () => {
      const watch = await openHarness(size, false, true);
      await watch.page.evaluate((origin) => {
        const eew = (globalThis as WithEew).__eew;
        eew.mountCards();
        const warning = (key: string, marker: string, variant: string) => ({
          key, section: { status: "ready", attribution: null, sourceName: "Wolfx", isDemo: false, errorMessage: null },
          warning: { eventId: key, epicenter: "宫城县冲", originTime: "2026/12/15 12:00:00", originTimeIso: null, magnitude: 7.1, depthKm: 40, estimatedIntensity: "5+", revision: 3, isFinal: false, messageMarker: marker, cardVariant: variant },
        });
        eew.state.cards = [warning("a", "警", "alert"), warning("b", "预", "forecast")];
        eew.state.nowMs = origin + 20_000;
        eew.state.arrival = {
          event: { id: "a", latitude: 38.1, longitude: 142.4, depthKm: 40, magnitude: 7.1, originAt: new Date(origin).toISOString() },
          distanceKm: 101.6, pArrivalAt: origin + 22_400, sArrivalAt: origin + 31_000, model: "japan",
          intensity: { scale: "jma", scaleLabel: "JMA", value: "5-", numericLevel: 7, iconGrade: "5-", color: "#FFE66E", approximate: false },
          extrapolated: false, siteAmplification: 1.42, siteSource: "j-shis", siteVs30: null, sameRegion: true, placeName: "仙台市青叶区",
        };
        setInterval(() => (eew.state.nowMs = Date.now()), 100);
      }, ORIGIN);
      await watch.page.clock.runFor(100);
      const countdowns = () => watch.page.locator(".eew-arrival-card__countdown").allTextContents();
      expect(await countdowns()).toEqual(["3秒", "11秒"]);
      await saveScreenshot(watch.page, `eew-arrival-card-${size.width}x${size.height}`);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await watch.page.clock.runFor(2400);
      expect(await countdowns()).toEqual(["预计已抵达", "9秒"]);
      await watch.page.clock.runFor(9000);
      expect(await countdowns()).toEqual(["预计已抵达", "预计已抵达"]);
      await saveScreenshot(watch.page, `eew-arrival-card-arrived-${size.width}x${size.height}`);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await watch.page.close();
    }, TEST_BUDGET_MS);
  }
});
