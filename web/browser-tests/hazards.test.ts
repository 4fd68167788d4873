// The weather hazards page and the disaster settings section in Chromium
// under the production policy: the radar on the local fixture map with a
// scripted manifest and ranking, and the settings section's panels, at their
// window sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser, type RouteHandler } from "./browser";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { copyHarnessPage } from "./harness/copy";
import { closeHarness } from "./harness/harness-suite";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startPageServer, type PageServer } from "./page-server";

let server: PageServer;
let browser: Browser;
let harnessDir = "";

beforeAll(async () => {
  harnessDir = await copyHarnessPage("disaster-harness");
  server = await startPageServer(undefined, harnessDir, createMapFixture().handle);
  browser = await launchBrowser();
}, BUILD_BUDGET_MS);

afterAll(() => closeHarness({ browser, server, harnessDir }));

const TRANSPARENT_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
const json = (body: unknown): RouteHandler => (route) =>
  route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify(body) });

const now = Math.floor(Date.now() / 1000);
const MANIFEST = {
  host: "https://tilecache.rainviewer.com",
  generated: now,
  radar: { past: [0, 1, 2, 3].map((i) => ({ time: now - (3 - i) * 600, path: `/v2/radar/${now - (3 - i) * 600}` })) },
};
const RANKING = {
  "202607151200": {
    rainRank: [
      { province: "广东", city: "阳江", value: "62.4" },
      { province: "广西", city: "北海", value: "35.0" },
      { province: "海南", city: "海口", value: "12.5" },
      { province: "福建", city: "厦门", value: "1.0" },
    ],
  },
};

const routes: Record<string, RouteHandler> = {
  "https://api.rainviewer.com": json(MANIFEST),
  "https://api.wolfx.jp": (route) =>
    new URL(route.request().url()).pathname === "/weather_rank.json" ? json(RANKING)(route) : route.abort("blockedbyclient"),
  "https://tilecache.rainviewer.com": (route) =>
    route.fulfill({ status: 200, contentType: "image/png", headers: { "access-control-allow-origin": "*" }, body: TRANSPARENT_PNG }),
};

type Harness = { __ocean: { mountHazards(settings: unknown): void; mountDisasterSettings(): void } };

describe("the weather hazards page", () => {
  for (const size of [
    { width: 960, height: 600 },
    { width: 1440, height: 960 },
  ]) {
    it(
      `shows the radar frames and the ranking at ${size.width}×${size.height}`,
      async () => {
        const watch = await openPage(browser, server.origin, routes);
        const { page } = watch;
        await page.setViewportSize(size);
        await page.goto(`${server.origin}/index.html`);
        await page.waitForSelector("body[data-ready=true]", { state: "attached" });
        await page.evaluate(
          (settings) => (globalThis as unknown as Harness).__ocean.mountHazards(settings),
          { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` },
        );
        await page.waitForSelector(".hazards-list li", { timeout: EVENT_BUDGET_MS });
        expect(await page.locator(".hazards-summary h1").textContent()).toBe("局地降水极强");
        expect(await page.locator(".hazards-top").textContent()).toBe("62.4 mm");
        expect(await page.locator(".hazards-list li").count()).toBe(4);
        const widths = await page.locator(".hazards-bar i").evaluateAll((bars) => bars.map((bar) => (bar as HTMLElement).style.width));
        expect(widths[0]).toBe("100%");
        expect(widths[3]).toBe("4%");
        await expect.poll(() => page.locator(".hazards-status strong").textContent(), { timeout: EVENT_BUDGET_MS }).toBe("实时更新");
        // An older frame is kept as the user's choice.
        await page.click('[aria-label="上一帧"]');
        await expect.poll(() => page.locator(".hazards-status strong").textContent()).toBe("历史帧");
        expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
        expect(watch.pageErrors).toEqual([]);
        await saveScreenshot(page, `weather-hazards-${size.width}x${size.height}`);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }

  it(
    "says which of its two sources could not be reached, in its own words",
    async () => {
      // Every outside host refuses: the browser's own text never reaches the page.
      const watch = await openPage(browser, server.origin);
      const { page } = watch;
      await page.setViewportSize({ width: 960, height: 600 });
      await page.goto(`${server.origin}/index.html`);
      await page.waitForSelector("body[data-ready=true]", { state: "attached" });
      await page.evaluate(
        (settings) => (globalThis as unknown as Harness).__ocean.mountHazards(settings),
        { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` },
      );
      await expect
        .poll(() => page.locator(".hazards-warning").allTextContents(), { timeout: EVENT_BUDGET_MS })
        .toEqual(expect.arrayContaining(["组合反射率数据加载失败。", "Wolfx 降水排行加载失败。"]));
      expect(await page.textContent("body")).not.toMatch(/Failed to fetch|Load failed|Network request failed/);
      await saveScreenshot(page, "weather-hazards-unreachable-960x600");
      await page.close();
    },
    TEST_BUDGET_MS,
  );
});

describe("the disaster settings section", () => {
  for (const size of [
    { width: 780, height: 500 },
    { width: 1180, height: 820 },
  ]) {
    it(
      `shows its scope switch and domain panels at ${size.width}×${size.height}`,
      async () => {
        const watch = await openPage(browser, server.origin);
        const { page } = watch;
        await page.setViewportSize(size);
        await page.goto(`${server.origin}/index.html`);
        await page.waitForSelector("body[data-ready=true]", { state: "attached" });
        await page.evaluate(() => (globalThis as unknown as Harness).__ocean.mountDisasterSettings());
        await page.waitForSelector('[data-panel="ocean"]', { timeout: EVENT_BUDGET_MS });
        expect(await page.locator(".domain-contents button").allTextContents()).toEqual(["气象灾害", "地质灾害", "海洋灾害"]);
        // The ocean switch writes the preference record whole (the browser context keeps storage between tests).
        const shown = () => page.evaluate(() => JSON.parse(localStorage.getItem("quorvel.ocean-hazard-preferences.v1") ?? "{}").showTsunami ?? true);
        const before = await shown();
        await page.locator('[data-panel="ocean"] [aria-label="显示海啸预警"]').click();
        await expect.poll(shown).toBe(!before);
        expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
        await saveScreenshot(page, `disaster-settings-${size.width}x${size.height}`);
        await page.locator('.scope-option[role="radio"]').nth(1).click();
        await page.waitForSelector('[data-card="observation-map"]');
        expect(await page.locator('[data-card="observation-map"] button').textContent()).toContain("同步单独领域板块设置");
        expect(watch.pageErrors).toEqual([]);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }
});
