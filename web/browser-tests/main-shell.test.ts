// The main window's frame in Chromium with the fake back end: routes, the
// close request, the build label, balanced-memory standby, the key sound and
// the counters, with screenshots of the shell at the window's sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, collectViolations, findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";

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

interface MainPage {
  watch: PageWatch;
  page: Page;
  shell: PageFakeBackend;
  names(): Promise<string[]>;
}

function script(ui: Record<string, unknown>, version = "1.0.12-beta.1"): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version, platform: "linux" } },
      // The user reads simplified Chinese whatever the test browser's language.
      load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN", ...ui } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      hide_main_window: { value: null },
      quit_application: { value: null },
      open_settings_window: { value: null },
      request_balanced_memory_standby: { value: null },
      play_app_audio: { value: null },
      get_app_memory_usage: {
        value: { privateWorkingSetBytes: 150 * 1024 * 1024, privateCommitBytes: 200 * 1024 * 1024, workingSetBytes: 300 * 1024 * 1024 },
      },
    },
  };
}

async function openMain(
  options: {
    ui?: Record<string, unknown>;
    hash?: string;
    version?: string;
    clock?: boolean;
    // The clock stands still: no timer or animation frame runs until the test moves it.
    paused?: boolean;
    size?: [number, number];
  } = {},
): Promise<MainPage> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  const [width, height] = options.size ?? [1280, 800];
  await page.setViewportSize({ width, height });
  if (options.clock || options.paused) await page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  if (options.paused) await page.clock.pauseAt(new Date("2026-12-14T08:00:01Z"));
  const shell = await installFakeBackend(page, script(options.ui ?? {}, options.version));
  await page.goto(`${server.origin}/index.html${options.hash ?? ""}`);
  await page.waitForSelector(".app-shell-frame");
  return { watch, page, shell, names: async () => (await shell.calls()).map((call) => call.name) };
}

const count = (names: string[], name: string) => names.filter((entry) => entry === name).length;

async function waitForCall(main: MainPage, name: string) {
  await expect.poll(async () => count(await main.names(), name)).toBeGreaterThan(0);
}

describe("routes", () => {
  it("an unknown path lands on home, where the warning card is drawn once at idle and only the home's card stays", async () => {
    const main = await openMain({ hash: "#/nope" });
    await expect.poll(() => new URL(main.page.url()).hash).toBe("#/");
    const warmedUp = () => main.page.evaluate(() => performance.getEntriesByName("eew-warm:card-ready").length);
    await expect.poll(warmedUp, { timeout: EVENT_BUDGET_MS }).toBe(1);
    const cards = await main.page.evaluate(() => ({
      leftOver: document.querySelectorAll("[data-eew-warm-up]").length,
      cards: [...document.querySelectorAll(".eew-status-card")].map((card) => (card.closest(".home") ? "home" : "elsewhere")),
    }));
    expect(cards).toEqual({ leftOver: 0, cards: ["home"] });
    await main.page.close();
  });

  it("/account opens the settings window on the account section once and the page stays", async () => {
    const main = await openMain({ hash: "#/weather" });
    await main.page.waitForSelector('[data-route="weather"]');
    await main.page.evaluate(() => (location.hash = "#/account"));
    await waitForCall(main, "open_settings_window");
    await expect.poll(() => new URL(main.page.url()).hash).toBe("#/weather");
    const opened = (await main.shell.calls()).filter((call) => call.name === "open_settings_window");
    expect(opened).toEqual([{ kind: "invoke", name: "open_settings_window", args: { section: "account" } }]);
    await main.page.close();
  });

  it("/settings from the weather page leaves the page and the remembered route on /weather", async () => {
    const main = await openMain({ hash: "#/weather" });
    await main.page.waitForSelector('[data-route="weather"]');
    await main.page.evaluate(() => (location.hash = "#/settings"));
    await waitForCall(main, "open_settings_window");
    await expect.poll(() => new URL(main.page.url()).hash).toBe("#/weather");
    expect(await main.page.evaluate(() => sessionStorage.getItem("quorvel.last-main-route.v1"))).toBe("/weather");
    await main.page.waitForSelector('[data-route="weather"]');
    await main.page.close();
  });

  it("a page loaded again without a route after standby comes back on its route", async () => {
    const main = await openMain({ hash: "#/disasters/ocean" });
    await main.page.waitForSelector('[data-route="ocean-disasters"]');
    await main.page.goto(`${server.origin}/index.html`);
    await main.page.waitForSelector('[data-route="ocean-disasters"]');
    expect(new URL(main.page.url()).hash).toBe("#/disasters/ocean");
    await main.page.close();
  });

  it("the sidebar's settings link asks for the settings window", async () => {
    const main = await openMain();
    await main.page.click('[data-nav="settings"]');
    await waitForCall(main, "open_settings_window");
    expect(new URL(main.page.url()).hash).toBe("#/");
    await main.page.close();
  });
});

describe("close request", () => {
  it.each([
    ["exit", "quit_application"],
    ["tray", "hide_main_window"],
  ])("behaviour %s calls %s once and shows no dialog, from the button and from the back end", async (behavior, command) => {
    const main = await openMain({ ui: { mainWindowCloseBehavior: behavior } });
    await main.page.click('[data-action="close"]');
    await waitForCall(main, command);
    expect(count(await main.names(), command)).toBe(1);
    await main.shell.event("main-window-close-requested", null);
    await expect.poll(async () => count(await main.names(), command)).toBe(2);
    expect(await main.page.locator('[role="dialog"]').count()).toBe(0);
    const other = command === "quit_application" ? "hide_main_window" : "quit_application";
    expect(count(await main.names(), other)).toBe(0);
    await main.page.close();
  });

  it("another stored value asks; ticking the box and choosing the tray stores it and the next close hides at once", async () => {
    const main = await openMain({ ui: { mainWindowCloseBehavior: "foo" } });
    await main.shell.event("main-window-close-requested", null);
    const dialog = main.page.locator('[role="dialog"]');
    await dialog.waitFor();
    await saveScreenshot(main.page, "main-close-dialog-1280x800");
    expect(await findCutOffText(main.page)).toEqual([]);
    await dialog.locator('input[type="checkbox"]').check();
    await dialog.getByRole("button", { name: "缩小到系统托盘" }).click();
    await waitForCall(main, "hide_main_window");
    await expect.poll(() => dialog.count()).toBe(0);
    const calls = await main.shell.calls();
    const saves = calls.filter((call) => call.name === "save_app_preferences");
    const saved = saves.at(-1)?.args as { preferences: { ui: { mainWindowCloseBehavior: string } } };
    expect(saved.preferences.ui.mainWindowCloseBehavior).toBe("tray");
    // The save came before the hide.
    expect(calls.findIndex((call) => call.name === "hide_main_window")).toBeGreaterThan(calls.indexOf(saves.at(-1)!));

    await main.page.click('[data-action="close"]');
    await expect.poll(async () => count(await main.names(), "hide_main_window")).toBe(2);
    expect(await dialog.count()).toBe(0);
    expect(count(await main.names(), "quit_application")).toBe(0);
    await main.page.close();
  });

  it("choosing without the box quits and stores nothing", async () => {
    const main = await openMain();
    await main.page.click('[data-action="close"]');
    await main.page.getByRole("button", { name: "退出雀维天气" }).click();
    await waitForCall(main, "quit_application");
    expect(count(await main.names(), "save_app_preferences")).toBe(0);
    await main.page.close();
  });
});

describe("title bar", () => {
  it.each([
    ["1.0.12-beta.1", "Beta 1.0.12"],
    ["1.0.12-beta.3", "Beta 1.0.12 · 3"],
  ])("version %s reads %s", async (version, label) => {
    const main = await openMain({ version });
    await expect.poll(() => main.page.textContent('[data-testid="build-label"]')).toBe(label);
    await main.page.close();
  });
});

describe("balanced memory standby", () => {
  const hide = (page: Page, hidden: boolean) =>
    page.evaluate((state) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => state === "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden ? "hidden" : "visible");

  it("hidden for 120 s asks once; shown again at 119 s asks nothing", async () => {
    const main = await openMain({ clock: true });
    await hide(main.page, true);
    await main.page.clock.runFor(120_000);
    await waitForCall(main, "request_balanced_memory_standby");
    await main.page.clock.runFor(240_000);
    expect(count(await main.names(), "request_balanced_memory_standby")).toBe(1);
    await main.page.close();

    const second = await openMain({ clock: true });
    await hide(second.page, true);
    await second.page.clock.runFor(119_000);
    await hide(second.page, false);
    await second.page.clock.runFor(60_000);
    // A sentinel call after the timers ran: everything before it is in the log.
    await second.page.evaluate(() => window.__QUORVEL__!.invoke("get_runtime_info"));
    expect(count(await second.names(), "request_balanced_memory_standby")).toBe(0);
    await second.page.close();
  });
});

describe("key sound", () => {
  it("clicks 30 ms apart give one tick; disabled controls none", async () => {
    const main = await openMain({ paused: true, ui: { keySoundEnabled: true, soundEffectsEnabled: true, globalVolume: 80 } });
    await main.page.evaluate(() => {
      const add = (html: string) => document.body.insertAdjacentHTML("beforeend", html);
      add('<button id="tick-a" style="position:fixed;z-index:5000;left:400px;top:300px">a</button>');
      add('<button id="tick-off" disabled style="position:fixed;z-index:5000;left:450px;top:300px">b</button>');
      add('<div id="tick-aria" role="button" aria-disabled="true" style="position:fixed;z-index:5000;left:500px;top:300px">c</div>');
    });
    await main.page.click("#tick-a");
    await main.page.clock.runFor(30);
    await main.page.click("#tick-a");
    await main.page.clock.runFor(100);
    await main.page.click("#tick-off", { force: true });
    await main.page.click("#tick-aria", { force: true });
    await main.page.evaluate(() => window.__QUORVEL__!.invoke("get_runtime_info"));
    const plays = (await main.shell.calls()).filter((call) => call.name === "play_app_audio");
    expect(plays).toHaveLength(1);
    const args = plays[0]!.args as { sampleRate: number; channels: number; pcm: string };
    expect([args.sampleRate, args.channels]).toEqual([48_000, 1]);
    expect(atob(args.pcm).length).toBe(4800);
    await main.page.click("#tick-a");
    await expect.poll(async () => count(await main.names(), "play_app_audio")).toBe(2);
    await main.page.close();
  });
});

describe("counters", () => {
  it("the frame counter starts at — with the class good; memory in MB from the back end", async () => {
    const main = await openMain({ paused: true, ui: { showFpsCounter: true, showMemoryUsage: true } });
    const fps = main.page.locator(".fps-counter");
    await fps.waitFor();
    expect(await fps.getAttribute("class")).toContain("good");
    expect(await fps.locator(".counter-value").textContent()).toBe("—");
    await expect.poll(() => main.page.locator(".memory-counter .counter-value").textContent()).toBe("150");
    expect(await main.page.locator(".memory-counter").getAttribute("title")).toBe("私有驻留内存 · 私有提交内存: 200");
    await main.page.close();
  });
});

describe("shell screenshots", () => {
  const cases = [
    [960, 600, "expanded"],
    [960, 600, "compact"],
    [1440, 960, "expanded"],
    [1440, 960, "compact"],
    // The smallest window at an interface scale of 150 %.
    [640, 400, "expanded"],
  ] as const;
  it.each(cases)("%i×%i with the sidebar %s", async (width, height, mode) => {
    const main = await openMain({ size: [width, height], ui: { sidebarDisplayMode: mode, showFpsCounter: true, showMemoryUsage: true } });
    await main.page.waitForSelector(mode === "compact" ? ".app-sidebar.compact" : ".app-sidebar:not(.compact)");
    await main.page.waitForLoadState("networkidle");
    // The sidebar's width and the page settle when their transitions end.
    await main.page.evaluate(() =>
      Promise.all(document.getAnimations().filter((animation) => animation.playState === "running" && animation.effect?.getComputedTiming().iterations !== Infinity).map((animation) => animation.finished)),
    );
    const sidebar = await main.page.locator(".app-sidebar").boundingBox();
    if (mode === "compact") expect(sidebar?.width).toBe(82);
    await expect.poll(() => main.page.locator(".watermark span").count()).toBe(12);
    // The home page is taller than the small windows: what scrolling brings into view is not cut off.
    await checkNothingCutOff(main.page, `main-shell-${mode}-${width}x${height}`);
    expect(await collectViolations(main.watch)).toEqual([]);
    expect(main.watch.pageErrors).toEqual([]);
    expect(main.watch.consoleErrors).toEqual([]);
    await main.page.close();
  });

  it("the compact toggle saves the sidebar mode", async () => {
    const main = await openMain();
    await main.page.click(".compact-toggle");
    await main.page.waitForSelector(".app-sidebar.compact");
    await waitForCall(main, "save_app_preferences");
    const saves = (await main.shell.calls()).filter((call) => call.name === "save_app_preferences");
    const saved = saves.at(-1)?.args as { preferences: { ui: { sidebarDisplayMode: string } } };
    expect(saved.preferences.ui.sidebarDisplayMode).toBe("compact");
    await main.page.close();
  });
});
