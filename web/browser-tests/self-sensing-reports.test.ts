// The self-sensing reports' cards and arrival countdown in Chromium under the
// production policy: two automatic estimates published as first reports, the
// card stack with the estimated epicentre and the countdown to the user's
// place from the engine's travel-time polynomial. The cards run on
// Playwright's clock.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, openPage, saveScreenshot, type Browser } from "./browser";
import { BUILD_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";

type WithSelfSensing = typeof globalThis & { __selfSensing: { run(origin: number): string[] } };

const ORIGIN = Date.parse("2026-12-15T03:00:00Z");
const POLL = { timeout: 10_000, interval: 50 };
const SIZES = [
  { width: 960, height: 600 },
  { width: 1440, height: 960 },
];

let harness: MapHarness | undefined;
let server: PageServer;
let browser: Browser;

// The map harness server serves the page (its fixture map stays unused here).
beforeAll(async () => {
  harness = await startMapHarness("self-sensing-harness");
  ({ server, browser } = harness);
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

describe("self-sensing report cards", () => {
  for (const size of SIZES) {
    it(`shows the first reports' cards and the arrival countdown (${size.width}×${size.height})`, async () => {
      const watch = await openPage(browser, server.origin);
      // The page loads on a running clock, then stops at the reports' time.
      await watch.page.clock.install({ time: ORIGIN - 60_000 });
      await watch.page.setViewportSize(size);
      await watch.page.goto(`${server.origin}/index.html`);
      await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
      await watch.page.clock.pauseAt(ORIGIN + 12_000);
      const log = await watch.page.evaluate((origin) => (globalThis as WithSelfSensing).__selfSensing.run(origin), ORIGIN);
      expect(log).toEqual([
        "attention 有新的雀维自感测",
        "cue hyp-new",
        "notify 【雀维自感测】 · 第 1 报\n宫城县近海 · 震级6.0",
        "notify 【雀维自感测】 · 第 1 报\n震源区域 · 震级5.2",
        "reveal",
      ]);
      const epicentres = async () => (await watch.page.locator(".eew-status-card__epicenter-text").allTextContents()).sort();
      await expect.poll(epicentres, POLL).toEqual(["宫城县近海", "震源区域"]);
      await expect.poll(() => watch.page.locator(".eew-arrival-card__countdown").count(), POLL).toBe(2);
      await saveScreenshot(watch.page, `self-sensing-cards-${size.width}x${size.height}`);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await watch.page.close();
    }, TEST_BUDGET_MS);
  }
});
