// The earthquake replay bar on the real-time earthquake page (local fixture
// map, Chromium): an EEW history replay handed over as the archive's
// "回放报文" hands it plays with "已记录 EEW"; the speed menu offers 0.5× … 8×;
// the bar stays while a pointer is held on it and tucks itself away after
// 5 s idle; "恢复实时" ends the replay; a replay without any history says so.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkNothingCutOff, openPage, type Browser, type PageWatch } from "./browser";
import { FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

const POLL = { timeout: EVENT_BUDGET_MS };
const SIZES = [
  { width: 960, height: 600 },
  { width: 1440, height: 960 },
];

interface QuakeHarness {
  mount(mapSettings: Record<string, unknown>, projection: "globe" | "flat"): Promise<void>;
  mapReady(): boolean;
  requestHistoryReplay(replay: unknown): boolean;
}
type WithQuake = typeof globalThis & { __quake: QuakeHarness };

let harness: MapHarness | undefined;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harness = await startMapHarness("quake-harness");
  ({ server, browser } = harness);
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

async function openQuakePage(size: { width: number; height: number }): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize(size);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  const mapSettings = { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` };
  await watch.page.evaluate((given) => (globalThis as WithQuake).__quake.mount(given, "globe"), mapSettings);
  await watch.page.waitForSelector(".quake-page");
  await expect.poll(() => watch.page.evaluate(() => (globalThis as WithQuake).__quake.mapReady()), POLL).toBe(true);
  return watch;
}

// A Sichuan earthquake ten minutes ago with three EEW reports (the second an
// alert), as the history archive converts them; `reports` 0 gives none.
function requestReplay(page: Page, place: { latitude: number; longitude: number; name: string }, reports: number): Promise<boolean> {
  return page.evaluate(
    ({ place, reports }) => {
      const origin = Date.now() - 600_000;
      const iso = (ms: number) => new Date(ms).toISOString();
      const warning = (revision: number) => ({
        source: { id: "history-sc", name: "四川地震局", kind: "official", homepageUrl: null, attributionRequired: true },
        rawSourceLabel: "四川地震局",
        sourceEventId: "sc-2026-0412",
        revision,
        messageType: revision === 1 ? "new" : "update",
        isFinal: revision === 3,
        isTest: false,
        issuedAt: iso(origin + revision * 6_000),
        receivedAt: iso(origin + revision * 6_000),
        processedAt: iso(origin + revision * 6_000),
        originAt: iso(origin),
        severity: revision >= 2 ? "severe" : "moderate",
        epicenter: place.name,
        latitude: place.latitude,
        longitude: place.longitude,
        depthKm: 12,
        magnitude: 5 + revision / 10,
        maximumIntensity: 6,
        intensityScale: "china",
        calculationMethod: "normal",
      });
      const frames = Array.from({ length: reports }, (_, index) => ({ kind: "warning", at: origin + (index + 1) * 6_000, warning: warning(index + 1) }));
      const report = {
        id: "history-sc-1",
        sourceEventId: "sc-2026-0412",
        source: "cenc",
        sourceLabel: "四川地震局",
        provider: "四川地震局",
        occurredAt: iso(origin),
        latitude: place.latitude,
        longitude: place.longitude,
        place: place.name,
        magnitude: 5.3,
        magnitudeType: null,
        depthKm: 12,
        intensity: 6,
        intensityScale: "china",
        status: "reviewed",
      };
      return (globalThis as WithQuake).__quake.requestHistoryReplay({ event: { ...report, reports: [report] }, frames });
    },
    { place, reports },
  );
}

const text = (page: Page, test: string) => page.locator(`[data-test="${test}"]`).allInnerTexts();

// The bar tucks itself away after 5 s idle, which a loaded machine can spend
// between two steps: its handle brings it back before the bar is read.
const reveal = (page: Page) =>
  page.evaluate(async () => {
    const handle = document.querySelector<HTMLElement>('[data-test="replay-bar-handle"]');
    if (!handle) return;
    handle.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
// Brings the bar back and holds a pointer on it, in one turn of the page.
const hold = (page: Page) =>
  page.evaluate(async () => {
    const handle = document.querySelector<HTMLElement>('[data-test="replay-bar-handle"]');
    if (handle) {
      handle.click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    document.querySelector('[data-test="replay-bar"]')!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  });
const shownText = async (page: Page, test: string) => {
  await reveal(page);
  return text(page, test);
};

describe("the earthquake replay bar", () => {
  for (const size of SIZES) {
    const name = `${size.width}x${size.height}`;

    it(
      `plays a handed-over EEW history replay, offers the speeds, stays while held, hides when idle and restores live (${name})`,
      async () => {
        const { page, pageErrors } = await openQuakePage(size);
        expect(await requestReplay(page, { latitude: 29.59, longitude: 102.08, name: "四川甘孜州泸定县" }, 3)).toBe(true);
        await expect.poll(() => shownText(page, "replay-warnings"), POLL).toEqual(["已记录 EEW"]);
        // Held from here on (a loaded machine spends seconds between steps).
        await hold(page);
        expect(
          await page.evaluate(() => ({
            mode: document.querySelector(".quake-page")?.getAttribute("data-mode"),
            title: document.querySelector('[data-test="replay-title"]')?.textContent,
            stations: document.querySelector('[data-test="replay-stations"]')?.textContent?.trim(),
            play: document.querySelector('[data-test="replay-play"]')?.textContent?.trim(),
          })),
        ).toEqual({ mode: "replay", title: "四川甘孜州泸定县", stations: "无台站记录", play: "暂停" });
        await checkNothingCutOff(page, `replay-bar-data-${name}`);

        // An open menu keeps the bar too.
        await page.evaluate(() => document.querySelector<HTMLElement>('[data-test="replay-speed"]')!.click());
        await expect.poll(() => page.locator('[data-test="replay-speed-menu"] [role=menuitemradio]').allInnerTexts(), POLL).toEqual(["0.5×", "1×", "2×", "4×", "8×"]);
        await checkNothingCutOff(page, `replay-bar-speed-menu-${name}`);
        await page.locator('[data-test="replay-speed-menu"] [role=menuitemradio]', { hasText: "2×" }).click();
        await hold(page);
        expect(await text(page, "replay-speed")).toEqual(["2×"]);

        // Held: twelve replay seconds at 2× are six on the page's clock, past the 5 s idle time.
        const position = () => page.locator('[data-test="replay-position"]').evaluate((input) => Number((input as HTMLInputElement).value));
        const heldAt = await position();
        await expect.poll(position, POLL).toBeGreaterThanOrEqual(heldAt + 12_000);
        expect(await page.locator('[data-test="replay-bar"]').count()).toBe(1);
        await page.evaluate(() => window.dispatchEvent(new PointerEvent("pointerup")));
        await expect.poll(() => page.locator('[data-test="replay-bar-handle"]').count(), POLL).toBe(1);
        expect(await text(page, "replay-bar-handle")).toEqual(["展开回放面板"]);
        await checkNothingCutOff(page, `replay-bar-hidden-${name}`);
        await page.evaluate(async () => {
          document.querySelector<HTMLElement>('[data-test="replay-bar-handle"]')!.click();
          await new Promise((resolve) => setTimeout(resolve, 0));
          document.querySelector<HTMLElement>('[data-test="replay-restore"]')!.click();
        });
        await expect.poll(() => page.locator(".quake-page").getAttribute("data-mode"), POLL).toBe("live");
        expect(await page.locator('[data-test="replay-bar"]').count()).toBe(0);
        expect(pageErrors).toEqual([]);
        await page.close();
      },
      TEST_BUDGET_MS,
    );

    it(`says when a period has no history, without making any up (${name})`, async () => {
      const { page, pageErrors } = await openQuakePage(size);
      // Off northern Chile: no EEW history source and no remote archive covers it.
      expect(await requestReplay(page, { latitude: -20.5, longitude: -70.6, name: "智利北部沿岸近海" }, 0)).toBe(true);
      await expect.poll(() => shownText(page, "replay-empty"), POLL).toEqual(["这一时段没有可用的 EEW 或台站历史。历史档案缺失时，不根据地震目录补造数据。"]);
      // Brought back and read in one turn of the page, retried until the
      // bar's notes have settled: on a loaded machine the bar's idle time can
      // run out between two calls from here, and the archive note follows the
      // empty note.
      await expect
        .poll(
          () =>
            page.evaluate(async () => {
              document.querySelector<HTMLElement>('[data-test="replay-bar-handle"]')?.click();
              await new Promise((resolve) => setTimeout(resolve, 0));
              return {
                issue: document.querySelector('[data-test="replay-issue"]')?.textContent,
                disabled: [...document.querySelectorAll(".replay-bar__controls button, .replay-bar__controls input")].map((element) => (element as HTMLButtonElement).disabled),
                play: document.querySelector('[data-test="replay-play"]')?.textContent?.trim(),
              };
            }),
          POLL,
        )
        .toEqual({ issue: "这一区域尚无已接入的远程 EEW / 台站档案，当前使用本机记录。", disabled: [true, true, true, true], play: "播放" });
      await checkNothingCutOff(page, `replay-bar-empty-${name}`);
      expect(pageErrors).toEqual([]);
      await page.close();
    });
  }
});
