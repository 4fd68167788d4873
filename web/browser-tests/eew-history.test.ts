// The EEW history archive on the earthquake route, in Chromium with the fake
// back end answering the history command: the list, an event with a missing
// issue and a raw text, an empty search and a failed one with "重试", at the
// main window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { installFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };
const HEX = "0123456789abcdef0123456789abcdef";

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser([], { timezoneId: "Asia/Shanghai" });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const issue = (revision: number, overrides: Record<string, unknown> = {}) => ({
  id: `r${revision}`,
  revision,
  issuedAt: `2026-12-14T07:40:${String(15 + revision * 6).padStart(2, "0")}Z`,
  originAt: "2026-12-14T07:40:12Z",
  epicenter: "四川甘孜州泸定县",
  latitude: 29.59,
  longitude: 102.08,
  depthKm: 12,
  magnitude: 4.6 + revision / 10,
  maxIntensity: "6",
  isCancelled: false,
  isFinal: false,
  isTest: false,
  rawUrl: `/api/v1/deliveries/${900 + revision}/raw`,
  ...overrides,
});

const items = [
  { id: HEX, source: "sc", sourceEventId: "sc-2026-0412", reportCount: 4, originAt: "2026-12-14T07:40:12Z", missingRevisions: [2], latest: issue(4, { isFinal: true }) },
  { id: "f".repeat(32), source: "cea", sourceEventId: "cea-2026-1198", reportCount: 2, originAt: "2026-12-13T21:05:44Z", missingRevisions: [], latest: issue(2, { epicenter: "新疆喀什地区伽师县", magnitude: null, isCancelled: true }) },
  { id: "e".repeat(32), source: "fj", sourceEventId: "fj-2026-0077", reportCount: 1, originAt: "2026-12-12T03:15:00Z", missingRevisions: [], latest: issue(1, { epicenter: "台湾花莲县海域", magnitude: 5.8, isTest: true }) },
];

const RAW = ["EEW-CN 2026-12-14 15:40:45", "编号 sc-2026-0412 第 4 报（最终）", "震中 四川甘孜州泸定县 北纬 29.59 东经 102.08", "震级 5.0 深度 12 km 预估最大烈度 6"].join("\n");

const historyAnswers = [
  { value: JSON.stringify({ items, total: 45 }) },
  { value: JSON.stringify({ ...items[0], reports: [issue(1), issue(3), issue(4, { isFinal: true })] }) },
  { value: RAW },
  { value: JSON.stringify({ items: [], total: 0 }) },
  { error: "历史 EEW 查询失败（503 Service Unavailable）" },
  { value: JSON.stringify({ items: items.slice(0, 1), total: 1 }) },
];

async function openArchive(size: readonly [number, number]) {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  const base = mainScript({});
  const shell = await installFakeBackend(watch.page, {
    commands: {
      ...base.commands,
      subscribe_map_feeds: { value: [] as never },
      renew_map_feed_subscription: { value: true },
      acknowledge_map_feed: { value: null },
      unsubscribe_map_feeds: { value: null },
      get_eew_history: historyAnswers,
    },
  });
  await watch.page.goto(`${server.origin}/index.html#/disasters/earthquake?view=information&category=eew`);
  await watch.page.waitForSelector(".eew-history", POLL);
  return { ...watch, shell };
}

// Text cut off at every scroll position of the box the archive scrolls in
// (its own, or the page's around it).
async function checkArchiveNotCut(page: Page, name: string): Promise<void> {
  await saveScreenshot(page, name);
  await page.locator(".eew-history").evaluate((element) => {
    document.querySelector("[data-test-scroller]")?.removeAttribute("data-test-scroller");
    let scroller: Element = document.scrollingElement ?? document.documentElement;
    for (let at: Element | null = element; at; at = at.parentElement) {
      const overflow = getComputedStyle(at).overflowY;
      if ((overflow === "auto" || overflow === "scroll") && at.scrollHeight > at.clientHeight) {
        scroller = at;
        break;
      }
    }
    scroller.setAttribute("data-test-scroller", "");
  });
  const archive = page.locator("[data-test-scroller]");
  const steps = await archive.evaluate((element) =>
    element.scrollHeight <= element.clientHeight ? 1 : Math.ceil(element.scrollHeight / Math.max(1, element.clientHeight - 40)),
  );
  let stillCut: string[] | null = null;
  for (let step = 0; step < steps; step += 1) {
    await archive.evaluate((element, at) => (element.scrollTop = at * (element.clientHeight - 40)), step);
    const problems = await findCutOffText(page, true);
    stillCut = stillCut === null ? problems : stillCut.filter((problem) => problems.includes(problem));
  }
  if (steps > 1) await saveScreenshot(page, `${name}-end`);
  await archive.evaluate((element) => (element.scrollTop = 0));
  expect(stillCut, name).toEqual([]);
}

const texts = (page: Page, selector: string) => page.locator(selector).allInnerTexts();

describe("the EEW history archive", () => {
  for (const size of [[960, 600], [1440, 960]] as const) {
    it(
      `lists, opens an event with its raw text, and shows empty and failed searches at ${size.join("×")}`,
      async () => {
        const { page, shell, pageErrors } = await openArchive(size);
        await expect.poll(() => texts(page, ".eew-history__row-place"), POLL).toEqual(["四川甘孜州泸定县", "新疆喀什地区伽师县", "台湾花莲县海域"]);
        expect(await texts(page, ".eew-history__row-word")).toEqual(["最终报", "取消", "测试"]);
        expect(await texts(page, ".eew-history__row-magnitude")).toEqual(["M5.0", "M---", "M5.8"]);
        expect(await texts(page, ".eew-history__row-time")).toEqual(["2026/12/14 15:40:12", "2026/12/14 05:05:44", "2026/12/12 11:15:00"]);
        expect(await texts(page, ".eew-history__page")).toEqual(["1 / 2"]);
        await checkArchiveNotCut(page, `eew-history-list-${size.join("x")}`);

        await page.locator(".eew-history__row").first().click();
        await expect.poll(() => page.locator(".eew-history__issue").count(), POLL).toBe(3);
        expect(await texts(page, ".eew-history__missing")).toEqual(["缺少第 2 报"]);
        expect(await texts(page, ".eew-history__issue-word")).toEqual(["第 1 报", "第 3 报", "最终报"]);
        await page.locator(".eew-history__raw-button").last().click();
        await expect.poll(() => texts(page, ".eew-history__raw pre"), POLL).toEqual([RAW]);
        // The issue table is never squeezed into a scroller of its own height.
        expect(await page.locator(".eew-history__table-wrap").evaluate((element) => element.scrollHeight - element.clientHeight)).toBeLessThanOrEqual(1);
        await checkArchiveNotCut(page, `eew-history-event-${size.join("x")}`);

        await page.locator(".eew-history__back").click();
        await page.locator(".eew-history__query").fill("不存在的震中");
        await page.locator(".eew-history__submit").click();
        await expect.poll(() => texts(page, ".eew-history__empty"), POLL).toEqual(["没有符合条件的历史 EEW，可调整来源、月份或关键词。"]);
        await checkArchiveNotCut(page, `eew-history-empty-${size.join("x")}`);

        await page.locator(".eew-history__submit").click();
        await expect.poll(() => texts(page, ".eew-history__error span"), POLL).toEqual(["历史 EEW 查询失败（503 Service Unavailable）"]);
        await checkArchiveNotCut(page, `eew-history-failed-${size.join("x")}`);
        await page.locator(".eew-history__retry").click();
        await expect.poll(() => texts(page, ".eew-history__row-place"), POLL).toEqual(["四川甘孜州泸定县"]);

        const asked = (await shell.calls()).filter((call) => call.name === "get_eew_history").map((call) => call.args);
        expect(asked).toEqual([
          { provider: "china", path: "events", query: "page=1&limit=30" },
          { provider: "china", path: `events/${HEX}`, query: "" },
          { provider: "china", path: "deliveries/904/raw", query: "" },
          { provider: "china", path: "events", query: "page=1&limit=30&q=%E4%B8%8D%E5%AD%98%E5%9C%A8%E7%9A%84%E9%9C%87%E4%B8%AD" },
          { provider: "china", path: "events", query: "page=1&limit=30&q=%E4%B8%8D%E5%AD%98%E5%9C%A8%E7%9A%84%E9%9C%87%E4%B8%AD" },
          { provider: "china", path: "events", query: "page=1&limit=30&q=%E4%B8%8D%E5%AD%98%E5%9C%A8%E7%9A%84%E9%9C%87%E4%B8%AD" },
        ]);
        expect(pageErrors).toEqual([]);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }
});
