// The home page and the device link section in Chromium with the fake back
// end, in the users' time zone: the greeting and lunar date by the clock, the
// weather's colour scale, the own station's connection timer and automatic
// connection, the custom SeedLink source, and the settings window linking a
// discovered device in the main page; screenshots at the windows' sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, openMeteoStatus, settingsScript } from "./settings-fixtures";
import { stationMetadata } from "./station-fixtures";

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

const measurement = { source: "geophone", state: "ready", geophoneState: "ready", accelerometerState: "idle", rangeSwitchingEnabled: false } as const;
const reading = (connectionState: "offline" | "connecting" | "online", extra: Record<string, unknown> = {}) => ({
  connectionState,
  transportConnected: connectionState !== "offline",
  pgaGal: null,
  intensity: null,
  sampleRateHz: 100,
  lastSeenAtMs: null,
  errorMessage: null,
  measurement,
  ...extra,
});
const metadata = stationMetadata;
const discovered = { instanceName: "AnyShake Explorer R1234", hostName: "anyshake.local", ipAddress: "192.168.1.20", seedlinkPort: 18000, seedlinkReachable: true };

// An Open-Meteo answer whose first day reaches −40 °C.
function forecast(nowMs: number): string {
  const start = Math.floor(nowMs / 86_400_000) * 86_400;
  const hours = Array.from({ length: 48 }, (_, i) => start + i * 3600);
  const days = Array.from({ length: 7 }, (_, i) => start + i * 86_400);
  return JSON.stringify({
    utc_offset_seconds: 28800,
    current: {
      time: Math.floor(nowMs / 1000),
      temperature_2m: -31.6,
      apparent_temperature: -38,
      relative_humidity_2m: 60,
      precipitation: 0,
      pressure_msl: 1030,
      visibility: 20000,
      wind_direction_10m: 320,
      wind_speed_10m: 12,
      weather_code: 0,
      is_day: 1,
    },
    hourly: {
      time: hours,
      temperature_2m: hours.map((_, i) => -34 + (i % 6)),
      precipitation_probability: hours.map(() => 0),
      precipitation: hours.map(() => 0),
      wind_speed_10m: hours.map(() => 12),
      weather_code: hours.map(() => 0),
      is_day: hours.map(() => 1),
    },
    daily: {
      time: days,
      temperature_2m_min: days.map((_, i) => (i === 0 ? -40 : -30 + i)),
      temperature_2m_max: days.map((_, i) => -20 + 3 * i),
      precipitation_probability_max: days.map(() => 0),
      precipitation_sum: days.map(() => 0),
      weather_code: days.map(() => 0),
    },
  });
}

interface Home {
  page: Page;
  shell: PageFakeBackend;
  names(): Promise<string[]>;
  pageErrors: string[];
}

async function openHome(options: { time: string; size?: [number, number]; ui?: Record<string, unknown>; commands?: FakeAnswers; hash?: string }): Promise<Home> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  const [width, height] = options.size ?? [1280, 800];
  await page.setViewportSize({ width, height });
  const now = Date.parse(options.time);
  await page.clock.install({ time: new Date(now) });
  const base = mainScript({ stationAutoConnectEnabled: false, ...options.ui });
  const shell = await installFakeBackend(page, {
    notificationPermission: true,
    commands: {
      ...base.commands,
      get_network_time: { error: "clock not scripted" },
      weather_setup_request: { value: openMeteoStatus },
      native_weather_request: { value: { status: 200, contentType: "application/json", body: forecast(now) } },
      cancel_local_request: { value: null },
      get_station_metadata: { value: null },
      get_station_reading: { value: reading("offline") },
      disconnect_station: { value: reading("offline") },
      ...options.commands,
    },
  });
  await page.goto(`${server.origin}/index.html${options.hash ?? "#/"}`);
  await page.waitForSelector(".app-shell-frame");
  return { page, shell, pageErrors: watch.pageErrors, names: async () => (await shell.calls()).map((call) => call.name) };
}

const count = (names: string[], name: string) => names.filter((entry) => entry === name).length;
const notifications = async (home: Home) => (await home.shell.calls()).filter((call) => call.kind === "notification" && call.name === "notify");

describe("the home page", () => {
  it("greets by the hour, names the lunar date and colours −40 °C like −35 °C, at both window sizes", async () => {
    for (const size of [
      [960, 600],
      [1440, 960],
    ] as const) {
      // 04:59 in Shanghai on 2025-07-25, the first day of the leap sixth month.
      const home = await openHome({ time: "2025-07-24T20:59:00Z", size: [...size] });
      const { page } = home;
      await expect.poll(() => page.textContent('[data-testid="greeting"]')).toContain("夜深了");
      expect(await page.textContent('[data-testid="lunar-date"]')).toBe("闰六月初一");
      await page.waitForSelector('[data-testid="range-bar"]');
      const background = await page.locator('[data-testid="range-bar"]').first().evaluate((element) => (element as HTMLElement).style.background);
      expect(background).toContain("rgb(24, 55, 165)");
      expect(await page.textContent('[data-testid="current-temperature"]')).toBe("-32°");
      await checkNothingCutOff(page, `home-${size[0]}x${size[1]}`);
      await page.clock.runFor(61_000);
      await expect.poll(() => page.textContent('[data-testid="greeting"]')).toContain("上午好");
      expect(home.pageErrors).toEqual([]);
      await page.close();
    }
  });

  it("names 2026-01-19 the first day of the twelfth month", async () => {
    const home = await openHome({ time: "2026-01-19T02:00:00Z" });
    await expect.poll(() => home.page.textContent('[data-testid="lunar-date"]')).toBe("腊月初一");
    await home.page.close();
  });
});

describe("the own station from the home page", () => {
  it("gives a stuck connection up once at 15 s and notifies once", async () => {
    const home = await openHome({ time: "2026-12-14T08:00:00Z", commands: { get_station_reading: { value: reading("connecting") } } });
    const { page } = home;
    await expect.poll(async () => count(await home.names(), "get_station_reading")).toBeGreaterThan(0);
    await expect.poll(() => page.textContent('[data-testid="station-status"]')).toContain("链接中");
    // From here the page's time moves only when the test moves it: how long a
    // loaded machine took to get here must not count towards the 15 s.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2_000));
    expect(count(await home.names(), "disconnect_station")).toBe(0);
    await page.clock.runFor(14_000);
    await expect.poll(async () => count(await home.names(), "disconnect_station")).toBe(1);
    await expect.poll(async () => (await notifications(home)).length).toBe(1);
    expect((await notifications(home))[0]!.args).toEqual({ title: "雀维天气", body: "无法链接到设备" });
    await page.clock.runFor(30_000);
    expect(count(await home.names(), "disconnect_station")).toBe(1);
    expect((await notifications(home)).length).toBe(1);
    await page.close();
  });

  it("with automatic connection running gives nothing up, and without XML never discovers", async () => {
    const home = await openHome({
      time: "2026-12-14T08:00:00Z",
      ui: { stationAutoConnectEnabled: true },
      commands: { get_station_reading: { value: reading("connecting") }, discover_stations: { value: [discovered] } },
    });
    await expect.poll(async () => count(await home.names(), "get_station_reading")).toBeGreaterThan(0);
    await home.page.clock.runFor(46_000);
    await expect.poll(async () => count(await home.names(), "get_station_reading")).toBeGreaterThan(20);
    const names = await home.names();
    expect([count(names, "disconnect_station"), count(names, "discover_stations"), (await notifications(home)).length]).toEqual([0, 0, 0]);
    await home.page.close();
  });

  it("shows the online station by name with its PGA", async () => {
    const home = await openHome({
      time: "2026-12-14T08:00:00Z",
      commands: { get_station_metadata: { value: metadata }, get_station_reading: { value: reading("online", { pgaGal: 1.234, intensity: 0.7, lastSeenAtMs: Date.parse("2026-12-14T08:00:00Z") }) } },
    });
    await expect.poll(() => home.page.textContent('[data-testid="station-name"]')).toBe("AnyShake Explorer · R1234");
    await expect.poll(() => home.page.textContent('[data-testid="station-pga"]')).toBe("1.2");
    await home.page.close();
  });
});

describe("the developer's overview preview", () => {
  it("replaces the home page's data with the sample until it is left", async () => {
    for (const size of [
      [960, 600],
      [1440, 960],
    ] as Array<[number, number]>) {
      const home = await openHome({ time: "2026-12-14T08:00:00Z", size });
      await home.page.waitForSelector(".history-card");
      // What the developer window sends over the relay channel.
      await home.page.evaluate(() =>
        new BroadcastChannel("quorvel.developer-window.v1").postMessage({ type: "request", id: "preview-1", method: "overview", value: "populated" }),
      );
      await home.page.waitForSelector(".preview-banner");
      await expect.poll(() => home.page.locator(".history-card .row").count()).toBe(8);
      expect(await home.page.textContent('[data-testid="station-name"]')).toBe("预览台站");
      expect(await home.page.locator(".home").textContent()).toContain("海啸预警（测试）");
      await checkNothingCutOff(home.page, `home-preview-${size[0]}x${size[1]}`);
      await home.page.getByRole("button", { name: "退出预览" }).click();
      await expect.poll(() => home.page.locator(".preview-banner").count()).toBe(0);
      await expect.poll(() => home.page.locator(".history-card .row").count()).toBe(0);
      expect(home.pageErrors).toEqual([]);
      await home.page.close();
    }
  });
});

// The settings window on the device section, beside a main page opened before it.
async function openSettings(size: [number, number]): Promise<{ page: Page; pageErrors: string[] }> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=device`);
  await watch.page.waitForSelector('[data-testid="device-link"]');
  return { page: watch.page, pageErrors: watch.pageErrors };
}

describe("the device link section", () => {
  it("links a custom IPv6 source by its bracketed name", async () => {
    const main = await openHome({
      time: "2026-12-14T08:00:00Z",
      commands: { get_station_metadata: { value: metadata }, select_seedlink_source: { value: reading("connecting") } },
    });
    const settings = await openSettings([1180, 820]);
    await settings.page.locator(".source-form summary").click();
    await settings.page.fill('[data-testid="seedlink-host"]', "::1");
    await settings.page.fill('[data-testid="seedlink-port"]', "18000");
    await settings.page.getByRole("button", { name: "链接此来源" }).click();
    await expect.poll(() => settings.page.textContent('[data-testid="selected-station"]').catch(() => null)).toBe("SeedLink · [::1]:18000");
    const calls = (await main.shell.calls()).filter((call) => call.name === "select_seedlink_source");
    expect(calls.map((call) => call.args)).toEqual([{ host: "::1", port: 18000 }]);
    await settings.page.close();
    await main.page.close();
  });

  it("in the settings window links a discovered device in the main page, the stored source removed first; screenshots", async () => {
    const main = await openHome({
      time: "2026-12-14T08:00:00Z",
      ui: { stationSeedLinkSource: { host: "127.0.0.1", port: 18000 } },
      commands: {
        get_station_metadata: { value: metadata },
        discover_stations: { value: [discovered] },
        select_station: { value: reading("connecting") },
      },
    });
    for (const size of [
      [780, 500],
      [1180, 820],
    ] as const) {
      const window = await openSettings([...size]);
      const settings = window.page;
      await expect.poll(() => settings.textContent('[data-testid="device-link"]')).toContain("台站 R1234");
      await settings.getByTestId("discover").click();
      await settings.waitForSelector('[data-testid="link-station"]');
      await checkNothingCutOff(settings, `device-link-${size[0]}x${size[1]}`);
      if (size[0] === 1180) {
        await settings.getByTestId("link-station").click();
        await expect.poll(async () => count(await main.names(), "select_station")).toBe(1);
        const names = (await main.shell.calls()).map((call) => call.name).filter((name) => name === "save_app_preferences" || name === "select_station");
        expect(names.at(-1)).toBe("select_station");
        const saves = (await main.shell.calls()).filter((call) => call.name === "save_app_preferences");
        const lastSave = saves.at(-1)!.args as { preferences: { ui: Record<string, unknown> } };
        expect(lastSave.preferences.ui.stationSeedLinkSource).toBeNull();
        expect((await main.shell.calls()).filter((call) => call.name === "select_station")[0]!.args).toEqual({ station: discovered });
      }
      expect(window.pageErrors).toEqual([]);
      await settings.close();
    }
    await main.page.close();
  });
});
