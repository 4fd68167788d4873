// The main page's observation route, built as the program carries it (no map
// token in this build): the configuration error shows and no map is created,
// while the cards at the map's edges stay.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { startPageServer, type PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("the observation route", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1280, height: 800 }, { width: 1440, height: 960 }]) it(`shows that the map token is not configured, with the cards (${size.width}×${size.height})`, async () => {
    const watch = await openPage(browser, server.origin);
    await watch.page.setViewportSize(size);
    await watch.page.goto(`${server.origin}/index.html#/observations`);
    const status = await watch.page.waitForSelector("[data-route=observations] .observation-map-status, .observation-map-status", { timeout: EVENT_BUDGET_MS });
    expect(await status.textContent()).toBe("Mapbox 公共 Token 未配置。");
    expect(await watch.page.evaluate(() => document.querySelectorAll("canvas.mapboxgl-canvas").length)).toBe(0);
    // The map library is never fetched when there is no map to draw.
    expect(watch.requests.some((url) => url.includes("mapbox-library"))).toBe(false);
    // The EQLevel card answers once its first read has settled (the preview has no feed).
    const eqLevel = await watch.page.waitForSelector(".eq-level-card[data-status=unavailable]", { timeout: EVENT_BUDGET_MS });
    expect((await eqLevel.textContent())?.replace(/\s+/g, "")).toBe("震动评分—数据不可用");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await saveScreenshot(watch.page, `observation-route-no-token-${size.width}x${size.height}`);
    expect(watch.pageErrors).toEqual([]);
    await watch.page.close();
  });
});
