// The text tables in Chromium under the production policy: the language a
// page starts in, the switch between languages (also when a table arrives
// late or the choice cannot be stored), Standard Galactic, and the main page
// in all five interface languages at its smallest window size.

import { copyFileSync, cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type * as Mirror from "../src/preferences/ui-preferences";
import type * as TextTables from "../src/i18n/text-tables";
import { checkNothingCutOff, collectViolations, findHanText, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { buildHarness } from "./harness/build";
import { distDir, startPageServer, type PageServer } from "./page-server";

type Platform = { mirror: typeof Mirror; i18n: typeof TextTables; mountLanguageMenu(): void };
type WithPlatform = typeof globalThis & { __platform: Platform };

const KEY = "quorvel.app-preferences.v1";
// The program's name as the main window shows it (the sidebar's brand).
const HOME_TITLE = ".brand-name";

let harnessDir: string;
let siteDir: string;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harnessDir = await buildHarness();
  siteDir = mkdtempSync(join(tmpdir(), "quorvel-site-"));
  cpSync(distDir, siteDir, { recursive: true });
  cpSync(join(harnessDir, "assets"), join(siteDir, "assets"), { recursive: true });
  copyFileSync(join(harnessDir, "index.html"), join(siteDir, "i18n-harness.html"));
  server = await startPageServer(undefined, siteDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  for (const dir of [harnessDir, siteDir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// The browser's preferred languages, as navigator.languages reports them.
async function withLanguages(watch: PageWatch, languages: string[]): Promise<void> {
  await watch.page.addInitScript((list) => {
    Object.defineProperty(Navigator.prototype, "languages", { get: () => list, configurable: true });
  }, languages);
}

async function clearStorage(): Promise<void> {
  const watch = await openPage(browser, server.origin);
  await watch.page.goto(`${server.origin}/i18n-harness.html`);
  await watch.page.evaluate(() => localStorage.clear());
  await watch.page.close();
}

async function seedLocale(locale: string | null): Promise<void> {
  const watch = await openPage(browser, server.origin);
  await watch.page.goto(`${server.origin}/i18n-harness.html`);
  await watch.page.evaluate(([key, value]) => {
    localStorage.clear();
    localStorage.setItem(key, JSON.stringify({ schemaVersion: 3, ui: { locale: value } }));
  }, [KEY, locale] as const);
  await watch.page.close();
}

async function openMain(prepare?: (watch: PageWatch) => Promise<void>): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 960, height: 600 });
  await prepare?.(watch);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("html[data-color-mode]", { state: "attached" });
  await watch.page.waitForSelector(HOME_TITLE);
  return watch;
}

async function openHarness(prepare?: (watch: PageWatch) => Promise<void>): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await prepare?.(watch);
  await watch.page.goto(`${server.origin}/i18n-harness.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return watch;
}

const shown = (watch: PageWatch) =>
  watch.page.evaluate((selector) => ({
    lang: document.documentElement.lang,
    galactic: document.documentElement.classList.contains("standard-galactic"),
    title: document.title,
    home: document.querySelector(selector)?.textContent ?? null,
  }), HOME_TITLE);

async function expectClean(watch: PageWatch): Promise<void> {
  expect(await collectViolations(watch)).toEqual([]);
  expect(watch.consoleErrors).toEqual([]);
  expect(watch.pageErrors).toEqual([]);
  expect(watch.strayRequests).toEqual([]);
}

describe("the language a page starts in", () => {
  it.each([
    [["zh-HK"], "zh-TW", "雀維天氣"],
    [["zh-SG"], "zh-CN", "雀维天气"],
    [["fr", "ja"], "ja", "雀维天気"],
    [["en-GB"], "en", "Quorvel Weather"],
  ])("browser languages %j show the %s table", async (languages, lang, home) => {
    await clearStorage();
    const watch = await openMain((page) => withLanguages(page, languages));
    await watch.page.waitForFunction((expected) => document.documentElement.lang === expected, lang);
    expect(await shown(watch)).toEqual({ lang, galactic: false, title: home, home });
    // Each table but the built-in one is a chunk of its own, asked for once.
    const chunks = watch.requests.filter((url) => /\/assets\/(zh-TW|en|ja)-[\w-]{8}\.js$/.test(url));
    expect(chunks).toEqual(lang === "zh-CN" ? [] : [expect.stringMatching(new RegExp(`/assets/${lang}-`))]);
    await expectClean(watch);
    await watch.page.close();
  });
});

describe("the main page in every interface language at 960×600", () => {
  it.each([
    ["zh-CN", "zh-CN", "雀维天气"],
    ["zh-TW", "zh-TW", "雀維天氣"],
    ["en", "en", "Quorvel Weather"],
    ["ja", "ja", "雀维天気"],
    ["en-x-sga", "en", "Quorvel Weather"],
  ])("%s", async (locale, lang, home) => {
    await seedLocale(locale);
    const watch = await openMain();
    await watch.page.waitForFunction((expected) => document.documentElement.lang === expected, lang);
    await watch.page.evaluate(() => document.fonts.ready);
    expect(await shown(watch)).toMatchObject({ lang, galactic: locale === "en-x-sga", home });
    if (locale === "en-x-sga") {
      const title = await watch.page.evaluate(
        (selector) => ({
          family: getComputedStyle(document.querySelector(selector)!).fontFamily,
          loaded: document.fonts.check('32px "Standard Galactic"', "Q"),
        }),
        HOME_TITLE,
      );
      expect(title.family.startsWith('"Standard Galactic"')).toBe(true);
      expect(title.loaded).toBe(true);
    }
    // The home page scrolls in the content area: text scrolling brings into view is not cut off.
    await checkNothingCutOff(watch.page, `i18n-main-${locale}-960x600`);
    if (lang === "en") expect(await findHanText(watch.page)).toEqual([]);
    await expectClean(watch);
    await watch.page.close();
  });
});

describe("switching", () => {
  it("Standard Galactic shows English with the root class and tells the back end \"en\"", async () => {
    let fake!: PageFakeBackend;
    const watch = await openHarness(async (page) => {
      fake = await installFakeBackend(page.page, {
        commands: {
          load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } },
          save_app_preferences: { value: null },
          set_native_locale: { value: null },
        },
      });
    });
    const outcome = await watch.page.evaluate(async () => {
      const { mirror, i18n } = (globalThis as WithPlatform).__platform;
      await mirror.setLocale("en-x-sga");
      return { home: i18n.translateText("nav.home"), locale: i18n.currentLocale.value, mirror: mirror.useUiPreferences().preferences.locale };
    });
    expect(outcome).toEqual({ home: "Overview", locale: "en", mirror: "en-x-sga" });
    expect(await shown(watch)).toMatchObject({ lang: "en", galactic: true, title: "Quorvel Weather" });
    const sent = (await fake.calls()).filter((call) => call.name === "set_native_locale").map((call) => JSON.stringify(call.args));
    expect(sent).toEqual(['{"locale":"zh-CN"}', '{"locale":"en"}']);
    const saved = (await fake.calls()).filter((call) => call.name === "save_app_preferences");
    expect((saved.at(-1)!.args as { preferences: { ui: { locale: string } } }).preferences.ui.locale).toBe("en-x-sga");
    await expectClean(watch);
    await watch.page.close();
  });

  it("ja then en at once, with the ja table held back by the server: en is shown at the end", async () => {
    await clearStorage();
    let releaseJa!: () => void;
    const jaHeld = new Promise<void>((resolve) => (releaseJa = resolve));
    let jaAsked!: () => void;
    const jaRequested = new Promise<void>((resolve) => (jaAsked = resolve));
    const watch = await openHarness(async (page) => {
      await page.page.route(/\/assets\/ja-[\w-]{8}\.js$/, async (route: Route) => {
        jaAsked();
        await jaHeld;
        await route.continue();
      });
    });
    const switching = watch.page.evaluate(async () => {
      const { mirror } = (globalThis as WithPlatform).__platform;
      await mirror.initializeUiPreferences();
      const first = mirror.setLocale("ja");
      const second = mirror.setLocale("en");
      return Promise.all([first, second]).then(() => "done");
    });
    await jaRequested;
    // English is shown while Japanese is still on its way.
    await watch.page.waitForFunction(() => document.documentElement.lang === "en");
    releaseJa();
    expect(await switching).toBe("done");
    // Both switches have settled; the stored preference follows once written.
    const outcome = () =>
      watch.page.evaluate(() => {
        const { mirror, i18n } = (globalThis as WithPlatform).__platform;
        const stored = JSON.parse(localStorage.getItem("quorvel.app-preferences.v1")!) as { ui: { locale: string } };
        return { locale: i18n.currentLocale.value, home: i18n.translateText("nav.home"), mirror: mirror.useUiPreferences().preferences.locale, stored: stored.ui.locale };
      });
    await expect.poll(outcome).toEqual({ locale: "en", home: "Overview", mirror: "en", stored: "en" });
    expect(await findHanText(watch.page)).toEqual([]);
    expect(await shown(watch)).toMatchObject({ lang: "en", galactic: false });
    await expectClean(watch);
    await watch.page.close();
  });

  it("a choice that cannot be saved brings the old language back, says so and tells the back end again", async () => {
    let fake!: PageFakeBackend;
    const watch = await openHarness(async (page) => {
      fake = await installFakeBackend(page.page, {
        commands: {
          load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "ja" } } },
          save_app_preferences: { error: "无法写入偏好设置文件" },
          set_native_locale: { value: null },
        },
      });
    });
    await watch.page.evaluate(async () => {
      const { mirror, mountLanguageMenu } = (globalThis as WithPlatform).__platform;
      await mirror.initializeUiPreferences();
      mountLanguageMenu();
    });
    const menu = watch.page.locator("select.language-menu-select");
    await expect.poll(() => menu.inputValue()).toBe("ja");
    await menu.selectOption("en");
    const alert = watch.page.locator(".language-menu-error");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("言語設定を保存できませんでした。しばらくしてから再試行してください。");
    expect(await menu.inputValue()).toBe("ja");
    expect(await shown(watch)).toMatchObject({ lang: "ja", galactic: false, title: "雀维天気" });
    const sent = (await fake.calls()).filter((call) => call.name === "set_native_locale").map((call) => JSON.stringify(call.args));
    expect(sent).toEqual(['{"locale":"ja"}', '{"locale":"en"}', '{"locale":"ja"}']);
    await saveScreenshot(watch.page, "i18n-language-menu-save-failed");
    await watch.page.close();
  });

  it("the message reads in simplified Chinese where Chinese is the language", async () => {
    const watch = await openHarness(async (page) => {
      await installFakeBackend(page.page, {
        commands: {
          load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } },
          save_app_preferences: { error: "无法写入偏好设置文件" },
          set_native_locale: { value: null },
        },
      });
    });
    await watch.page.evaluate(async () => {
      const { mirror, mountLanguageMenu } = (globalThis as WithPlatform).__platform;
      await mirror.initializeUiPreferences();
      mountLanguageMenu();
    });
    await watch.page.locator("select.language-menu-select").selectOption("zh-TW");
    const alert = watch.page.locator(".language-menu-error");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("语言设置保存失败，请稍后重试。");
    expect(await shown(watch)).toMatchObject({ lang: "zh-CN" });
    await watch.page.close();
  });
});
