// The self-sensing switch of the map settings beside the main window: off asks
// first (the warning dialog, cancel focused, Escape closes and gives the focus
// back), confirming saves true, on turns off at once without asking, and a
// failing save shows its error and puts the switch back.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";
import { mainScript, settingsScript, startProbePageServer } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };
const SWITCH = '[data-control="self-sensing"] [role="switch"]';
const DIALOG = '[data-testid="hyp-enable-dialog"]';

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

interface Window {
  page: Page;
  shell: PageFakeBackend;
  pageErrors: string[];
}

async function openMain(): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const shell = await installFakeBackend(watch.page, mainScript({}));
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

async function openSettings(): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 1180, height: 820 });
  const shell = await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=map`);
  await watch.page.waitForSelector(".settings-view");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

type Call = { name: string; args: Record<string, unknown> };
const savedValues = async (main: Window) =>
  ((await main.shell.calls()) as unknown as Call[])
    .filter((call) => call.name === "save_app_preferences")
    .map((call) => (call.args as { preferences: { ui: Record<string, unknown> } }).preferences.ui.srevHypEnabled ?? false);

const checked = (page: Page) => page.locator(SWITCH).first().isChecked();
const focused = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active) return null;
    return active.dataset.action ?? (active.closest('[data-control="self-sensing"]') ? "self-sensing" : null);
  });

// The first press from the keyboard (the focus must come back to the switch), later ones by pointer.
async function press(page: Page, by: "keyboard" | "pointer" = "pointer") {
  const control = page.locator(SWITCH).first();
  if (by === "pointer") {
    await control.click();
    return;
  }
  await control.focus();
  await page.keyboard.press("Space");
}

describe("self-sensing setting", () => {
  it("asks before turning on, saves through the main window and puts the switch back when the save fails", async () => {
    const main = await openMain();
    const settings = await openSettings();
    const page = settings.page;
    await page.waitForSelector(SWITCH);
    expect(await page.locator(SWITCH).first().getAttribute("aria-label")).toBe("雀维自感测");
    expect(await checked(page)).toBe(false);

    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await page.setViewportSize({ width, height });
      await page.locator('[data-testid="hyp-setting"]').first().scrollIntoViewIfNeeded();
      await checkNothingCutOff(page, `settings-self-sensing-${width}x${height}`);
    }

    // Off: the dialog, cancel focused first; Escape closes it and the focus goes back.
    const savesBefore = await savedValues(main);
    await press(page, "keyboard");
    await page.waitForSelector(DIALOG);
    expect(await page.locator('[role="dialog"]').getAttribute("aria-labelledby")).toBe("hyp-enable-title");
    expect(await page.locator("#hyp-enable-title").innerText()).toBe("开启雀维自感测？");
    expect(await page.locator("#hyp-enable-notice").innerText()).toBe(
      "雀维自感测由台站数据自动计算，可能出现误报、漏报或估算偏差，不能替代官方地震信息。请以官方发布为准，自行承担使用风险；雀维天气不负任何责任。",
    );
    await expect.poll(() => focused(page), POLL).toBe("hyp-cancel");
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await page.setViewportSize({ width, height });
      await saveScreenshot(page, `settings-self-sensing-dialog-${width}x${height}`);
      expect((await findCutOffText(page)).filter((problem) => problem.includes("hyp-enable")), `dialog ${width}x${height}`).toEqual([]);
    }
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(DIALOG).count(), POLL).toBe(0);
    await expect.poll(() => focused(page), POLL).toBe("self-sensing");
    expect(await savedValues(main)).toEqual(savesBefore);
    expect(await checked(page)).toBe(false);

    // Confirm saves true.
    await press(page);
    await page.waitForSelector(DIALOG);
    await page.click('[data-action="hyp-confirm"]');
    await expect.poll(async () => (await savedValues(main)).slice(savesBefore.length), POLL).toEqual([true]);
    await expect.poll(() => page.locator(DIALOG).count(), POLL).toBe(0);
    await expect.poll(() => checked(page), POLL).toBe(true);

    // The fake back end reads back what was stored.
    await main.shell.answer("load_app_preferences", { value: { schemaVersion: 3, ui: { locale: "zh-CN", srevHypEnabled: true } } });

    // On: off at once, no dialog.
    await press(page);
    await expect.poll(async () => (await savedValues(main)).slice(savesBefore.length), POLL).toEqual([true, false]);
    expect(await page.locator(DIALOG).count()).toBe(0);
    await expect.poll(() => checked(page), POLL).toBe(false);

    // A failing save: the error, and the switch back off.
    await main.shell.answer("load_app_preferences", { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } });
    await main.shell.answer("save_app_preferences", { error: "磁盘已满" });
    await press(page);
    await page.waitForSelector(DIALOG);
    await page.click('[data-action="hyp-confirm"]');
    await expect.poll(() => page.locator('[data-testid="hyp-enable-error"]').count(), POLL).toBe(1);
    expect(await page.locator('[data-testid="hyp-enable-error"]').innerText()).toBe("保存 HYP 设置失败");
    await expect.poll(() => checked(page), POLL).toBe(false);
    await page.setViewportSize({ width: 780, height: 500 });
    await saveScreenshot(page, "settings-self-sensing-error-780x500");
    await page.click('[data-action="hyp-cancel"]');
    await expect.poll(() => page.locator(DIALOG).count(), POLL).toBe(0);

    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});
