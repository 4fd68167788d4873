// The intelligence settings section in Chromium: the settings window reads
// and saves the chat-model endpoint through the main page (window relay) and
// the fake back end; screenshots at the settings window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, openMeteoStatus, settingsScript } from "./settings-fixtures";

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

const stored = { configured: true, tokenLabel: "sk-…9f2c", baseUrl: "https://api.deepseek.com", model: "deepseek-flash", configurationSupported: true };

async function openMain(commands: FakeAnswers): Promise<{ page: Page; shell: PageFakeBackend }> {
  const watch = await openPage(browser, server.origin);
  const base = mainScript({ stationAutoConnectEnabled: false });
  const shell = await installFakeBackend(watch.page, {
    commands: {
      ...base.commands,
      weather_setup_request: { value: openMeteoStatus },
      native_weather_request: { error: "weather not scripted" },
      cancel_local_request: { value: null },
      get_station_metadata: { value: null },
      ...commands,
    },
  });
  await watch.page.goto(`${server.origin}/index.html#/`);
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell };
}

async function openSettings(size: readonly [number, number]): Promise<{ page: Page; pageErrors: string[] }> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=intelligence`);
  await watch.page.waitForSelector('[data-panel="intelligence"]');
  return { page: watch.page, pageErrors: watch.pageErrors };
}

const setupCalls = async (shell: PageFakeBackend) =>
  (await shell.calls()).filter((call) => call.name === "intelligence_setup_request").map((call) => JSON.stringify(call.args));

describe("the intelligence settings section", () => {
  it("shows the stored endpoint at both window sizes", async () => {
    const main = await openMain({ intelligence_setup_request: { value: stored } });
    for (const size of [
      [780, 500],
      [1180, 820],
    ] as const) {
      const settings = await openSettings(size);
      const { page } = settings;
      await expect.poll(() => page.locator('input[name="api-token"]').getAttribute("placeholder")).toBe("已保存 sk-…9f2c；留空则保持不变");
      expect(await page.locator('input[name="base-url"]').inputValue()).toBe("https://api.deepseek.com");
      await checkNothingCutOff(page, `intelligence-settings-${size[0]}x${size[1]}`);
      expect(settings.pageErrors).toEqual([]);
      await page.close();
    }
    await main.page.close();
  });

  it("refuses plain http to another host and saves a local address without touching the token", async () => {
    const main = await openMain({ intelligence_setup_request: { value: stored } });
    const { page } = await openSettings([1180, 820]);
    await expect.poll(async () => (await setupCalls(main.shell)).length).toBe(1);
    await page.fill('input[name="base-url"]', "http://example.com");
    await page.getByRole("button", { name: "保存配置" }).click();
    await expect.poll(() => page.textContent('[data-testid="intelligence-message"]').catch(() => null)).toBe("远程模型接口必须使用 HTTPS。");
    expect(await setupCalls(main.shell)).toHaveLength(1);
    await page.fill('input[name="base-url"]', "http://localhost:8080/v1");
    await page.getByRole("button", { name: "保存配置" }).click();
    await expect.poll(() => page.textContent('[data-testid="intelligence-message"]').catch(() => null)).toBe("配置已保存，下次提问时生效。");
    expect(await setupCalls(main.shell)).toEqual(['{"input":null}', '{"input":{"baseUrl":"http://localhost:8080/v1","model":"deepseek-flash"}}']);
    await page.getByRole("button", { name: "清除 Token" }).click();
    await page.getByRole("button", { name: "保存配置" }).click();
    await expect.poll(async () => (await setupCalls(main.shell)).at(-1)).toBe('{"input":{"apiToken":null,"baseUrl":"http://localhost:8080/v1","model":"deepseek-flash"}}');
    await page.close();
    await main.page.close();
  });
});
