// The look in Chromium with the fake back end: the shell and home page in
// every built-in theme and in high contrast, the theme import dialog, the
// colour-vision aid on the root, and the desktop wallpaper with its tracking.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, collectViolations, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, settingsScript } from "./settings-fixtures";
import { TEST_BUDGET_MS } from "./budget";

let server: PageServer;
let browser: Browser;
let packages = "";

beforeAll(async () => {
  packages = mkdtempSync(join(tmpdir(), "qwtn-browser-"));
  execFileSync("python3", [join(__dirname, "..", "src", "theme", "testing", "make-qwtn.py"), packages]);
  server = await startPageServer();
  browser = await launchBrowser();
}, TEST_BUDGET_MS);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  rmSync(packages, { recursive: true, force: true });
});

// A 2 × 2 PNG, red then blue, as the desktop's wallpaper pictures.
const RED_PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGO4o6EBRAwQCgAjrgSxn17XlQAAAABJRU5ErkJggg==";
const BLUE_PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGPQCLgDRAwQCgAibgVRg4bG3wAAAABJRU5ErkJggg==";

function script(ui: Record<string, unknown>, extra: FakeBackendScript["commands"] = {}): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
      load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN", ...ui } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      ...extra,
    },
  };
}

interface Opened {
  watch: PageWatch;
  page: Page;
  shell: PageFakeBackend;
}

async function openMain(ui: Record<string, unknown>, size: [number, number], hash = "", extra: FakeBackendScript["commands"] = {}): Promise<Opened> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  await page.setViewportSize({ width: size[0], height: size[1] });
  const shell = await installFakeBackend(page, script(ui, extra));
  await page.goto(`${server.origin}/index.html${hash}`);
  await page.waitForSelector(".app-shell-frame");
  return { watch, page, shell };
}

const rootAttribute = (page: Page, name: string) => page.evaluate((attribute) => document.documentElement.getAttribute(attribute), name);
const rootProperty = (page: Page, name: string) =>
  page.evaluate((property) => getComputedStyle(document.documentElement).getPropertyValue(property).trim(), name);

const MODES = ["color", "light", "aurora", "sunset", "forest", "ocean", "lavender", "ember", "frost", "sakura", "graphite", "dune", "rainbow", "high-contrast"];

describe("colour modes", () => {
  it.each(MODES)("%s: the shell and home page at both sizes", async (mode) => {
    const opened = await openMain({ colorMode: mode }, [960, 600]);
    await expect.poll(() => rootAttribute(opened.page, "data-color-mode")).toBe(mode);
    await opened.page.waitForLoadState("networkidle");
    await checkNothingCutOff(opened.page, `theme-${mode}-960x600`);
    await opened.page.setViewportSize({ width: 1440, height: 960 });
    await checkNothingCutOff(opened.page, `theme-${mode}-1440x960`);
    expect(await collectViolations(opened.watch)).toEqual([]);
    expect(opened.watch.pageErrors).toEqual([]);
    await opened.page.close();
  });

  // Pages drawn over a map or a sky keep their own dark pieces; everything else follows the theme.
  it.each([
    ["#/weather", ".weather-page"],
    ["#/disasters/weather", ".hazards-page"],
    ["#/disasters/ocean", ".ocean-page"],
  ])("light: the page at %s", async (hash, root) => {
    const opened = await openMain({ colorMode: "light" }, [960, 600], hash);
    await expect.poll(() => rootAttribute(opened.page, "data-color-mode")).toBe("light");
    await opened.page.waitForSelector(root);
    const name = hash.replace(/[#/]+/g, "-").replace(/^-/, "");
    await checkNothingCutOff(opened.page, `theme-light-${name}-960x600`);
    await opened.page.close();
  });

  it("the rainbow theme moves its hue and marks the motion", async () => {
    const opened = await openMain({ colorMode: "rainbow" }, [960, 600]);
    await expect.poll(() => rootAttribute(opened.page, "data-rainbow-motion")).toBe("running");
    await expect.poll(() => rootProperty(opened.page, "--qw-rainbow-titlebar")).toContain("linear-gradient(90deg, oklch(52.5% 0.1");
    await opened.page.close();
  });

  it("deuteranopia at strong filters the application and replaces the status colours", async () => {
    const opened = await openMain({ colorVisionMode: "deuteranopia", colorVisionStrength: "strong" }, [960, 600]);
    await expect.poll(() => rootAttribute(opened.page, "data-color-vision-strength")).toBe("strong");
    const filter = await opened.page.evaluate(() => getComputedStyle(document.getElementById("app")!).filter);
    expect(filter).toBe('url("#quorvel-deuteranopia") saturate(1.28) contrast(1.08)');
    expect(await rootProperty(opened.page, "--qw-success")).toBe("#238fca");
    const matrix = await opened.page.evaluate(() => document.querySelector("#quorvel-deuteranopia feColorMatrix")?.getAttribute("values"));
    expect(matrix).toBe("1 0 0 0 0  -0.438 1.438 0 0 0  0.263 -0.563 1.3 0 0  0 0 0 1 0");
    await opened.page.close();
  });
});

describe("the settings window in a light theme", () => {
  it.each([
    ["personalization", 960, 600],
    ["personalization", 1440, 960],
    ["about", 960, 600],
  ])("%s at %i×%i draws with the light roles", async (section, width, height) => {
    // The settings window follows the main window's preferences.
    const main = await openPage(browser, server.origin);
    await installFakeBackend(main.page, mainScript({ colorMode: "light" }));
    await main.page.goto(`${server.origin}/index.html`);
    await main.page.waitForSelector(".app-shell-frame");
    const watch = await openPage(browser, server.origin);
    const page = watch.page;
    await page.setViewportSize({ width, height });
    await installFakeBackend(page, settingsScript());
    await page.goto(`${server.origin}/settings.html#/settings?section=${section}`);
    await expect.poll(() => rootAttribute(page, "data-color-mode")).toBe("light");
    await page.waitForLoadState("networkidle");
    // Section text is dark on the light page, not the pale text of the dark default.
    const text = await page.evaluate(() => getComputedStyle(document.querySelector(".settings-view")!).color);
    const [red, green, blue] = (text.match(/[\d.]+/g) ?? []).map(Number);
    expect((red! + green! + blue!) / 3).toBeLessThan(128);
    // (The settings sidebar scrolls at the small size, so only the picture is kept here.)
    await saveScreenshot(page, `theme-light-settings-${section}-${width}x${height}`);
    expect(await collectViolations(watch)).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    await page.close();
    await main.page.close();
  });
});

describe("importing a theme", () => {
  it.each([
    [960, 600],
    [1440, 960],
  ])("the dialog reads, previews and saves a package at %i×%i", async (width, height) => {
    // The settings window works beside a main window, which keeps the preferences.
    const main = await openPage(browser, server.origin);
    await installFakeBackend(main.page, mainScript({}));
    await main.page.goto(`${server.origin}/index.html`);
    await main.page.waitForSelector(".app-shell-frame");
    const watch = await openPage(browser, server.origin);
    const page = watch.page;
    await page.setViewportSize({ width, height });
    await installFakeBackend(page, settingsScript());
    await page.goto(`${server.origin}/settings.html#/settings?section=personalization`);
    const opened = { watch, page };
    await page.click("[data-testid=qwtn-import]");
    await page.setInputFiles("[data-testid=qwtn-file]", join(packages, "trailing-byte.qwtn"));
    await expect.poll(() => page.locator(".read-error").textContent()).toBe("请选择有效的 ZIP 格式 .qwtn 文件。");
    await page.setInputFiles("[data-testid=qwtn-file]", join(packages, "with-png.qwtn"));
    await page.waitForSelector("[data-testid=qwtn-preview]");
    await saveScreenshot(page, `theme-import-dialog-${width}x${height}`);
    // Every text of the dialog lies inside it and inside the window, none clipped.
    const clipped = await page.evaluate(() => {
      const dialog = document.querySelector(".qwtn-dialog")!.getBoundingClientRect();
      return [...document.querySelectorAll<HTMLElement>(".qwtn-dialog *")]
        .filter((element) => element.childNodes.length > 0 && [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent!.trim()))
        .filter((element) => {
          const box = element.getBoundingClientRect();
          const outside = box.left < dialog.left - 0.5 || box.right > dialog.right + 0.5 || box.top < dialog.top - 0.5 || box.bottom > dialog.bottom + 0.5;
          const offWindow = box.right > innerWidth || box.bottom > innerHeight;
          return outside || offWindow || element.scrollWidth > element.clientWidth + 1;
        })
        .map((element) => element.textContent);
    });
    expect(clipped).toEqual([]);
    await page.click("[data-testid=qwtn-save]");
    await expect.poll(() => page.locator(".library-notice").textContent()).toBe("已导入：港湾夜色");
    await saveScreenshot(page, `theme-library-${width}x${height}`);
    // Applying a dark theme switches to the colour mode and colours the root.
    await page.click("[data-theme-id='example.harbour-night'] button:first-child");
    await expect.poll(() => rootAttribute(page, "data-qwtn")).toBe("example.harbour-night");
    // A built-in theme drops it again.
    await page.click("[data-theme='aurora']");
    await expect.poll(() => rootAttribute(page, "data-qwtn")).toBe(null);
    expect(await collectViolations(opened.watch)).toEqual([]);
    expect(opened.watch.pageErrors).toEqual([]);
    await page.close();
    await main.page.close();
  });
});

describe("the desktop wallpaper", () => {
  it("shows the desktop's picture, and the new one once the identity changes", async () => {
    const opened = await openMain({ colorMode: "custom", customWallpaperSource: "desktop" }, [960, 600], "", {
      get_desktop_wallpaper: { value: { kind: "image", path: RED_PNG, source: "windows", dynamic: false } },
      get_desktop_wallpaper_identity: { value: "windows:C:\\red.png:10:1" },
    });
    const { page, shell } = opened;
    const shown = () => page.locator(".custom-wallpaper img").getAttribute("src");
    await expect.poll(shown).toBe(RED_PNG);
    await saveScreenshot(page, "theme-custom-desktop-960x600");
    await shell.answer("get_desktop_wallpaper", { value: { kind: "image", path: BLUE_PNG, source: "windows", dynamic: false } });
    await shell.answer("get_desktop_wallpaper_identity", { value: "windows:C:\\blue.png:12:2" });
    await expect.poll(shown, { timeout: 15_000 }).toBe(BLUE_PNG);
    expect(opened.watch.pageErrors).toEqual([]);
    await page.close();
  });

  it("a scene with eight effects draws the first six", async () => {
    const effect = (kind: string) => ({ kind, mask: RED_PNG, speed: 1, strength: 0.2, direction: 0, scale: 20 });
    const opened = await openMain({ colorMode: "custom", customWallpaperSource: "desktop" }, [960, 600], "", {
      get_desktop_wallpaper: {
        value: {
          kind: "scene",
          path: BLUE_PNG,
          source: "wallpaper-engine-scene",
          dynamic: true,
          scene: { effects: Array.from({ length: 8 }, (_, i) => effect(["waterwaves", "foliagesway", "shake"][i % 3]!)) },
        },
      },
      get_desktop_wallpaper_identity: { value: "wallpaper-engine:C:\\scene.pkg:10:1" },
    });
    const { page } = opened;
    await page.waitForSelector(".wallpaper-scene");
    await expect.poll(() => page.locator(".wallpaper-scene").getAttribute("data-scene-drawn"), { timeout: 15_000 }).toBe("yes");
    expect(await page.locator(".wallpaper-scene").getAttribute("data-scene-effects")).toBe("6");
    await page.close();
  });
});
