// The weather page in Chromium with the fake back end: the in-page router
// answers the weather API through the fake's weather bridge (Open-Meteo), so
// each scene is drawn from a forecast answer, at the window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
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

// The page scrolls vertically by design: text below the fold is fine, text
// clipped by its own box or running off the sides is not.
async function cutOffText(page: Page): Promise<string[]> {
  const problems = (await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"));
  const width = await page.evaluate(() => {
    const scroller = document.querySelector(".weather-page")!;
    return [document.documentElement.scrollWidth - document.documentElement.clientWidth, scroller.scrollWidth - scroller.clientWidth];
  });
  if (width.some((extra) => extra > 1)) problems.push(`wider than the window by ${width.join("/")} px`);
  return problems;
}

const NOW = Date.UTC(2026, 11, 15, 4, 30);
const START = Date.UTC(2026, 11, 15, 0) / 1000;

interface Scene {
  code: number;
  isDay: number;
  rain: number[];
  wind: number;
}

function forecast(scene: Scene): string {
  const hours = Array.from({ length: 48 }, (_, i) => START + i * 3600);
  const days = Array.from({ length: 7 }, (_, i) => START + i * 86400);
  const column = (value: number) => hours.map(() => value);
  return JSON.stringify({
    utc_offset_seconds: 28800,
    current: {
      time: NOW / 1000,
      temperature_2m: 18.4,
      apparent_temperature: 16.9,
      relative_humidity_2m: 64,
      precipitation: 0.3,
      pressure_msl: 1013.2,
      visibility: 16000,
      wind_direction_10m: 23,
      wind_speed_10m: scene.wind,
      weather_code: scene.code,
      is_day: scene.isDay,
    },
    hourly: {
      time: hours,
      temperature_2m: hours.map((_, i) => 12 + (i % 12)),
      precipitation_probability: column(40),
      precipitation: hours.map((_, i) => scene.rain[i] ?? 0),
      wind_speed_10m: column(scene.wind),
      weather_code: column(scene.code),
      is_day: column(scene.isDay),
    },
    daily: {
      time: days,
      temperature_2m_min: days.map((_, i) => 4 + i),
      temperature_2m_max: days.map((_, i) => 14 + 2 * i),
      precipitation_probability_max: days.map(() => 30),
      precipitation_sum: days.map((_, i) => (i % 2 ? 0 : 2.4)),
      weather_code: days.map((_, i) => [0, 2, 61, 73, 95, 45, 3][i]!),
    },
  });
}

const openMeteo = {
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

async function openWeather(
  size: [number, number],
  scene: Scene,
  ui: Record<string, unknown> = {},
  weather?: Record<string, unknown>,
  answer: Record<string, unknown> = { value: { status: 200, contentType: "application/json", body: forecast(scene) } },
): Promise<{ page: Page; shell: PageFakeBackend; errors: string[] }> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.clock.install({ time: new Date(NOW) });
  const shell = await installFakeBackend(page, {
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
      load_app_preferences: {
        value: { schemaVersion: 3, ...(weather ? { weather, weatherLocationChosen: true } : {}), ui: { locale: "zh-CN", ...ui } } as never,
      },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      weather_setup_request: { value: openMeteo },
      native_weather_request: answer as never,
      cancel_local_request: { value: null },
    },
  });
  await page.goto(`${server.origin}/index.html#/weather`);
  await page.waitForSelector('.weather-page [data-field="temperature"]');
  if (!("error" in answer)) await page.waitForSelector('[data-field="attribution"]');
  return { page, shell, errors: watch.pageErrors };
}

const SCENES: Record<string, Scene> = {
  clear: { code: 0, isDay: 1, rain: [], wind: 10 },
  rain: { code: 63, isDay: 1, rain: [0, 0, 0, 0, 0.2, 0.5, 0.4, 0.1], wind: 18 },
  storm: { code: 95, isDay: 1, rain: [0, 0, 0, 0, 3, 15.6, 8, 1], wind: 40 },
  snow: { code: 73, isDay: 1, rain: [0, 0, 0, 0, 0.3, 0.3], wind: 12 },
  fog: { code: 45, isDay: 1, rain: [], wind: 4 },
  "cloudy-night": { code: 2, isDay: 0, rain: [], wind: 6 },
};

describe("the weather page", () => {
  for (const [name, scene] of Object.entries(SCENES)) {
    for (const size of [
      [960, 600],
      [1440, 960],
    ] as Array<[number, number]>) {
      it(`draws the ${name} scene at ${size[0]}×${size[1]}`, async () => {
        const { page, errors } = await openWeather(size, scene);
        expect(await page.textContent('[data-field="temperature"]')).toBe("18°");
        expect(await page.textContent('[data-field="attribution"]')).toBe("Open-Meteo · 天气模型数据 · https://open-meteo.com/ · CC BY 4.0");
        const expectedScene = name === "cloudy-night" ? "cloudy" : name;
        expect(await page.getAttribute(".weather-page", "data-scene")).toBe(expectedScene);
        // Rain and storm wet every card's glass, the rainfall card's too, with a canvas drawn by WebGL.
        const wet = name === "rain" || name === "storm";
        expect(await page.locator('[data-card="rainfall"] .rain-glass').count()).toBe(wet ? 1 : 0);
        if (wet) await page.waitForSelector('[data-card="rainfall"] .rain-glass canvas', { state: "attached" });
        expect(await cutOffText(page)).toEqual([]);
        await saveScreenshot(page, `weather-${name}-${size[0]}x${size[1]}`);
        expect(errors).toEqual([]);
        await page.close();
      });
    }
  }

  it.each([
    [SCENES.rain!, "0.7"],
    [SCENES.storm!, "20"],
  ])("scales the rainfall chart to the peak", async (scene, max) => {
    const { page } = await openWeather([1440, 960], scene);
    expect(await page.getAttribute(".rainfall-card svg", "data-scale-max")).toBe(max);
    await page.close();
  });

  it("shows the map location as the place until the user chooses one", async () => {
    const { page, shell } = await openWeather([1440, 960], SCENES.clear!, { userMapLocation: { longitude: 121.4737, latitude: 31.2304 } });
    expect(await page.textContent(".location-button strong")).toBe("31.2304, 121.4737");
    const calls = (await shell.calls()).filter((call) => call.name === "native_weather_request");
    expect((calls[0]!.args as { query: Record<string, string> }).query).toMatchObject({ latitude: "31.23", longitude: "121.47" });
    await page.close();
  });

  it("shows the Open-Meteo note in the warnings card and opens the picker with the saved cities", async () => {
    const { page } = await openWeather([960, 600], SCENES.clear!);
    expect(await page.textContent('[data-card="warnings"] .empty')).toBe("Open-Meteo 不提供官方气象预警，可在设置中配置和风天气。");
    await page.click('[data-action="pick-location"]');
    await page.waitForSelector(".picker .saved li");
    expect(await page.textContent(".picker .saved-name")).toContain("北京市");
    expect(await page.getAttribute(".picker .delete", "title")).toBe("全局默认城市不能删除");
    expect(await cutOffText(page)).toEqual([]);
    await saveScreenshot(page, "weather-picker-960x600");
    await page.close();
  });

  it.each([
    [960, 600],
    [1440, 960],
  ] as Array<[number, number]>)("shows each section's state when the service cannot be reached, at %i×%i", async (width, height) => {
    const { page, errors } = await openWeather([width, height], SCENES.clear!, {}, undefined, { error: "Failed to fetch" });
    await expect.poll(() => page.textContent('[data-field="daily-state"]').catch(() => null)).toBe("暂时不可用");
    expect(await page.textContent(".hero .section-state")).toBe("暂时不可用");
    expect(await page.locator('[data-card="daily"] .day-list').count()).toBe(0);
    expect(await page.textContent("body")).not.toMatch(/Failed to fetch|Load failed|Network request failed/);
    expect(await cutOffText(page)).toEqual([]);
    await saveScreenshot(page, `weather-offline-${width}x${height}`);
    expect(errors).toEqual([]);
    await page.close();
  });
});
