// The main window's shared services as a user meets them, in Chromium with the
// fake back end and the settings window as a second page: low-performance mode
// switched in the settings window holds the main page and the nature lens to
// 60 frames a second and stills the holiday artwork; privacy for streaming
// blurs the user's name, letter and e-mail wherever they show; the profile
// entry counts unread announcements; and Web Preview's home page shows the
// weather and keeps the daily quote without opening another page.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Frame, Page, Route } from "playwright-core";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { demoDashboardSnapshot } from "../src/local-api/dashboard-snapshot";
import { DEFAULT_MAKER_API_BASE_URL } from "../src/platform/service-config";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser, type RouteHandler } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { mainScript, openMeteoStatus, settingsScript, startProbePageServer } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };
const QUOTE = "https://v1.hitokoto.cn";

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startProbePageServer();
  // Frames come as fast as the page asks for them: only a limiter holds them to 60 a second.
  browser = await launchBrowser(["--disable-gpu-vsync", "--disable-frame-rate-limit"], { timezoneId: "Asia/Shanghai" });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "authorization, content-type, x-quorvel-app-version",
  "access-control-allow-methods": "GET, POST, PUT, PATCH, OPTIONS",
};

// The maker's service answering by "METHOD /path"; anything else has nothing (204).
function makerService(answers: Record<string, unknown>): RouteHandler {
  return (route: Route) => {
    const request = route.request();
    const key = `${request.method()} ${new URL(request.url()).pathname}`;
    if (request.method() === "OPTIONS" || !(key in answers)) return route.fulfill({ status: 204, headers: CORS });
    return route.fulfill({ status: 200, headers: CORS, contentType: "application/json", body: JSON.stringify(answers[key]) });
  };
}

// An Open-Meteo answer around now: rain in the coming hours under an overcast sky.
function forecast(): string {
  const now = Date.now();
  const start = Math.floor(now / 3_600_000) * 3600;
  const hours = Array.from({ length: 48 }, (_, i) => start + i * 3600);
  const days = [0, 1, 2].map((i) => start + i * 86_400);
  return JSON.stringify({
    utc_offset_seconds: 28800,
    current: { time: Math.floor(now / 1000), temperature_2m: 18.4, apparent_temperature: 16.9, relative_humidity_2m: 64, precipitation: 0, pressure_msl: 1013.2, visibility: 16000, wind_direction_10m: 23, wind_speed_10m: 20, weather_code: 3, is_day: 1 },
    hourly: {
      time: hours,
      temperature_2m: hours.map((_, i) => 12 + (i % 12)),
      precipitation_probability: hours.map(() => 40),
      precipitation: hours.map((_, i) => [0, 3, 15.6, 8, 1, 0, 2, 6][i] ?? 0),
      wind_speed_10m: hours.map(() => 20),
      weather_code: hours.map(() => 3),
      is_day: hours.map(() => 1),
    },
    daily: {
      time: days,
      temperature_2m_min: [4, 5, 6],
      temperature_2m_max: [14, 16, 18],
      precipitation_probability_max: [30, 30, 30],
      precipitation_sum: [2.4, 0, 2.4],
      weather_code: [61, 2, 3],
    },
  });
}

const weatherCommands: FakeAnswers = {
  weather_setup_request: { value: openMeteoStatus },
  native_weather_request: { value: { status: 200, contentType: "application/json", body: forecast() } },
  cancel_local_request: { value: null },
  get_station_metadata: { value: null },
  play_app_audio: { value: null },
};

interface Windows {
  main: Page;
  settings: Page;
  mainErrors: string[];
  mainBackend: PageFakeBackend;
  mainRequests: string[];
  close(): Promise<void>;
}

// The main page (desktop, fake back end) and the settings window beside it on `section`.
async function openWindows(
  options: { ui?: Record<string, unknown>; commands?: FakeAnswers; routes?: Record<string, RouteHandler>; size?: [number, number]; everyFrame?: boolean; time?: string; section: string },
): Promise<Windows> {
  const mainWatch = await openPage(browser, server.origin, options.routes ?? {}, { everyFrame: options.everyFrame });
  const main = mainWatch.page;
  // The browser's own frame request, before the page puts its limiter in front of it.
  await main.addInitScript(() => {
    (window as unknown as { __browserAnimationFrame: typeof requestAnimationFrame }).__browserAnimationFrame = window.requestAnimationFrame;
  });
  const [width, height] = options.size ?? [1280, 800];
  await main.setViewportSize({ width, height });
  if (options.time) await main.clock.install({ time: new Date(options.time) });
  const mainBackend = await installFakeBackend(main, mainScript({ stationAutoConnectEnabled: false, ...options.ui }, { ...weatherCommands, ...options.commands }));
  await main.goto(`${server.origin}/index.html`);
  await main.waitForSelector(".app-shell-frame");
  const settings = (await openPage(browser, server.origin, options.routes ?? {})).page;
  await settings.setViewportSize({ width: 1180, height: 820 });
  await installFakeBackend(settings, settingsScript());
  await settings.goto(`${server.origin}/settings.html#/settings?section=${options.section}`);
  await settings.waitForSelector(".settings-view");
  return {
    main,
    settings,
    mainErrors: mainWatch.pageErrors,
    mainBackend,
    mainRequests: mainWatch.requests,
    close: async () => {
      await settings.close();
      await main.close();
    },
  };
}

const rootAttribute = (page: Page, name: string) => page.evaluate((key) => document.documentElement.getAttribute(key) ?? "", name);

// The settings window's low-performance switch, pressed as the user does; the
// main page's root attribute follows.
async function switchLowPerformance(windows: Windows, on: boolean): Promise<void> {
  const button = windows.settings.locator('.app-checkbox[name="lowPerformanceMode"] button:not([disabled])');
  await expect.poll(() => button.getAttribute("aria-checked"), POLL).toBe(String(!on));
  await button.click();
  await expect.poll(() => rootAttribute(windows.main, "data-low-performance"), POLL).toBe(String(on));
}

async function openRoute(main: Page, path: string, name: string): Promise<void> {
  await main.click(`[data-nav="${path}"]`);
  await main.waitForSelector(`[data-route="${name}"]`);
}

// Frames a second that an animation of the page (or of the frame) gets over
// its next 60 animation frames, timed by their own timestamps, beside the
// frames the browser drew meanwhile (counted through the browser's own
// requestAnimationFrame, kept before the page's scripts ran). Like any
// animation the probe changes what is drawn in each frame (a browser that has
// nothing new to draw waits for the display's pace, whatever its frame limit).
// A loaded machine may draw fewer than 60 frames a second whatever the mode,
// so "not held" reads as: the page got every frame the browser drew.
const FRAMES = 60;
interface FrameCount {
  perSecond: number;
  page: number;
  browser: number;
}
function frameRate(target: Page | Frame): Promise<FrameCount> {
  return target.evaluate(
    (count) =>
      new Promise<FrameCount>((resolve) => {
        const raw = (window as unknown as { __browserAnimationFrame: typeof requestAnimationFrame }).__browserAnimationFrame;
        const probe = document.createElement("div");
        probe.style.cssText = "position:fixed;left:0;top:0;width:2px;height:2px;background:#888;z-index:2147483647;pointer-events:none";
        document.body.append(probe);
        let first = -1;
        let seen = 0;
        let drawn = -1;
        let counting = true;
        const countDrawn = () => {
          if (first >= 0) drawn += 1;
          if (counting) raw.call(window, countDrawn);
        };
        const tick = (time: number) => {
          probe.style.transform = `translateX(${seen % 2}px)`;
          if (first < 0) first = time;
          else if (++seen === count) {
            counting = false;
            probe.remove();
            return resolve({ perSecond: (seen * 1000) / (time - first), page: seen, browser: drawn });
          }
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        raw.call(window, countDrawn);
      }),
    FRAMES,
  );
}

// The page got (nearly) every frame the browser drew: nothing held frames back.
function expectNotHeld(count: FrameCount, label: string) {
  expect(count.page, `${label}: ${count.page} of ${count.browser} frames, ${count.perSecond.toFixed(1)} a second`).toBeGreaterThanOrEqual(count.browser - 2);
}

// Held to at most 60 frames a second.
function expectHeldTo60(count: FrameCount, label: string) {
  expect(Math.round(count.perSecond), `${label}: ${count.perSecond.toFixed(1)} a second`).toBeLessThanOrEqual(60);
}

const ROUTES: Array<[string, string]> = [
  ["/", "home"],
  ["/observations", "observations"],
  ["/weather", "weather"],
];

describe("low-performance mode", () => {
  it("switched in the settings window holds home, /weather, /observations and the nature lens to 60 frames a second; off they run faster", async () => {
    const windows = await openWindows({ everyFrame: true, section: "accessibility-performance" });
    const { main } = windows;
    try {
      expect(await rootAttribute(main, "data-low-performance")).toBe("false");
      for (const [path, name] of ROUTES) {
        await openRoute(main, path, name);
        expectNotHeld(await frameRate(main), `${path} off`);
      }
      await switchLowPerformance(windows, true);
      for (const [path, name] of ROUTES) {
        await openRoute(main, path, name);
        expectHeldTo60(await frameRate(main), `${path} on`);
      }

      // The lens on the weather page draws in a frame of its own.
      await main.click('[data-card="rainfall"] [data-action="nature-lens"]');
      const frame = (await (await main.waitForSelector("iframe.mistloom-frame")).contentFrame())!;
      await expect.poll(() => frame.evaluate(() => document.getElementById("selection-readout")?.textContent ?? ""), POLL).toMatch(/\d\d:\d\d/);
      // Paused, the lens leaves the frame's animation frames to the count
      // (its software-drawn rain would keep them low whatever the mode).
      await frame.evaluate(() => (window as unknown as { __quorvelMistloom: { setActive(active: boolean): void } }).__quorvelMistloom.setActive(false));
      expectHeldTo60(await frameRate(frame), "lens on");
      // The frame follows the main window's flag as it changes.
      await switchLowPerformance(windows, false);
      expectNotHeld(await frameRate(frame), "lens off");
      expect(windows.mainErrors).toEqual([]);
    } finally {
      await windows.close();
    }
  });

  it("stills the holiday artwork", async () => {
    // Christmas Day in China, with the seasonal effects on.
    const windows = await openWindows({
      time: "2026-12-25T04:00:00Z",
      ui: { holidayEffectsEnabled: true },
      commands: { get_network_time: { error: "clock not scripted" } },
      section: "accessibility-performance",
    });
    const states = () =>
      windows.main.evaluate(() => [
        ...new Set(document.getAnimations().filter((animation) => (animation.effect as KeyframeEffect | null)?.target?.closest(".holiday-artwork")).map((animation) => animation.playState)),
      ]);
    try {
      await windows.main.waitForSelector('.holiday-effects[data-holiday="christmas"]');
      await expect.poll(states, POLL).toEqual(["running"]);
      await switchLowPerformance(windows, true);
      await expect.poll(states, POLL).toEqual(["paused"]);
    } finally {
      await windows.close();
    }
  });
});

function savedCity(id: string, name: string, latitude: number, longitude: number, order: number, isDefault: boolean) {
  return { location: { id, name, admin1: name, countryCode: "CN", latitude, longitude, timezone: "Asia/Shanghai" }, label: null, isDefault, sortOrder: order };
}

const twoCities = {
  schemaVersion: "1.3.0",
  savedLocations: [savedCity("geo:116.41,39.9", "北京市", 39.9042, 116.4074, 0, true), savedCity("geo:121.47,31.23", "上海市", 31.2304, 121.4737, 1, false)],
  lastUsedLocationId: "geo:116.41,39.9",
  temperatureUnit: "celsius",
  windSpeedUnit: "kilometres-per-hour",
  pressureUnit: "hectopascal",
  hourlyForecastHours: 24,
  refreshIntervalMinutes: 15,
  refreshOnResume: true,
  reduceRefreshOnMeteredConnection: true,
  weatherEffectsEnabled: true,
};

describe("the weather page's places and nature lens", () => {
  it("with the detailed log on, \"设为默认\" logs the home refresh or its deferral; the lens loads on hover and holds the page still", async () => {
    const windows = await openWindows({
      size: [960, 600],
      section: "weather",
      commands: {
        load_app_preferences: { value: { schemaVersion: 3, weather: twoCities, weatherLocationChosen: true, ui: { locale: "zh-CN", stationAutoConnectEnabled: false } } as never },
        set_debug_logging: { value: "/tmp/quorvel-debug.log" },
        append_debug_log: { value: null },
      },
    });
    const { main, settings, mainBackend } = windows;
    const developer = await openPage(browser, server.origin);
    try {
      // The detailed log, switched on in the developer options.
      await installFakeBackend(developer.page, settingsScript());
      await developer.page.goto(`${server.origin}/developer-settings.html`);
      await developer.page.locator('[name="debug-mode"]').click();
      await expect.poll(() => developer.page.locator('[name="debug-mode"] input').isChecked(), POLL).toBe(true);
      await expect.poll(async () => (await mainBackend.calls()).some((call) => call.name === "set_debug_logging"), POLL).toBe(true);

      const operationLines = async () =>
        (await mainBackend.calls())
          .filter((call) => call.name === "append_debug_log" && (call.args as { source: string }).source === "operation:weather")
          .map((call) => (call.args as { message: string }).message);
      const setDefault = async (name: string) => {
        const row = settings.locator('[data-card="cities"] li', { hasText: name });
        await row.getByRole("button", { name: "设为默认", exact: true }).click();
        await expect.poll(() => row.locator(".badge").textContent().catch(() => null), POLL).toBe("默认");
      };
      await setDefault("上海市");
      await expect.poll(operationLines, POLL).toEqual(["default weather location updated; homepage refreshed"]);

      // The weather service failing: the home keeps its snapshot and the refresh waits.
      await mainBackend.answer("weather_setup_request", { error: "天气服务暂时不可用" });
      await setDefault("北京市");
      await expect
        .poll(operationLines, POLL)
        .toEqual(["default weather location updated; homepage refreshed", "default weather location updated; homepage refresh deferred after an error"]);
      await mainBackend.answer("weather_setup_request", { value: openMeteoStatus });

      // The lens: loaded while the pointer rests on its button, before any click.
      await openRoute(main, "/weather", "weather");
      const button = main.locator('[data-card="rainfall"] [data-action="nature-lens"]');
      await button.scrollIntoViewIfNeeded();
      const lensRequested = () => windows.mainRequests.some((url) => /\/MistloomLandscape-[^/]*\.js$/.test(url));
      expect(lensRequested()).toBe(false);
      await button.hover();
      await expect.poll(lensRequested, POLL).toBe(true);
      expect(await main.locator("iframe.mistloom-frame").count()).toBe(0);

      // Open, the lens covers the window and the page behind it keeps still.
      const content = main.locator(".content-area");
      const positions = () => main.evaluate(() => [document.querySelector(".content-area")!.scrollTop, document.scrollingElement!.scrollTop]);
      await button.click();
      await main.waitForSelector("iframe.mistloom-frame");
      expect(await content.evaluate((element) => getComputedStyle(element).overflowY)).toBe("hidden");
      const before = await positions();
      await main.mouse.move(480, 300);
      await main.mouse.wheel(0, 600);
      await main.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(await positions()).toEqual(before);
      await saveScreenshot(main, "weather-lens-open-960x600");

      // Closed, the page scrolls again.
      await main.locator(".mistloom-close").click();
      await expect.poll(() => main.locator("iframe.mistloom-frame").count(), POLL).toBe(0);
      expect(await content.evaluate((element) => getComputedStyle(element).overflowY)).toBe("auto");
      await main.mouse.move(480, 300);
      await main.mouse.wheel(0, 600);
      await expect.poll(async () => (await positions())[0], POLL).toBeGreaterThan(before[0]!);
      expect(windows.mainErrors).toEqual([]);
    } finally {
      await developer.page.close();
      await windows.close();
    }
  });
});

const USER = { id: "u1", qid: "10086", displayName: "小雀观测员", email: "observer@example.com", avatarDataUrl: null, createdAt: "2025-03-04T05:06:07Z", sessionLifetimeDays: 30 };
const announcement = (sequence: number) => ({
  id: `n${sequence}`,
  sequence,
  title: `测站网络维护通知 ${sequence}`,
  body: "本周六凌晨进行观测服务器维护。",
  author: null,
  publishedAt: "2026-12-10T08:00:00Z",
  readAt: null,
});

const blurred = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((elements) => elements.map((element) => `${element.textContent?.trim() ?? ""}: ${getComputedStyle(element).filter}`));

describe("privacy for streaming", () => {
  it("switched on in the account section blurs the greeting's name, the profile entry, the question's avatar and the quick start's card; three unread are counted", async () => {
    const maker = makerService({
      "GET /v1/account/me": { user: USER },
      "GET /v1/app/announcements": { items: [announcement(3), announcement(2), announcement(1)], nextCursor: null },
      "GET /v1/account/sync/settings": { settings: {}, updatedAt: null },
    });
    // Do-not-disturb keeps the newest one from popping up (and being read).
    const windows = await openWindows({
      size: [960, 600],
      ui: { streamDoNotDisturb: true },
      routes: { [DEFAULT_MAKER_API_BASE_URL]: maker },
      commands: {
        intelligence_setup_request: { value: { configured: false, tokenLabel: null, baseUrl: null, model: null, configurationSupported: true } },
        discover_stations: { value: [] },
      },
      section: "account",
    });
    const { main, settings } = windows;
    try {
      const profile = main.locator('[data-nav="profile"]');
      await expect.poll(() => main.textContent("[data-profile-label]"), POLL).toBe("小雀观测员");
      await expect.poll(() => profile.getAttribute("aria-label"), POLL).toBe("个人资料 · 3 条未读");

      await settings.click('.app-checkbox[name="stream-privacy"] button');
      await expect.poll(() => rootAttribute(main, "data-stream-privacy"), POLL).toBe("on");
      expect(await blurred(main, '[data-testid="greeting"] [data-sensitive]')).toEqual(["小雀观测员: blur(6px)"]);
      expect(await blurred(main, '[data-nav="profile"] [data-sensitive]')).toEqual(["小: blur(6px)", "小雀观测员: blur(6px)"]);
      await expect.poll(() => main.textContent('[data-testid="current-temperature"]'), POLL).toBe("18°");
      for (const [width, height] of [[960, 600], [1440, 960]] as const) {
        await main.setViewportSize({ width, height });
        await checkNothingCutOff(main, `home-privacy-${width}x${height}`);
      }

      await main.setViewportSize({ width: 960, height: 600 });
      await openRoute(main, "/ai", "ai");
      await main.click('[data-testid="intelligence-generate"]');
      await main.waitForSelector('[data-testid="intelligence-question"]');
      expect(await blurred(main, '[data-testid="intelligence-question"] [data-sensitive]')).toEqual(["小: blur(6px)"]);

      // The quick start again, from the about section.
      await settings.click('a.sidebar-entry[href*="section=about"]');
      await settings.click("[data-action=quick-start]");
      await expect.poll(() => main.locator(".quick-start").getAttribute("data-step"), POLL).toBe("1");
      await main.click('.quick-start [data-action="next"]');
      await main.waitForSelector('[data-field="signed-in"]');
      expect(await blurred(main, '[data-field="signed-in"] [data-sensitive]')).toEqual(["小: blur(6px)", "小雀观测员: blur(6px)", "observer@example.com: blur(6px)"]);
      await saveScreenshot(main, "quick-start-signed-in-privacy-960x600");
      expect(windows.mainErrors).toEqual([]);
    } finally {
      await windows.close();
    }
  });
});

describe("Web Preview's start", () => {
  it("shows the temperature on / without the weather page, and keeps the daily quote", async () => {
    const snapshot = demoDashboardSnapshot();
    const answer = { ...snapshot, dataMode: "remote", currentWeather: { ...snapshot.currentWeather, data: { ...snapshot.currentWeather.data!, temperatureC: 23.4 } } };
    const quote = (route: Route) =>
      route.fulfill({ status: 200, headers: CORS, contentType: "application/json", body: JSON.stringify({ hitokoto: "山不在高，有仙则名。", from: "陋室铭", from_who: "刘禹锡", uuid: "q1" }) });
    const watch = await openPage(browser, server.origin, { [DEFAULT_MAKER_API_BASE_URL]: makerService({ "GET /v1/dashboard": answer }), [QUOTE]: quote });
    const { page } = watch;
    // The profile is shared by the file's pages: this one starts from empty storage.
    await page.addInitScript(() => {
      if (sessionStorage.getItem("quorvel.test.seeded")) return;
      sessionStorage.setItem("quorvel.test.seeded", "1");
      localStorage.clear();
    });
    await page.setViewportSize({ width: 960, height: 600 });
    await page.goto(`${server.origin}/index.html`);
    await expect.poll(() => page.textContent('[data-testid="current-temperature"]'), POLL).toBe("23°");
    expect(new URL(page.url()).hash).toBe("#/");
    expect(await page.locator('[data-route="weather"]').count()).toBe(0);
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("quorvel.hitokoto.v1") ?? "{}").sentence?.text ?? ""), POLL)
      .toBe("山不在高，有仙则名。");
    expect(watch.pageErrors).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    await page.close();
  });
});
