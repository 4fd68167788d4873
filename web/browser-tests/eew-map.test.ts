// The map's EEW cards in Chromium under the production policy, with the
// page's clock under the test's control: the card stack and the arrival card
// counting down.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPage, saveScreenshot, findCutOffText, type Browser, type PageWatch } from "./browser";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";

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
}, 180_000);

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
    }, 60_000);
  }
});
