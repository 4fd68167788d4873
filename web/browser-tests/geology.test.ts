// The earthquake page's information mode (fake back end: the hub's CENC list,
// the USGS week and one USGS detail document answered by routes) and its
// tutorial, at both window sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { checkNothingCutOff, findCutOffText, GEOLOGICAL_GUIDE_KEY, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { installFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { mainScript, startProbePageServer } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };
const PREFERENCES_KEY = "quorvel.earthquake-preferences.v1";
const USGS_ORIGIN = "https://earthquake.usgs.gov";
const DETAIL_PATH = "/fdsnws/event/1/query?eventid=us7000luzi&format=geojson";
const SIZES: Array<[number, number]> = [
  [960, 600],
  [1440, 960],
];

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startProbePageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const BASE_MS = Date.parse("2026-12-14T07:50:00Z");

// The CENC report of the Luding earthquake, which USGS reports as well.
const cencList = {
  type: "cenc_eqlist",
  No1: { type: "reviewed", time: "2026-12-14 15:40:12", location: "四川甘孜州泸定县", magnitude: "5.9", depth: "16", latitude: "29.59", longitude: "102.08", md5: "cenc-a" },
};

function usgsFeature(id: string, minutesBefore: number, magnitude: number, place: string, latitude: number, longitude: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    geometry: { coordinates: [longitude, latitude, 35] },
    properties: { type: "earthquake", status: "reviewed", time: BASE_MS - minutesBefore * 60_000, mag: magnitude, magType: "mww", place, ...extra },
  };
}

// 85 distant earthquakes a day apart from each other, and the Luding one.
const features = [
  usgsFeature("us7000luzi", 0, 6.0, "Luding, Sichuan, China", 29.62, 102.1, {
    time: Date.parse("2026-12-14T07:40:13Z"),
    detail: `${USGS_ORIGIN}${DETAIL_PATH}`,
    url: `${USGS_ORIGIN}/earthquakes/eventpage/us7000luzi`,
    nst: 112,
    rms: 0.74,
    gap: 18,
    mmi: 7.2,
  }),
  ...Array.from({ length: 85 }, (_, index) =>
    usgsFeature(`us7000a${String(index).padStart(3, "0")}`, 60 * 24 * (index + 1), 4 + (index % 30) / 10, `Fiji region ${index + 1}`, -17 - (index % 5), -178 + (index % 7)),
  ),
];

const detailDocument = {
  id: "us7000luzi",
  properties: {
    felt: 31,
    nst: 112,
    rms: 0.74,
    gap: 18,
    products: {
      "moment-tensor": [
        {
          source: "us",
          status: "UPDATE",
          updateTime: BASE_MS + 3_600_000,
          preferredWeight: 10,
          properties: {
            "derived-magnitude": 6.02,
            "derived-magnitude-type": "Mww",
            "derived-depth": 18.5,
            "scalar-moment": 1.25e18,
            "nodal-plane-1-strike": 163,
            "nodal-plane-1-dip": 78,
            "nodal-plane-1-rake": 6,
            "nodal-plane-2-strike": 72,
            "nodal-plane-2-dip": 84,
            "nodal-plane-2-rake": 168,
            "tensor-mrr": -1.1e16,
            "tensor-mtt": -9.4e17,
            "tensor-mpp": 9.5e17,
            "tensor-mrt": 1.2e17,
            "tensor-mrp": -2.3e17,
            "tensor-mtp": -7.7e17,
          },
        },
      ],
    },
  },
};

function usgsRoute(route: Route) {
  const url = route.request().url();
  const body = url.includes("eventid=us7000luzi") ? detailDocument : { type: "FeatureCollection", features };
  return route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify(body) });
}

async function openMain(size: [number, number], hash: string) {
  const watch = await openPage(browser, server.origin, { [USGS_ORIGIN]: usgsRoute });
  const page = watch.page;
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.addInitScript(
    ([key]) => localStorage.setItem(key!, JSON.stringify({ source: "all", enabledSources: ["cenc", "usgs"] })),
    [PREFERENCES_KEY],
  );
  const envelope = { source: "catalogue", version: 1, health: { status: "ready", reason: null, frameTime: null, partial: false }, data: [cencList] };
  await installFakeBackend(
    page,
    mainScript(
      {},
      {
        subscribe_map_feeds: { value: [envelope] as never },
        renew_map_feed_subscription: { value: true },
        acknowledge_map_feed: { value: null },
        unsubscribe_map_feeds: { value: null },
      },
    ),
  );
  await page.goto(`${server.origin}/index.html#${hash}`);
  await page.waitForSelector(".app-shell-frame");
  return { watch, page };
}

// The tour's highlight has stopped moving (scrolling and its transition are
// over) and lies inside the window.
const highlightSettled = (page: Page) =>
  page.evaluate(async () => {
    const box = () => {
      const rect = document.querySelector(".guide .highlight")?.getBoundingClientRect();
      return rect ? { key: [rect.left, rect.top, rect.width, rect.height].map(Math.round).join(), top: rect.top, bottom: rect.bottom } : null;
    };
    const before = box();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const after = box();
    return before !== null && after !== null && before.key === after.key && after.top >= 0 && after.bottom <= innerHeight + 1;
  });

const rowCount = (page: Page) => page.locator(".information-row").count();
const text = (page: Page, selector: string) => page.locator(selector).first().textContent().catch(() => null);

describe("the earthquake information mode", () => {
  for (const size of SIZES) {
    it(`lists the catalogue 80 at a time and opens a merged event's detail (${size.join("x")})`, async () => {
      const { page, watch } = await openMain(size, "/disasters/earthquake?view=information");
      await expect.poll(() => rowCount(page), POLL).toBe(80);
      expect(await text(page, "[data-counter=events]")).toBe("86 场地震");
      expect(await text(page, "[data-counter=merged]")).toBe("1 场多源汇合");
      expect(await text(page, ".information-list__more")).toContain("显示更多 · 还有 6 场");
      await checkNothingCutOff(page, `geology-list-${size.join("x")}`);

      await page.locator(".information-list__more").click();
      await expect.poll(() => rowCount(page), POLL).toBe(86);
      await page.locator(".information-list__search").fill("LUDING");
      await expect.poll(() => rowCount(page), POLL).toBe(1);
      await page.locator("details.information-list__sources summary").click();
      await expect.poll(() => page.locator(".source-health[data-source=usgs]").getAttribute("data-status"), POLL).toBe("ready");
      await checkNothingCutOff(page, `geology-list-filtered-${size.join("x")}`);

      await page.locator(".information-row").first().click();
      await expect.poll(() => text(page, ".detail-hero h1"), POLL).toBe("四川甘孜州泸定县");
      expect(new URL(page.url()).hash).toMatch(/^#\/disasters\/earthquake\?view=information&event=/);
      await expect.poll(() => page.locator("[data-testid=focal-mechanism] path").count(), POLL).toBe(1);
      expect(await text(page, "[data-metric=magnitude-range]")).toBe("5.9 – 6");
      expect(await page.locator(".detail-table-wrap tbody tr").count()).toBe(2);
      expect(await page.locator(".detail-mechanism tbody th").allTextContents()).toEqual(["NP1", "NP2"]);
      expect(await text(page, ".detail-supplement dd")).toBe("112");
      await checkNothingCutOff(page, `geology-detail-${size.join("x")}`);

      await page.keyboard.press("Escape");
      await expect.poll(() => new URL(page.url()).hash, POLL).toBe("#/disasters/earthquake?view=information");

      // The explorers' maps reach the bottom of the content area.
      for (const [category, map] of [
        ["world", ".world__map"],
        ["ground-motion", ".gm__map"],
      ] as const) {
        await page.locator(`[data-category=${category}]`).click();
        await page.waitForSelector(map, POLL);
        const gap = () =>
          page.evaluate((selector) => {
            const area = document.querySelector(".geology-page")!.parentElement!.getBoundingClientRect();
            const box = document.querySelector(selector)!.getBoundingClientRect();
            return Math.round(area.bottom - box.bottom);
          }, map);
        await expect.poll(gap, POLL).toBe(0);
        await saveScreenshot(page, `geology-${category}-${size.join("x")}`);
      }
      expect(watch.pageErrors).toEqual([]);
      await page.close();
    });
  }
});

describe("the earthquake page tutorial", () => {
  for (const size of SIZES) {
    it(`walks its sixteen steps, stores that it was seen and returns focus (${size.join("x")})`, async () => {
      const { page, watch } = await openMain(size, "/");
      // Never seen: cleared without a reload, so that the page's seed stays away.
      await page.evaluate((key) => localStorage.removeItem(key), GEOLOGICAL_GUIDE_KEY);
      await page.evaluate(() => (location.hash = "#/disasters/earthquake"));
      const step = () => page.locator("[data-guide-step]").getAttribute("data-guide-step").catch(() => null);
      for (let index = 1; index <= 16; index++) {
        await expect.poll(step, POLL).toBe(String(index));
        await expect.poll(() => page.locator("[data-guide-card]").evaluate((card) => getComputedStyle(card).visibility), POLL).toBe("visible");
        await page.locator("[data-guide-card] button").first().waitFor();
        await expect.poll(() => highlightSettled(page), POLL).toBe(true);
        const problems = await findCutOffText(page);
        expect(problems.filter((problem) => problem.includes("guide") || problem.includes("card") || problem.includes("title")), `step ${index}`).toEqual([]);
        await saveScreenshot(page, `geology-guide-${String(index).padStart(2, "0")}-${size.join("x")}`);
        if (index === 10) expect(new URL(page.url()).hash).toBe("#/disasters/earthquake?view=information");
        if (index === 14) expect(new URL(page.url()).hash).toBe("#/disasters/earthquake?view=information&category=world");
        await page.locator(index === 16 ? "[data-action=finish]" : "[data-action=next]").click();
      }
      await expect.poll(() => page.locator("[data-guide-step]").count(), POLL).toBe(0);
      expect(await page.evaluate((key) => localStorage.getItem(key), GEOLOGICAL_GUIDE_KEY)).toBe("1");
      expect(new URL(page.url()).hash).toBe("#/disasters/earthquake");
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-action") ?? null), POLL).toBe("geology-guide");
      expect(watch.pageErrors).toEqual([]);
      await page.close();
    });
  }
});
