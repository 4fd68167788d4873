// The settings window beside the main window in one browser context: the
// window relay over BroadcastChannel, the connecting page, the sections and
// the window-size panel, with screenshots of every section at the window's sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";
import { mainScript, PROBE_PATH, SESSION_TOKEN, settingsScript, startProbePageServer } from "./settings-fixtures";

const SETTINGS_CHANNEL = "quorvel.settings-window.v1";
// The engines' texts for a request without an HTTP answer.
const RAW_TRANSFER_TEXT = /Load failed|Failed to fetch|Network request failed/;
const DEVELOPER_CHANNEL = "quorvel.developer-window.v1";
// A loaded machine answers slowly: each poll waits up to 15 s.
const POLL = { timeout: EVENT_BUDGET_MS };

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
  shell: PageFakeBackend | null;
  pageErrors: string[];
}

async function openMain(ui: Record<string, unknown> = {}, desktop = true): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const shell = desktop ? await installFakeBackend(watch.page, mainScript(ui)) : null;
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

async function openSettings(
  query: string,
  options: { size?: [number, number]; desktop?: boolean; fakeClock?: boolean } = {},
): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const [width, height] = options.size ?? [1180, 820];
  await watch.page.setViewportSize({ width, height });
  if (options.fakeClock) await watch.page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  const shell = options.desktop === false ? null : await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings${query}`);
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

async function connected(settings: Window) {
  await settings.page.waitForSelector(".settings-view");
}

// The probe: every message on both relay channels, and raw requests.
async function openProbe(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}${PROBE_PATH}`);
  await page.evaluate((names) => {
    const probe = window as unknown as { relayLog: Array<{ name: string; data: unknown }>; channels: Record<string, BroadcastChannel> };
    probe.relayLog = [];
    probe.channels = {};
    for (const name of names) {
      const channel = new BroadcastChannel(name);
      channel.onmessage = (event) => probe.relayLog.push({ name, data: event.data });
      probe.channels[name] = channel;
    }
  }, [SETTINGS_CHANNEL, DEVELOPER_CHANNEL]);
  return page;
}

type Logged = { name: string; data: Record<string, unknown> };
const relayLog = (probe: Page) => probe.evaluate(() => (window as unknown as { relayLog: Logged[] }).relayLog);

async function rawRequest(probe: Page, channel: string, method: string, value: unknown): Promise<Record<string, unknown>> {
  const id = `probe-${Math.random().toString(16).slice(2)}`;
  await probe.evaluate(
    ([name, message]) => (window as unknown as { channels: Record<string, BroadcastChannel> }).channels[name as string]!.postMessage(message),
    [channel, { type: "request", id, method, value }] as const,
  );
  let reply: Logged | undefined;
  await expect.poll(async () => {
      reply = (await relayLog(probe)).find((entry) => entry.data.type === "reply" && entry.data.id === id);
      return reply !== undefined;
    }, POLL)
    .toBe(true);
  return reply!.data;
}

const snapshotsIn = (log: Logged[]) =>
  log.filter((entry) => entry.name === SETTINGS_CHANNEL && entry.data.type === "snapshot").map((entry) => entry.data.value as Record<string, unknown>);

describe("presence", () => {
  it("alone it is connecting, then unreachable with a retry; once the main page opens the first snapshot is complete", async () => {
    const probe = await openProbe();
    const settings = await openSettings("?section=accessibility-performance", { fakeClock: true });
    const status = settings.page.locator(".connecting-status");
    await expect.poll(() => status.textContent(), POLL).toBe("正在连接主窗口；请保持主窗口运行。");
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `settings-connecting-${width}x${height}`);
    }
    await settings.page.clock.runFor(5_000);
    await expect.poll(() => status.textContent(), POLL).toBe("暂时无法连接主窗口。请确认主窗口仍在运行，再重试。");
    const retry = settings.page.getByRole("button", { name: "重试" });
    expect(await retry.count()).toBe(1);
    await checkNothingCutOff(settings.page, "settings-unreachable-1180x820");
    await retry.click();
    await expect.poll(() => status.textContent(), POLL).toBe("正在连接主窗口；请保持主窗口运行。");
    const readies = (await relayLog(probe)).filter((entry) => entry.data.type === "ready");
    expect(readies.length).toBeGreaterThanOrEqual(6);

    const main = await openMain();
    await settings.page.clock.runFor(1_000);
    await connected(settings);
    const [first] = snapshotsIn(await relayLog(probe));
    expect(first!.section).toBe("accessibility-performance");
    // Every section mirrors the account and its announcements (the sidebar shows them).
    expect(Object.keys(first!)).toEqual(["section", "ui", "geologicalTts", "stores"]);
    expect((first!.ui as Record<string, unknown>).locale).toBe("zh-CN");
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close(), probe.close()]);
  });
});

describe("relay", () => {
  it("a preference changed in the settings page reaches the main page's mirror, and the next snapshot holds only ui", async () => {
    const probe = await openProbe();
    const main = await openMain();
    const settings = await openSettings("?section=accessibility-performance");
    await connected(settings);
    await settings.page.waitForSelector('.app-checkbox[name="lowPerformanceMode"] button:not([disabled])');
    const before = snapshotsIn(await relayLog(probe)).length;
    await settings.page.click('.app-checkbox[name="lowPerformanceMode"] button');
    await expect.poll(async () => (await main.page.evaluate(() => document.documentElement.dataset.lowPerformance)) ?? "", POLL).toBe("true");
    const saved = (await main.shell!.calls()).filter((call) => call.name === "save_app_preferences");
    const last = saved.at(-1)!.args as { preferences: { ui: Record<string, unknown> } };
    expect(last.preferences.ui.lowPerformanceMode).toBe(true);
    const after = snapshotsIn(await relayLog(probe)).slice(before);
    expect(after.length).toBeGreaterThan(0);
    for (const snapshot of after) expect(Object.keys(snapshot)).toEqual(["section", "ui"]);
    expect(await settings.page.evaluate(() => document.documentElement.dataset.lowPerformance)).toBe("true");
    expect(JSON.stringify(await relayLog(probe))).not.toContain(SESSION_TOKEN);
    await Promise.all([settings.page.close(), main.page.close(), probe.close()]);
  });

  it("raw requests from a third page are refused with the documented texts", async () => {
    const probe = await openProbe();
    const main = await openMain();
    const cases: Array<[string, string, unknown, string]> = [
      [SETTINGS_CHANNEL, "foo", null, "不支持的设置操作。"],
      [SETTINGS_CHANNEL, "navigate", "//x", "无效页面。"],
      [SETTINGS_CHANNEL, "set-locale", "fr", "无效的界面语言。"],
      [SETTINGS_CHANNEL, "qwr-replay", "A", "回放资料标识无效。"],
      [DEVELOPER_CHANNEL, "overview", "x", "无效预览。"],
      [DEVELOPER_CHANNEL, "holiday", "easter", "无效节日。"],
      [DEVELOPER_CHANNEL, "zzz", null, "不支持的开发者操作。"],
    ];
    for (const [channel, method, value, text] of cases) {
      expect(await rawRequest(probe, channel, method, value), `${method} ${JSON.stringify(value)}`).toMatchObject({ error: text });
    }
    const navigated = await rawRequest(probe, SETTINGS_CHANNEL, "navigate", "/weather");
    expect(navigated).toEqual({ type: "reply", id: navigated.id, value: null });
    await expect.poll(() => new URL(main.page.url()).hash, POLL).toBe("#/weather");
    expect(JSON.stringify(await relayLog(probe))).not.toContain(SESSION_TOKEN);
    await Promise.all([main.page.close(), probe.close()]);
  });
});

describe("sections", () => {
  it("section=earthquake shows the disaster section and rewrites the address", async () => {
    const main = await openMain();
    const settings = await openSettings("?section=earthquake");
    await connected(settings);
    await expect.poll(() => settings.page.getAttribute(".settings-view", "data-section"), POLL).toBe("disasters");
    expect(new URL(settings.page.url()).hash).toBe("#/settings?section=disasters");
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("section=developer asks the main window for the developer window and shows the account", async () => {
    const main = await openMain();
    const settings = await openSettings("?section=developer");
    await connected(settings);
    await expect.poll(() => settings.page.getAttribute(".settings-view", "data-section"), POLL).toBe("account");
    await expect.poll(async () => (await main.shell!.calls()).filter((call) => call.name === "open_developer_settings_window").length, POLL)
      .toBe(1);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("every section fits at 780×500 and 1180×820", async () => {
    const main = await openMain();
    const settings = await openSettings("?section=account");
    await connected(settings);
    const sections = ["account", "personalization", "accessibility-performance", "map", "warnings", "disasters", "weather", "device", "intelligence", "about"];
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      for (const section of sections) {
        await settings.page.evaluate((value) => (location.hash = `#/settings?section=${value}`), section);
        await expect.poll(() => settings.page.getAttribute(".settings-view", "data-section"), POLL).toBe(section);
        await settings.page.waitForTimeout(250);
        await checkNothingCutOff(settings.page, `settings-${section}-${width}x${height}`);
        expect(await settings.page.textContent("body"), section).not.toMatch(RAW_TRANSFER_TEXT);
      }
    }
    expect(settings.pageErrors).toEqual([]);

    // Every outside host refuses the main window too: no page shows the browser's own words for it.
    const routes = ["/", "/weather", "/observations", "/disasters/weather", "/disasters/earthquake", "/disasters/ocean", "/device-link", "/ai"];
    const categories = ["catalogue", "eew", "world", "ground-motion", "dmdata"].map((category) => `/disasters/earthquake?view=information&category=${category}`);
    for (const route of [...routes, ...categories]) {
      await main.page.evaluate((value) => (location.hash = `#${value}`), route);
      await main.page.waitForSelector(".app-shell-frame");
      // Nothing to wait on for a text that must not come: the page's requests fail within this time.
      await main.page.waitForTimeout(1500);
      expect(await main.page.textContent("body"), route).not.toMatch(RAW_TRANSFER_TEXT);
    }
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});

describe("window size", () => {
  async function apply(settings: Window, width: string, height: string) {
    await settings.page.fill('input[name="window-width"]', width);
    await settings.page.fill('input[name="window-height"]', height);
    await settings.page.click('[data-action="apply-window-size"]');
  }
  const sizeCalls = async (settings: Window) =>
    (await settings.shell!.calls()).filter((call) => call.name === "set_main_window_size").map((call) => call.args);

  it("refuses a width beyond the screen, applies it when the size is unrestricted", async () => {
    const main = await openMain();
    const settings = await openSettings("?section=personalization");
    await connected(settings);
    await settings.page.waitForSelector('input[name="window-width"]:not([disabled])');
    await apply(settings, "20000", "");
    await expect.poll(() => settings.page.locator(".window-size-settings .message.error").textContent(), POLL).toBe(
      "请输入当前屏幕允许范围内的整数尺寸。",
    );
    expect(await sizeCalls(settings)).toEqual([]);
    await settings.page.close();
    await main.page.close();

    const unrestrictedMain = await openMain({ unrestrictedWindowSize: true });
    const unrestricted = await openSettings("?section=personalization");
    await connected(unrestricted);
    await unrestricted.page.waitForSelector('input[name="window-width"]:not([disabled])');
    await apply(unrestricted, "20000", "");
    await expect.poll(() => sizeCalls(unrestricted), POLL).toEqual([{ size: { width: 20000, height: 800 } }]);
    await expect.poll(() => unrestricted.page.locator(".window-size-settings .message.success").textContent(), POLL).toBe(
      "窗口大小和启动选项已保存。",
    );
    await Promise.all([unrestricted.page.close(), unrestrictedMain.page.close()]);
  });

  it("empty fields with the lock on lock the current size", async () => {
    const main = await openMain();
    const settings = await openSettings("?section=personalization");
    await connected(settings);
    await settings.page.waitForSelector('input[name="window-width"]:not([disabled])');
    await settings.page.click('.app-checkbox[name="window-lock"] button');
    await apply(settings, "", "");
    await expect.poll(() => sizeCalls(settings), POLL).toEqual([{ size: { width: 1280, height: 800 } }]);
    await expect.poll(async () => {
        const saved = (await main.shell!.calls()).filter((call) => call.name === "save_app_preferences").at(-1);
        return (saved?.args as { preferences: { ui: { mainWindowSize: unknown } } } | undefined)?.preferences.ui.mainWindowSize ?? null;
      }, POLL)
      .toEqual({ width: 1280, height: 800 });
    await expect.poll(() => settings.page.locator(".locked-size").textContent(), POLL).toContain("已锁定：1280 × 800");
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("Web Preview asks for the desktop client", async () => {
    const main = await openMain({}, false);
    const settings = await openSettings("?section=personalization", { desktop: false });
    await connected(settings);
    await expect.poll(() => settings.page.locator(".window-size-settings [role=note]").textContent(), POLL).toBe("请在桌面客户端调整窗口大小。");
    expect(await settings.page.locator('input[name="window-width"]').isDisabled()).toBe(true);
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});
