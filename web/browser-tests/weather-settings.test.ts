// The weather section of the settings window beside the main window: the
// provider card in Web Preview and on the desktop, the select control's list
// and saved cities, at the settings window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";

const POLL = { timeout: 15_000 };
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

const runtime = { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" };
const status = {
  configurationSupported: true,
  configured: false,
  hasKeyPair: false,
  providerId: "open-meteo" as const,
  publicKey: null,
  apiHostLabel: null,
  projectIdLabel: null,
  credentialIdLabel: null,
  message: null,
};

function city(id: string, name: string, order: number, isDefault: boolean) {
  return {
    location: { id, name, admin1: name, countryCode: "CN", latitude: 31.23, longitude: 121.47, timezone: "Asia/Shanghai" },
    label: null,
    isDefault,
    sortOrder: order,
  };
}

const weather = {
  schemaVersion: "1.3.0",
  savedLocations: [city("geo:116.41,39.9", "北京市", 0, true), city("geo:121.47,31.23", "上海市", 1, false)],
  lastUsedLocationId: "geo:116.41,39.9",
  temperatureUnit: "celsius",
  windSpeedUnit: "kilometres-per-hour",
  pressureUnit: "hectopascal",
  hourlyForecastHours: 24,
  // Not one of the offered intervals: the select shows it as text.
  refreshIntervalMinutes: 20,
  refreshOnResume: true,
  reduceRefreshOnMeteredConnection: true,
  weatherEffectsEnabled: true,
};

const mainScript: FakeBackendScript = {
  commands: {
    get_runtime_info: { value: runtime },
    load_app_preferences: { value: { schemaVersion: 3, weather, weatherLocationChosen: true, ui: { locale: "zh-CN" } } as never },
    save_app_preferences: { value: null },
    set_native_locale: { value: null },
    weather_setup_request: { value: status },
    native_weather_request: { value: { status: 503, contentType: "text/plain", body: "" } },
    cancel_local_request: { value: null },
  },
};

const settingsScript: FakeBackendScript = {
  commands: { get_runtime_info: { value: runtime }, set_native_locale: { value: null } },
};

async function openPair(desktop: boolean, size: [number, number]): Promise<{ main: Page; settings: Page; errors: string[] }> {
  const mainWatch = await openPage(browser, server.origin);
  if (desktop) await installFakeBackend(mainWatch.page, mainScript);
  await mainWatch.page.goto(`${server.origin}/index.html`);
  await mainWatch.page.waitForSelector(".app-shell-frame");
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  if (desktop) await installFakeBackend(watch.page, settingsScript);
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=weather`);
  await watch.page.waitForSelector('[data-panel="weather"]', POLL);
  return { main: mainWatch.page, settings: watch.page, errors: watch.pageErrors };
}

describe("the weather settings", () => {
  for (const size of [
    [780, 500],
    [1180, 820],
  ] as Array<[number, number]>) {
    it(`Web Preview shows the demo text with the provider select disabled at ${size[0]}×${size[1]}`, async () => {
      const { main, settings, errors } = await openPair(false, size);
      await settings.waitForSelector('[data-state="mock"]', POLL);
      expect(await settings.textContent('[data-state="mock"]')).toBe("网页演示不连接真实天气服务。安装桌面版后，可在这里完成本机配置。");
      expect(await settings.isDisabled('[data-control="provider"] .app-select-trigger')).toBe(true);
      const clipped = (await findCutOffText(settings)).filter((problem) => problem.startsWith("clipped"));
      expect(clipped).toEqual([]);
      await saveScreenshot(settings, `weather-settings-preview-${size[0]}x${size[1]}`);
      expect(errors).toEqual([]);
      await settings.close();
      await main.close();
    });
  }

  it.each([
    [780, 500],
    [1180, 820],
  ])("on the desktop lists the saved cities and opens a select's list at %d×%d", async (width, height) => {
    const { main, settings } = await openPair(true, [width, height]);
    await settings.waitForSelector('[data-card="cities"] li:nth-child(2)', POLL);
    expect(await settings.textContent('[data-card="cities"] li:first-child .badge')).toBe("默认");
    await settings.waitForSelector('[data-control="provider"] .app-select-trigger:not([disabled])', POLL);
    const interval = settings.locator('[data-control="interval"] .app-select-trigger');
    expect(await interval.textContent()).toContain("20");
    await interval.scrollIntoViewIfNeeded();
    await interval.click();
    const list = settings.locator(".app-select-list");
    await list.waitFor();
    expect(await list.evaluate((element) => element.getBoundingClientRect().height)).toBe(4 * 38 + 12);
    // Unmatched: the first option is the active one.
    expect(await settings.evaluate(() => document.activeElement?.textContent?.trim())).toBe("10 分钟");
    expect((await findCutOffText(settings)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
    await saveScreenshot(settings, `weather-settings-desktop-${width}x${height}`);
    await settings.keyboard.press("Escape");
    await expect.poll(() => list.count()).toBe(0);
    await settings.close();
    await main.close();
  });
});
