// The developer window in Chromium beside the main page (Web Preview, two
// pages of one origin): the notice while no main page answers, the previews
// acting on the main page, the detailed log switch, screenshot mode and the
// sidebar indicator preview; screenshots at the window's sizes and of the
// home previews.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { startPageServer, type PageServer } from "./page-server";

const POLL = { timeout: EVENT_BUDGET_MS };
const CHANNEL = "quorvel.developer-window.v1";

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

// Records every message of the developer relay channel that this page hears.
async function listenToRelay(page: Page): Promise<void> {
  await page.evaluate((name) => {
    const heard: unknown[] = [];
    Object.defineProperty(window, "__relayHeard", { value: heard });
    new BroadcastChannel(name).onmessage = (event: MessageEvent) => heard.push(event.data);
  }, CHANNEL);
}

const heard = (page: Page) => page.evaluate(() => (window as unknown as { __relayHeard: Array<{ type: string; value?: Record<string, unknown> }> }).__relayHeard);
const readyCount = async (page: Page) => (await heard(page)).filter((message) => message.type === "ready").length;

async function openDeveloper(size: [number, number]): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await watch.page.goto(`${server.origin}/developer-settings.html`);
  return watch;
}

async function openMain(size: [number, number]): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await watch.page.goto(`${server.origin}/index.html#/`);
  await watch.page.waitForSelector(".app-shell-frame");
  await watch.page.waitForSelector(".history-card");
  return watch;
}

async function choose(page: Page, select: string, option: string): Promise<void> {
  await page.locator(`[data-select="${select}"] [role="combobox"]`).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

describe("the developer window", () => {
  it("without a main page shows the notice and keeps asking every second", async () => {
    for (const size of [
      [680, 500],
      [1000, 820],
    ] as Array<[number, number]>) {
      const developer = await openDeveloper(size);
      await developer.page.waitForSelector("[data-developer-unavailable]");
      expect(await developer.page.textContent("[data-developer-unavailable]")).toContain("请保持雀维天气主窗口打开");
      await listenToRelay(developer.page);
      // Each "ready" is heard as it is posted: three more come in three seconds' turns of the page's timer.
      await expect.poll(() => readyCount(developer.page), POLL).toBeGreaterThanOrEqual(3);
      await checkNothingCutOff(developer.page, `developer-unavailable-${size[0]}x${size[1]}`);
      expect(developer.pageErrors).toEqual([]);
      await developer.page.close();
    }
  });

  it("acts on the main page: overview preview, log switch, screenshot mode and indicators", async () => {
    const main = await openMain([960, 600]);
    const developer = await openDeveloper([1000, 820]);
    const page = developer.page;
    await page.waitForSelector("[data-developer-section]");
    await listenToRelay(page);

    // The overview preview "empty" changes the main page at once and comes back in the next snapshot.
    await choose(page, "overview", "无数据");
    await main.page.waitForSelector(".preview-banner");
    await expect.poll(() => main.page.locator(".history-card .row").count(), POLL).toBe(0);
    await expect
      .poll(async () => (await heard(page)).filter((message) => message.type === "snapshot").map((message) => (message.value?.preview as { overview?: string })?.overview).at(-1), POLL)
      .toBe("empty");
    await checkNothingCutOff(main.page, "home-preview-empty-960x600");

    // Web Preview: the detailed log switches on with no log file and nothing to record.
    const debugSwitch = page.locator('[name="debug-mode"] input');
    await page.locator('[name="debug-mode"]').click();
    await expect.poll(() => debugSwitch.isChecked(), POLL).toBe(true);
    expect(await page.locator("[data-log-path]").count()).toBe(0);
    expect(await page.locator('[data-error="debug-mode"]').count()).toBe(0);

    // Screenshot mode over the populated sample: the station follows the sample EEW.
    await choose(page, "overview", "关闭");
    await expect.poll(() => main.page.locator(".preview-banner").count(), POLL).toBe(0);
    await page.locator('[data-action="screenshot-mode"]').click();
    await expect.poll(() => main.page.textContent('[data-testid="station-name"]'), POLL).toBe("AnyShake Explorer");
    // A screenshot shows no preview banner.
    expect(await main.page.locator(".preview-banner").count()).toBe(0);
    await expect.poll(() => main.page.textContent('[data-testid="station-pga"]'), POLL).toBe("3.2");
    // Intensity 2.2 shows as its JMA class, on a station marked online and
    // read as linked, though Web Preview has no station monitor of its own.
    expect(
      await main.page.evaluate(() => [
        document.querySelector(".sensor-card")?.getAttribute("data-state"),
        document.querySelector('[data-testid="station-shindo"]')?.textContent?.trim(),
        document.querySelector('[data-testid="station-status"]')?.textContent?.trim(),
      ]),
    ).toEqual(["online", "2", "已链接"]);
    await expect.poll(() => main.page.locator(".history-card").textContent(), POLL).toContain("岩手県沖");
    expect(await main.page.locator(".home").textContent()).not.toContain("（测试）");
    await checkNothingCutOff(main.page, "home-screenshot-mode-960x600");
    await page.locator('[data-action="screenshot-mode"]').click();
    await expect.poll(() => main.page.locator(".history-card .row").count(), POLL).toBe(0);

    // The orange weather indicator shows in the main page's sidebar.
    await page.locator('[data-indicator="weather-warning"]').click();
    await expect.poll(() => main.page.locator('[title="有新的重要气象预警"]').count(), POLL).toBe(1);
    await page.locator('[data-action="clear-indicators"]').click();
    await expect.poll(() => main.page.locator('[title="有新的重要气象预警"]').count(), POLL).toBe(0);

    // The China station card: the switch reaches the main page's preferences
    // and comes back; the mode select opens with it; this build has no files.
    const chinaMode = page.locator('[data-select="china-mode"] [role="combobox"]');
    expect(await chinaMode.isDisabled()).toBe(true);
    await page.locator('[data-control="china-show"]').click();
    await expect.poll(() => page.locator('[data-control="china-show"]').isChecked(), POLL).toBe(true);
    await expect.poll(() => chinaMode.isDisabled(), POLL).toBe(false);
    await choose(page, "china-mode", "历史最大 PGA");
    await expect.poll(() => page.locator('[data-testid="china-mode-hint"]').innerText(), POLL).toBe("按台站文件内记录的最大 PGA 着色，并非历年最大值。");
    await page.locator(".china-station-facts summary").click();
    await expect.poll(() => page.locator('[data-testid="china-facts-missing"]').isVisible(), POLL).toBe(true);
    expect(await page.locator('label:has([data-control="china-show"]) .card-hint').innerText()).toBe("— 个点位");

    for (const size of [
      [680, 500],
      [1000, 820],
    ] as const) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await page.locator('[data-card="china-station"]').scrollIntoViewIfNeeded();
      await saveScreenshot(page, `developer-china-stations-${size[0]}x${size[1]}`);
      await checkNothingCutOff(page, `developer-window-${size[0]}x${size[1]}`);
    }
    await page.locator('[name="debug-mode"]').click();
    await expect.poll(() => debugSwitch.isChecked(), POLL).toBe(false);
    expect([developer.pageErrors, main.pageErrors]).toEqual([[], []]);
    await page.close();
    await main.page.close();
  });
});
