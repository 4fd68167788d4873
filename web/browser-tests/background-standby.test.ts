// Balanced-memory standby of a hidden main window on the observation map, in
// Chromium with the fake back end and the local fixture style: while a
// station-reaction band set in the settings window opens the window, the map
// keeps watching and the window is not parked; with the band off, it is.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, settingsScript } from "./settings-fixtures";

let fixture: MapFixture;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  fixture = createMapFixture();
  server = await startPageServer(undefined, undefined, (request, response, path) => fixture.handle(request, response, path));
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Window {
  page: Page;
  shell: PageFakeBackend;
}

const TWO_MINUTES = 120_000;

async function openMap(): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  await page.setViewportSize({ width: 960, height: 600 });
  await page.addInitScript((record) => Object.assign(window, { __QUORVEL_CONFIG__: record }), {
    "map-access-token": FIXTURE_PUBLIC_TOKEN,
    "map-style-url": `${server.origin}/fixture/style.json`,
  });
  await page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  const shell = await installFakeBackend(
    page,
    mainScript(
      { mapProjection: "flat", stationAutoConnectEnabled: false },
      {
        request_balanced_memory_standby: { value: null },
        subscribe_map_feeds: { value: [] as never },
        renew_map_feed_subscription: { value: true },
        acknowledge_map_feed: { value: null },
        unsubscribe_map_feeds: { value: null },
        stop_direct_global_stations: { value: null },
      },
    ),
  );
  await page.goto(`${server.origin}/index.html#/observations`);
  await page.waitForSelector(".observation-map-canvas canvas.mapboxgl-canvas");
  return { page, shell };
}

async function openSettings(section: string): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 1180, height: 820 });
  const shell = await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=${section}`);
  await watch.page.waitForSelector(".settings-view");
  return { page: watch.page, shell };
}

const hide = (page: Page) =>
  page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
  });

const count = async (window: Window, name: string) => (await window.shell.calls()).filter((call) => call.name === name).length;
const standbys = (window: Window) => count(window, "request_balanced_memory_standby");

// Moves the clock on as a hidden window's does, each timer that falls due
// firing once; a sentinel call after the timers ran puts everything before it in the log.
async function pass(main: Window, ms: number): Promise<void> {
  await main.page.clock.fastForward(ms);
  await main.page.evaluate(() => window.__QUORVEL__!.invoke("get_runtime_info"));
}

interface SavedRecord {
  preferences: { schemaVersion: number; ui: { stationReactionAlerts?: { bands: { shindo1: { openWindow: boolean } } } } };
}

// The "震度等级 1" band's "open the window" box, set in the settings window and saved;
// answers once the main window has stored it, and the back end reads back what it stored.
async function setOpensWindow(settings: Window, main: Window, on: boolean): Promise<void> {
  const box = settings.page.locator('[data-band="shindo1"] [data-control="open-window"]');
  expect(await settings.page.locator('[data-band="shindo1"] .reaction-band__name').textContent()).toBe("震度等级 1");
  await box.setChecked(on);
  await settings.page.click('[data-action="save-alerts"]');
  let saved: SavedRecord | undefined;
  await expect
    .poll(async () => {
      saved = (await main.shell.calls()).filter((call) => call.name === "save_app_preferences").at(-1)?.args as SavedRecord | undefined;
      return saved?.preferences.ui.stationReactionAlerts?.bands.shindo1.openWindow;
    })
    .toBe(on);
  await main.shell.answer("load_app_preferences", { value: saved!.preferences as never });
}

describe("balanced-memory standby on the observation map", () => {
  it("is not asked at 2 or 4 min hidden while 震度等级 1 opens the window; with the band off it is asked once", async () => {
    const main = await openMap();
    const settings = await openSettings("map");
    try {
      await setOpensWindow(settings, main, true);
      await hide(main.page);
      await pass(main, TWO_MINUTES);
      expect(await standbys(main)).toBe(0);
      await pass(main, TWO_MINUTES);
      expect(await standbys(main)).toBe(0);

      await setOpensWindow(settings, main, false);
      // The wait in progress ends within two minutes and asks.
      await pass(main, TWO_MINUTES);
      await expect.poll(() => standbys(main)).toBe(1);
      await pass(main, 2 * TWO_MINUTES);
      expect(await standbys(main)).toBe(1);
    } finally {
      await Promise.all([settings.page.close(), main.page.close()]);
    }
  });
});
