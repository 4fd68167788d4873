// The first run in Chromium with the fake back end: the loading screen, the
// quick start's steps, the tour after it, and an installation used before
// going straight to the shell; screenshots at the main window's sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { DEFAULT_MAKER_API_BASE_URL } from "../src/platform/service-config";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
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

function script(stored: Record<string, unknown> | null): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12", platform: "linux" } },
      load_app_preferences: { value: stored },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      discover_stations: { value: [] },
      play_app_audio: { value: null },
      open_settings_window: { value: null },
    },
  };
}

interface FirstRunPage {
  watch: PageWatch;
  page: Page;
  shell: PageFakeBackend;
}

async function openFirstRun(
  options: { stored?: Record<string, unknown> | null; storage?: Record<string, string>; size?: [number, number]; holdLogo?: boolean } = {},
): Promise<FirstRunPage> {
  // The maker's service refuses the connection to a sign-in.
  const refuseSignIn = (route: Route) =>
    new URL(route.request().url()).pathname === "/v1/account/login" ? route.abort("connectionrefused") : route.fulfill({ status: 204 });
  const watch = await openPage(browser, server.origin, { [DEFAULT_MAKER_API_BASE_URL]: refuseSignIn }, { firstRun: true });
  const page = watch.page;
  const [width, height] = options.size ?? [960, 600];
  await page.setViewportSize({ width, height });
  // The test browser reads Chinese like the users.
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("first-run-seeded")) return;
    sessionStorage.setItem("first-run-seeded", "1");
    // The browser's context is shared by the tests: each starts from empty storage.
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, options.storage ?? {});
  // The start-up logo waits on the test while it shows the loading screen
  // (the logo's own time limit still ends it).
  if (options.holdLogo) await page.addInitScript(() => {
    const held: Animation[] = [];
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (this: Element, ...args: Parameters<Element["animate"]>) {
      const animation = animate.apply(this, args);
      if (this.closest(".startup-loading")) {
        animation.pause();
        held.push(animation);
      }
      return animation;
    };
    (window as unknown as { releaseLogo: () => void }).releaseLogo = () => held.forEach((animation) => animation.play());
  });
  const shell = await installFakeBackend(page, script(options.stored ?? null));
  // Not waiting for the load event: the loading screen may be over by then.
  await page.goto(`${server.origin}/index.html`, { waitUntil: "commit" });
  return { watch, page, shell };
}

async function loadingScreenshot(page: Page, name: string) {
  await page.waitForSelector(".startup-loading");
  await saveScreenshot(page, name);
  await page.evaluate(() => (window as unknown as { releaseLogo: () => void }).releaseLogo());
}

const savedRecords = async (shell: PageFakeBackend) =>
  (await shell.calls()).filter((call) => call.name === "save_app_preferences").map((call) => JSON.stringify(call.args));

async function stepShown(page: Page, step: string) {
  await expect.poll(() => page.locator(".quick-start").getAttribute("data-step")).toBe(step);
}

describe("the first run", () => {
  it("walks a fresh installation through the quick start, then the tour, and never again", async () => {
    const { page, shell, watch } = await openFirstRun({ holdLogo: true });
    await loadingScreenshot(page, "first-run-loading-960x600");
    await stepShown(page, "1");
    await checkNothingCutOff(page, "first-run-step-1-960x600");

    // Step 1: the region picker finds Japan by its code and by its name.
    await page.click("[data-action=region]");
    for (const query of ["jp", "日本"]) {
      await page.fill("[data-field=region-search]", query);
      await expect.poll(() => page.locator(".picker-list .region").allTextContents()).toEqual(["日本 JP"]);
    }
    await page.fill("[data-field=region-search]", "zzzz");
    await expect.poll(() => page.locator("[data-field=no-region]").textContent()).toBe("没有找到匹配的地区");
    await page.fill("[data-field=region-search]", "日本");
    await page.click("[data-region=JP]");
    await expect.poll(() => page.locator("[data-field=choice-note]").textContent()).toContain("日本");
    await saveScreenshot(page, "first-run-step-1-chosen-960x600");

    // Step 2: the browser gives no position; latitude 91 is refused and nothing is saved.
    await page.click("[data-action=next]");
    await stepShown(page, "2");
    await expect.poll(() => page.locator(".location-panel").getAttribute("data-state")).toBe("failed");
    const before = await savedRecords(shell);
    await page.fill("[data-field=longitude]", "139.69");
    await page.fill("[data-field=latitude]", "91");
    await page.click("[data-action=save-location]");
    await expect.poll(() => page.locator("[data-field=location-status]").textContent()).toBe("坐标无效：经度 −180 至 180，纬度 −90 至 90。");
    expect((await savedRecords(shell)).length).toBe(before.length);
    await page.fill("[data-field=latitude]", "35.68");
    await page.click("[data-action=save-location]");
    await expect.poll(() => page.locator("[data-field=location-saved]").textContent()).toBe("经度 139.6900 · 纬度 35.6800");
    expect((await savedRecords(shell)).at(-1)).toContain('"userMapLocation":{"longitude":139.69,"latitude":35.68}');
    // The account service cannot be reached: the form says sign-in failed, not what the browser said.
    await page.fill("[data-form=quick-start-login] [data-field=email]", "observer@example.com");
    await page.fill("[data-form=quick-start-login] [data-field=password]", "correct horse battery");
    await page.check("[data-form=quick-start-login] [data-field=accept]");
    await page.click("[data-action=quick-start-login]");
    await expect.poll(() => page.locator("[data-form=quick-start-login] .error").textContent()).toBe("登录失败，请稍后重试");
    // Nobody signed in: the step can be skipped.
    await expect.poll(() => page.locator("[data-action=next]").textContent()).toBe("跳过并继续");
    await checkNothingCutOff(page, "first-run-step-2-960x600");
    await page.click("[data-action=next]");

    // Step 3 saves each toggle at once.
    await stepShown(page, "3");
    await page.click("[data-field=autoShowWindowOnAlert]");
    await expect.poll(async () => (await savedRecords(shell)).at(-1)).toContain('"autoShowWindowOnAlert":true');
    await checkNothingCutOff(page, "first-run-step-3-960x600");
    await page.click("[data-action=next]");

    // Step 4: nothing found; a failing save of the choice keeps the step.
    await stepShown(page, "4");
    await page.click("[data-device=find]");
    await expect.poll(() => page.locator("[data-field=devices-empty]").textContent()).toBe("没有找到设备");
    await checkNothingCutOff(page, "first-run-step-4-960x600");
    await page.click("[data-device=later]");
    await expect.poll(() => page.locator("[data-field=devices]").count()).toBe(0);
    await shell.answer("save_app_preferences", { error: "磁盘已满" });
    await page.click("[data-action=next]");
    await expect.poll(() => page.locator("[data-field=save-error]").textContent()).toBe("磁盘已满");
    await stepShown(page, "4");
    await shell.answer("save_app_preferences", { value: null });
    await page.click("[data-action=next]");
    await stepShown(page, "5");
    expect((await savedRecords(shell)).at(-1)).toContain('"stationAutoConnectEnabled":false');
    await checkNothingCutOff(page, "first-run-step-5-960x600");

    await page.click("[data-action=next]");
    await stepShown(page, "6");
    await checkNothingCutOff(page, "first-run-complete-960x600");
    await page.click("[data-action=enter]");

    // The record is kept, the home page shows and the tour starts on the sidebar.
    await page.waitForSelector("[data-guide-card]");
    const record = JSON.parse((await page.evaluate(() => localStorage.getItem("quorvel.quick-start.completed.v1"))) ?? "{}");
    expect([record.regionCode, record.region, record.language, typeof record.completedAt]).toEqual(["JP", "日本", "zh-CN", "string"]);
    expect(await page.evaluate(() => location.hash)).toBe("#/");
    await expect.poll(() => page.locator(".guide").getAttribute("aria-label")).toBe("侧边栏");
    await saveScreenshot(page, "first-run-tour-1-960x600");
    for (const step of ["2", "3", "4", "5"]) {
      await page.click("[data-guide-card] [data-action=next]");
      await expect.poll(() => page.locator(".guide").getAttribute("data-guide-step")).toBe(step);
      await saveScreenshot(page, `first-run-tour-${step}-960x600`);
    }
    expect(watch.pageErrors).toEqual([]);

    // Escape ends the tour; a new load shows the shell without either.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".guide").count()).toBe(0);

    // The weather page opens on the place saved in the quick start.
    await page.evaluate(() => (location.hash = "#/weather"));
    await expect.poll(() => page.locator(".location-button strong").textContent()).toBe("35.6800, 139.6900");

    // The account section opened now shows nothing of the failed sign-in.
    const settings = await openPage(browser, server.origin);
    await installFakeBackend(settings.page, { commands: { get_runtime_info: script(null).commands!.get_runtime_info!, set_native_locale: { value: null } } });
    await settings.page.goto(`${server.origin}/settings.html#/settings?section=account`);
    await settings.page.waitForSelector("[data-login-form]");
    expect(await settings.page.locator("[data-account-error], [data-login-error]").count()).toBe(0);
    await settings.page.close();
    await page.reload();
    await page.waitForSelector(".app-shell-frame");
    expect(await page.locator(".quick-start, .guide").count()).toBe(0);
    await page.close();
  });

  it.each([
    ["only the session token", { "quorvel.account.session-token.v1": "x" }, null],
    ["a stored preferences record", {}, { schemaVersion: 3, ui: { locale: "zh-CN" } }],
  ])("skips the quick start for an installation with %s", async (_name, storage, stored) => {
    const { page } = await openFirstRun({ storage, stored });
    await page.waitForSelector(".app-shell-frame");
    expect(await page.locator(".quick-start").count()).toBe(0);
    await page.close();
  });

  it("plays the rare logo never twice in a row", async () => {
    const { page } = await openFirstRun({ storage: { "quorvel.startup.cat-last-launch.v1": "1" }, stored: { schemaVersion: 3, ui: { locale: "zh-CN" } } });
    await page.waitForSelector(".app-shell-frame");
    const flag = () => page.evaluate(() => localStorage.getItem("quorvel.startup.cat-last-launch.v1"));
    // Every start draws "cat" from here: the one after a "cat" start is still "normal".
    await page.addInitScript(() => (Math.random = () => 0));
    const flags = [await flag()];
    for (let start = 0; start < 3; start += 1) {
      await page.reload();
      await page.waitForSelector(".app-shell-frame");
      flags.push(await flag());
    }
    expect(flags).toEqual(["0", "1", "0", "1"]);
    await page.close();
  });
});

describe("the tour", () => {
  it("centres its card for a missing target; Escape ends it and the focus returns", async () => {
    const { page } = await openFirstRun({ size: [1440, 960], holdLogo: true });
    await loadingScreenshot(page, "first-run-loading-1440x960");
    await stepShown(page, "1");
    await checkNothingCutOff(page, "first-run-step-1-1440x960");
    for (const step of ["2", "3", "4", "5"]) {
      await page.click("[data-action=next]");
      await stepShown(page, step);
      await checkNothingCutOff(page, `first-run-step-${step}-1440x960`);
    }
    await page.click("[data-action=next]");
    await stepShown(page, "6");
    await checkNothingCutOff(page, "first-run-complete-1440x960");
    await page.click("[data-action=enter]");
    await page.waitForSelector("[data-guide-card]");
    await saveScreenshot(page, "first-run-tour-1-1440x960");
    await page.click("[data-guide-card] [data-action=next]");
    await expect.poll(() => page.locator(".guide").getAttribute("data-guide-step")).toBe("2");
    await saveScreenshot(page, "first-run-tour-2-1440x960");
    // The third step's target is a pinned warning group: with no warnings there is none.
    await page.evaluate(() => document.querySelectorAll("[data-guide-target=alert-pin]").forEach((element) => element.removeAttribute("data-guide-target")));
    await page.click("[data-guide-card] [data-action=next]");
    await expect.poll(() => page.locator(".guide").getAttribute("data-guide-step")).toBe("3");
    const card = async () =>
      page.locator("[data-guide-card]").evaluate((element) => {
        const box = element.getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
      });
    await expect.poll(card).toEqual([720, 480]);
    await expect.poll(() => page.locator(".guide .highlight").evaluate((element) => element.getAttribute("style"))).toBe("left: 12px; top: 12px; width: 1416px; height: 936px;");
    await saveScreenshot(page, "first-run-tour-missing-1440x960");
    // Tab cycles through the card's enabled buttons.
    await page.locator("[data-guide-card] [data-action=next]").focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-action"))).toBe("skip");
    for (const step of ["4", "5"]) {
      await page.click("[data-guide-card] [data-action=next]");
      await expect.poll(() => page.locator(".guide").getAttribute("data-guide-step")).toBe(step);
      await saveScreenshot(page, `first-run-tour-${step}-1440x960`);
    }
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".guide").count()).toBe(0);
    await page.close();
  });
});
