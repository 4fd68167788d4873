// The rain lens in Chromium (WebGL2 under software GL): the page on its own,
// its window interface, the developer editor, the portrait gate, and the
// nature lens opened from the weather page's rainfall card.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { installFakeBackend } from "./fake-backend";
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

const DEFAULT_RAINFALL = [2.1, 3.8, 4.6, 3.2, 2.5, 5.2, 7.7, 7.4, 9.3, 9.8, 10, 6.7, 6.3, 1.6, 2.2, 3.8, 5.9, 7.4, 9.1, 10, 8.8, 5.3, 3.1, 1.8, 1.2];
const weather = (rainfall: number[]) =>
  rainfall.map((value, hour) => ({ time: `${String(hour % 24).padStart(2, "0")}:00`, precipitationMm: value, temperatureC: 14.6 + hour / 4, condition: "小雨" }));

type LensWindow = Window & { __quorvelMistloom: { setSeries(series: unknown): void; setActive(active: boolean): void } };

async function openLens(size: [number, number], query = "lang=zh-CN") {
  const watch = await openPage(browser, server.origin);
  watch.page.setDefaultTimeout(EVENT_BUDGET_MS);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await watch.page.goto(`${server.origin}/mistloom.html?${query}`);
  return watch;
}

async function ready(page: Page): Promise<void> {
  await page.waitForSelector('#mistloom[data-state="ready"]');
  await page.waitForFunction(() => "__quorvelMistloom" in window);
}

// Share of bright and of coloured-but-not-black pixels in a region of a
// screenshot, measured by drawing the screenshot into a 2-D canvas in the page.
async function brightness(page: Page, region: { x: number; y: number; width: number; height: number }): Promise<{ lit: number; bright: number; mean: number }> {
  const shot = await page.screenshot({ clip: region });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    let bright = 0;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const luminance = 0.2126 * pixels[i]! + 0.7152 * pixels[i + 1]! + 0.0722 * pixels[i + 2]!;
      if (luminance > 24) lit += 1;
      if (luminance > 110) bright += 1;
      sum += luminance;
    }
    const count = pixels.length / 4;
    return { lit: lit / count, bright: bright / count, mean: sum / count };
  }, shot.toString("base64"));
}

describe("the rain lens page", () => {
  it.each([
    [960, 600],
    [1440, 960],
  ] as Array<[number, number]>)("draws the default series at %i×%i", async (width, height) => {
    const watch = await openLens([width, height]);
    const { page } = watch;
    await ready(page);
    expect(await page.title()).toBe("Mistloom · 数据成雨");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN");
    const curtain = { x: Math.round(width * 0.2), y: Math.round(height * 0.2), width: Math.round(width * 0.6), height: Math.round(height * 0.45) };
    const dry = await brightness(page, curtain);
    await page.evaluate(
      ([rainfall, entries]) => {
        const lens = (window as unknown as LensWindow).__quorvelMistloom;
        lens.setSeries({ rainfall, weather: entries });
        lens.setActive(true);
      },
      [DEFAULT_RAINFALL, weather(DEFAULT_RAINFALL)] as const,
    );
    // The selected hour (18:00) shows in the readout.
    await expect.poll(() => page.textContent("#selection-readout")).toContain("18:00");
    expect(await page.textContent("#readout-value")).toBe("9.1 mm/h");
    // A curtain of pearls now stands over the water where the stage was dark.
    await expect.poll(async () => (await brightness(page, curtain)).lit - dry.lit).toBeGreaterThan(0.08);
    // Paused, the lens keeps this picture and leaves the page's thread to the checks below.
    await page.evaluate(() => (window as unknown as LensWindow).__quorvelMistloom.setActive(false));
    expect((await brightness(page, curtain)).bright).toBeGreaterThan(0.005);
    expect((await page.textContent("#lens-title-widget"))!.trim()).toBe("自然透镜");
    expect(await page.locator("#mistloom-toolbar").isHidden()).toBe(true);
    expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
    await saveScreenshot(page, `mistloom-${width}x${height}`);
    expect(watch.pageErrors).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    expect(watch.strayRequests).toEqual([]);
    await page.close();
  });

  it("refuses a series of 24 values and keeps its data", async () => {
    const watch = await openLens([960, 600]);
    const { page } = watch;
    await ready(page);
    const outcome = await page.evaluate(
      ([rainfall, entries]) => {
        const lens = (window as unknown as LensWindow).__quorvelMistloom;
        lens.setSeries({ rainfall, weather: entries });
        const attempts = [
          { rainfall: rainfall.slice(1), weather: entries.slice(1) },
          { rainfall: rainfall.slice(1), weather: entries },
          { rainfall: [...rainfall.slice(1), -1], weather: entries },
          { rainfall: [...rainfall.slice(1), Number.POSITIVE_INFINITY], weather: entries },
          null,
        ].map((series) => {
          try {
            lens.setSeries(series);
            return "accepted";
          } catch (error) {
            return `${(error as Error).name}: ${(error as Error).message}`;
          }
        });
        return { attempts, value: document.getElementById("readout-value")!.textContent };
      },
      [DEFAULT_RAINFALL, weather(DEFAULT_RAINFALL)] as const,
    );
    expect(outcome).toEqual({ attempts: Array.from({ length: 5 }, () => "TypeError: Invalid Mistloom weather series"), value: "9.1 mm/h" });
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });

  it("shows -- for an hour without data and the rounded value otherwise", async () => {
    const watch = await openLens([960, 600]);
    const { page } = watch;
    await ready(page);
    const readout = await page.evaluate(() => {
      const lens = (window as unknown as LensWindow).__quorvelMistloom;
      const rainfall = Array.from({ length: 25 }, () => 0);
      const entries = Array.from({ length: 25 }, () => ({ time: "--:--", precipitationMm: null, temperatureC: null, condition: null }));
      lens.setSeries({ rainfall, weather: entries });
      const empty = document.getElementById("selection-readout")!.textContent!.replace(/\s+/g, " ").trim();
      rainfall[18] = 0.123456;
      entries[18] = { time: "18:00", precipitationMm: 0.123456, temperatureC: 3, condition: "小雨" } as never;
      lens.setSeries({ rainfall, weather: entries });
      return [empty, document.getElementById("selection-readout")!.textContent!.replace(/\s+/g, " ").trim()];
    });
    expect(readout).toEqual(["--:-- -- mm/h", "18:00 0.123 mm/h"]);
    await page.close();
  });

  it("shows the developer editor, checks its fields and restores the defaults", async () => {
    const watch = await openLens([1440, 960], "lang=zh-CN&developer=1");
    const { page } = watch;
    await ready(page);
    // The editor is under test, not the rain: a paused lens draws only on a change,
    // so the clicks below do not queue behind software-rendered frames.
    await page.evaluate(() => (window as unknown as LensWindow).__quorvelMistloom.setActive(false));
    expect(await page.locator("#lens-editor").isVisible()).toBe(true);
    expect(await page.textContent("#lens-tuning")).toBe("效果参数");
    await page.click("#lens-editor");
    await page.waitForSelector("#rainfall-editor:not([hidden]) svg circle.point");
    await page.click("#rainfall-editor button:has-text('恢复默认')");
    expect(await page.textContent("#rainfall-editor .editor-status")).toBe("已恢复并应用内置默认降雨数据。");
    await page.click("#rainfall-editor summary");
    await page.fill("#rainfall-editor .exact-grid input >> nth=3", "");
    await page.click("#rainfall-editor button:has-text('应用精确数据')");
    expect(await page.textContent("#rainfall-editor .editor-status")).toBe("有 1 个时间点需要修正，已定位到第一处。");
    expect(await page.textContent("#rainfall-editor .field-error >> nth=3")).toBe("请输入降雨量");
    expect(await page.evaluate(() => document.activeElement === document.querySelectorAll("#rainfall-editor .exact-grid input")[3])).toBe(true);
    await page.fill("#rainfall-editor .exact-grid input >> nth=3", "12.5");
    await page.click("#rainfall-editor button:has-text('应用精确数据')");
    expect(await page.textContent("#rainfall-editor .editor-status")).toBe("已应用并保存 25 个时间点，当前最大值 12.5 mm/h。");
    // Keys on a point apply at once.
    await page.focus("#rainfall-editor circle.point >> nth=0");
    await page.keyboard.press("Shift+ArrowUp");
    expect(await page.textContent("#rainfall-editor .editor-status")).toBe("已保存 00:00 · 3.1 mm/h");
    await saveScreenshot(page, "mistloom-editor-1440x960");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#rainfall-editor", { state: "hidden" });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("lens-editor");
    // The tuning panel opens in its place.
    await page.click("#lens-tuning");
    await page.waitForSelector("#tuning-panel:not([hidden]) summary");
    expect(await page.locator("#tuning-panel summary").allTextContents()).toEqual([
      "界面布局",
      "图层开关",
      "相机构图",
      "雨体与雨珠",
      "液态金属雨",
      "近水提亮",
      "水面与倒影",
      "水线雾霭",
      "GPU 涟漪物理",
      "水面碎光",
      "落水泡沫与飞溅",
      "峰值瀑布 · 体积",
      "峰值瀑布 · 雨丝",
      "交互视角轨道",
      "粒子数量与性能",
    ]);
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });

  it("names the tuning panel's groups in the page's language", async () => {
    const watch = await openLens([1440, 960], "lang=en&developer=1");
    const { page } = watch;
    await ready(page);
    await page.evaluate(() => (window as unknown as LensWindow).__quorvelMistloom.setActive(false));
    await page.click("#lens-tuning");
    await page.waitForSelector("#tuning-panel:not([hidden]) summary");
    const titles = await page.locator("#tuning-panel summary").allTextContents();
    expect([titles.length, titles[0], titles[1], titles[14]]).toEqual([15, "Layout", "Layers", "Particle counts and performance"]);
    await saveScreenshot(page, "mistloom-tuning-en-1440x960");
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });

  it("waits in portrait on a phone and starts on turning to landscape", async () => {
    const watch = await openLens([390, 780]);
    const { page } = watch;
    await page.waitForSelector('#mistloom[data-state="waiting-landscape"]');
    expect(await page.textContent("#portrait-gate h1")).toBe("请旋转至横屏");
    expect(await page.evaluate(() => "__quorvelMistloom" in window)).toBe(false);
    await saveScreenshot(page, "mistloom-portrait-390x780");
    await page.setViewportSize({ width: 780, height: 390 });
    await ready(page);
    await page.close();
  });

  it("follows the X app without a lang and falls back to simplified Chinese for fr", async () => {
    const context = browser.context;
    const page = await context.newPage();
    await page.addInitScript(() => Object.defineProperty(Navigator.prototype, "userAgent", { get: () => "Mozilla/5.0 Twitter for iPhone", configurable: true }));
    await page.goto(`${server.origin}/mistloom.html`);
    await page.waitForSelector("#mistloom[data-ready]");
    expect(await page.title()).toBe("Mistloom · Data into Rain");
    await page.goto(`${server.origin}/mistloom.html?lang=fr`);
    await page.waitForSelector("#mistloom[data-ready]");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN");
    await page.close();
  });
});

// ---------------------------------------------------------------- effect layers


// Sets layer switches in the developer tuning panel and closes it again.
async function switchLayers(page: Page, switches: Record<string, boolean>): Promise<void> {
  await page.click("#lens-tuning");
  await page.click("#tuning-panel summary:text-is('图层开关')");
  for (const [key, on] of Object.entries(switches)) {
    const input = page.locator(`#tuning-panel label.tuning-row:has(span:text-is("${key}")) input`);
    if ((await input.isChecked()) !== on) await input.click();
  }
  await page.keyboard.press("Escape");
  await page.waitForSelector("#tuning-panel", { state: "hidden" });
  // The pointer off the chart, so no hover line or readout joins the picture.
  await page.mouse.move(2, 2);
  // Two draws after a change, so the frame on screen is the new one.
  await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
}

// Opens the developer page under reduced motion (a still frame: every draw of
// the same scene is the same picture) with stored switches and budgets. The
// curtain is thinned so software GL draws quickly; the layers keep their budgets.
async function openLayers(size: [number, number], features: Record<string, boolean>) {
  const watch = await openPage(browser, server.origin);
  const { page } = watch;
  page.setDefaultTimeout(EVENT_BUDGET_MS);
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("layers-stored")) return;
    sessionStorage.setItem("layers-stored", "1");
    localStorage.setItem("ml-features", JSON.stringify(stored));
    localStorage.setItem("ml-quality", JSON.stringify({ chains: 400, ambientChains: 120, downpourChains: 300, waterGlints: 2400 }));
  }, features);
  await page.goto(`${server.origin}/mistloom.html?lang=zh-CN&developer=1`);
  await ready(page);
  return watch;
}

// Paused, the lens draws once for each change instead of every frame: software GL stays quick.
const showSeries = (page: Page, rainfall: number[]) =>
  page.evaluate(
    ([values, entries]) => {
      const lens = (window as unknown as LensWindow).__quorvelMistloom;
      lens.setActive(false);
      lens.setSeries({ rainfall: values, weather: entries });
    },
    [rainfall, weather(rainfall)] as const,
  );

describe("the rain lens's effect layers", () => {
  it.each([
    [960, 600],
    [1440, 960],
  ] as Array<[number, number]>)("draws the peak waterfall and the glints when switched on, never the impacts, at %i×%i", async (width, height) => {
    const watch = await openLayers([width, height], { showImpacts: true, showPeakWaterfall: true, showWaterGlints: true });
    const { page } = watch;
    await showSeries(page, DEFAULT_RAINFALL);
    await expect.poll(() => page.textContent("#readout-value")).toBe("9.1 mm/h");
    await saveScreenshot(page, `mistloom-layers-${width}x${height}`);
    // The curtain above the water line, and the water in front of it under the hour labels.
    const curtain = { x: Math.round(width * 0.15), y: Math.round(height * 0.3), width: Math.round(width * 0.7), height: Math.round(height * 0.45) };
    const water = { x: Math.round(width * 0.1), y: Math.round(height * 0.875), width: Math.round(width * 0.8), height: Math.round(height * 0.075) };
    const allOn = { curtain: await brightness(page, curtain), water: await brightness(page, water) };
    // The waterfall lights the downpour hours: switched off, the curtain is darker and the water as it was.
    await switchLayers(page, { showPeakWaterfall: false });
    const noWaterfall = { curtain: await brightness(page, curtain), water: await brightness(page, water) };
    expect(allOn.curtain.mean - noWaterfall.curtain.mean).toBeGreaterThan(1);
    // The glints sparkle on the water: switched off, the water is darker.
    await switchLayers(page, { showWaterGlints: false, showImpacts: false });
    const noGlints = await brightness(page, water);
    expect(noWaterfall.water.mean - noGlints.mean).toBeGreaterThan(0.5);
    expect(noWaterfall.water.bright).toBeGreaterThan(noGlints.bright);
    // The impacts stay hidden whatever their switch says: switching them on changes nothing.
    const stage = { x: 0, y: Math.round(height * 0.2), width: Math.round(width * 0.85), height: Math.round(height * 0.78) };
    const without = (await page.screenshot({ clip: stage })).toString("base64");
    await switchLayers(page, { showImpacts: true });
    expect((await page.screenshot({ clip: stage })).toString("base64")).toBe(without);
    // The waterfall and the glints on their own, without the curtain in front.
    await switchLayers(page, { showPearls: false, showRainLines: false, showPeakWaterfall: true, showWaterGlints: true });
    await saveScreenshot(page, `mistloom-layers-alone-${width}x${height}`);
    const alone = await brightness(page, curtain);
    await switchLayers(page, { showPeakWaterfall: false });
    expect(alone.mean - (await brightness(page, curtain)).mean).toBeGreaterThan(1);
    expect(watch.pageErrors).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    await page.close();
  });

  it("draws no waterfall without a downpour and no glints without rain", async () => {
    const watch = await openLayers([960, 600], { showPeakWaterfall: false, showWaterGlints: false });
    const { page } = watch;
    const light = DEFAULT_RAINFALL.map((value) => Math.min(value, 4));
    await showSeries(page, light);
    await expect.poll(() => page.textContent("#readout-value")).toBe("4.0 mm/h");
    const stage = { x: 0, y: 120, width: 820, height: 470 };
    const shot = async () => (await page.screenshot({ clip: stage })).toString("base64");
    const lightRain = await shot();
    await switchLayers(page, { showPeakWaterfall: true });
    expect(await shot()).toBe(lightRain);
    await showSeries(page, Array.from({ length: 25 }, () => 0));
    await expect.poll(() => page.textContent("#readout-value")).toBe("0.0 mm/h");
    const dry = await shot();
    await switchLayers(page, { showWaterGlints: true });
    expect(await shot()).toBe(dry);
    expect(watch.pageErrors).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    await page.close();
  });
});

// ---------------------------------------------------------------- the host

const NOW = Date.UTC(2026, 11, 15, 4, 30);
const START = Date.UTC(2026, 11, 15, 0) / 1000;

function forecast(): string {
  const hours = Array.from({ length: 48 }, (_, i) => START + i * 3600);
  const rain = [0, 0, 0, 0, 3, 15.6, 8, 1, 0, 0, 2, 6, 9, 4, 1];
  return JSON.stringify({
    utc_offset_seconds: 28800,
    current: { time: NOW / 1000, temperature_2m: 18.4, apparent_temperature: 16.9, relative_humidity_2m: 64, precipitation: 0.3, pressure_msl: 1013.2, visibility: 16000, wind_direction_10m: 23, wind_speed_10m: 20, weather_code: 63, is_day: 1 },
    hourly: {
      time: hours,
      temperature_2m: hours.map((_, i) => 12 + (i % 12)),
      precipitation_probability: hours.map(() => 40),
      precipitation: hours.map((_, i) => rain[i] ?? 0),
      wind_speed_10m: hours.map(() => 20),
      weather_code: hours.map(() => 63),
      is_day: hours.map(() => 1),
    },
    daily: {
      time: [0, 1, 2].map((i) => START + i * 86400),
      temperature_2m_min: [4, 5, 6],
      temperature_2m_max: [14, 16, 18],
      precipitation_probability_max: [30, 30, 30],
      precipitation_sum: [2.4, 0, 2.4],
      weather_code: [61, 2, 3],
    },
  });
}

describe("the nature lens on the weather page", () => {
  it.each([
    [960, 600],
    [1440, 960],
  ] as Array<[number, number]>)("opens from the rainfall card and closes at %i×%i", async (width, height) => {
    const watch = await openPage(browser, server.origin);
    const { page } = watch;
    page.setDefaultTimeout(EVENT_BUDGET_MS);
    await page.setViewportSize({ width, height });
    await page.clock.install({ time: new Date(NOW) });
    await installFakeBackend(page, {
      commands: {
        get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
        load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } as never },
        save_app_preferences: { value: null },
        set_native_locale: { value: null },
        weather_setup_request: {
          value: { configurationSupported: true, configured: false, hasKeyPair: false, providerId: "open-meteo", publicKey: null, apiHostLabel: null, projectIdLabel: null, credentialIdLabel: null, message: null },
        },
        native_weather_request: { value: { status: 200, contentType: "application/json", body: forecast() } },
        cancel_local_request: { value: null },
      },
    });
    await page.goto(`${server.origin}/index.html#/weather`);
    await page.waitForSelector('[data-card="rainfall"] [data-action="nature-lens"]');
    expect(await page.textContent('[data-action="nature-lens"]')).toBe("自然透镜");
    await page.click('[data-action="nature-lens"]');
    const frameElement = await page.waitForSelector("iframe.mistloom-frame");
    const frame = (await frameElement.contentFrame())!;
    // The host handed the forecast over: 05:00 local (UTC+8 at the place) is 13:00, its 15.6 mm/h the peak.
    await expect.poll(() => frame.evaluate(() => document.getElementById("selection-readout")?.textContent ?? "")).toMatch(/\d\d:\d\d/);
    // The rain has started; from here the host is under test. Paused, the lens
    // stops filling the page's thread with software-rendered frames.
    await frame.evaluate(() => (window as unknown as LensWindow).__quorvelMistloom.setActive(false));
    expect(await frameElement.getAttribute("title")).toBe("Mistloom 数据成雨自然透镜");
    expect(await frameElement.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(await frameElement.getAttribute("allow")).toBe("autoplay");
    expect(new URL((await frameElement.getAttribute("src"))!).search).toBe("?lang=zh-CN&developer=0");
    expect(await page.getAttribute(".mistloom-section", "aria-label")).toBe("Mistloom 自然透镜降水视图");
    const close = page.locator(".mistloom-close");
    expect(await close.getAttribute("aria-label")).toBe("关闭自然透镜");
    expect(await close.textContent()).toContain("关闭");
    // The close button moves beside the lens's title widget.
    const title = await frame.locator("#lens-title-widget").boundingBox();
    await expect.poll(async () => (await close.boundingBox())!.x).toBeCloseTo(title!.x + title!.width + 12, 0);
    await saveScreenshot(page, `mistloom-lens-${width}x${height}`);
    // Escape inside the frame closes the lens.
    await frame.locator("#lens-sound").press("Escape");
    await page.waitForSelector("iframe.mistloom-frame", { state: "detached" });
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });
});
