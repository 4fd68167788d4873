// Running the quick start again from the settings window: the request travels
// to the main window, which shows a fresh quick start over its shell.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, settingsScript } from "./settings-fixtures";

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

describe("the quick start again", () => {
  it("opens in the main window when the settings ask for it", async () => {
    const mainWatch = await openPage(browser, server.origin);
    const main = mainWatch.page;
    await main.setViewportSize({ width: 960, height: 600 });
    await installFakeBackend(main, mainScript({}, { discover_stations: { value: [] }, play_app_audio: { value: null } }));
    await main.goto(`${server.origin}/index.html`);
    await main.waitForSelector(".app-shell-frame");
    expect(await main.locator(".quick-start").count()).toBe(0);

    const settings = (await openPage(browser, server.origin)).page;
    await installFakeBackend(settings, settingsScript());
    await settings.goto(`${server.origin}/settings.html#/settings?section=about`);
    try {
      await settings.click("[data-action=quick-start]");
      await expect.poll(() => main.locator(".quick-start").count()).toBe(1);
      // A fresh run: it starts again at the first step.
      await expect.poll(() => main.locator(".quick-start").getAttribute("data-step")).toBe("1");
      await expect.poll(() => settings.locator("[data-action=quick-start]").isDisabled()).toBe(false);
      expect(await settings.locator(".message.error").count()).toBe(0);
      await saveScreenshot(main, "quick-start-again-960x600");
    } finally {
      await settings.close();
      await main.close();
    }
  });
});
