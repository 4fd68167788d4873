// The settings window beside the main window, in Chromium with the fake back
// end: a device linked in the settings window's device section stays linked
// after the main window left the page it was on (the main window's station
// poll goes on), and the settings window's clock is synchronised only from its
// clock card's button.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, openMeteoStatus, settingsScript } from "./settings-fixtures";
import { stationMetadata } from "./station-fixtures";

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

interface Window {
  page: Page;
  shell: PageFakeBackend;
  pageErrors: string[];
}

const measurement = { source: "geophone", state: "ready", geophoneState: "ready", accelerometerState: "idle", rangeSwitchingEnabled: false } as const;
const reading = (connectionState: "offline" | "connecting" | "online") => ({
  connectionState,
  transportConnected: connectionState !== "offline",
  pgaGal: connectionState === "online" ? 0.42 : null,
  intensity: null,
  sampleRateHz: connectionState === "online" ? 100 : null,
  lastSeenAtMs: connectionState === "online" ? Date.parse("2026-12-14T08:00:00Z") : null,
  errorMessage: null,
  measurement,
});
const metadata = stationMetadata;
const station = { instanceName: "AnyShake R1234", hostName: "anyshake.local", ipAddress: "192.168.1.20", seedlinkPort: 18000, seedlinkReachable: true };

// The main window on `route`, its clock running until a test moves it on.
async function openMain(route: string): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  const shell = await installFakeBackend(
    page,
    mainScript(
      { stationAutoConnectEnabled: false },
      {
        weather_setup_request: { value: openMeteoStatus },
        native_weather_request: { error: "weather not scripted" },
        cancel_local_request: { value: null },
        intelligence_setup_request: { value: { configured: false, tokenLabel: null, baseUrl: null, model: null, configurationSupported: true } },
        get_station_metadata: { value: metadata },
        get_station_reading: { value: reading("offline") },
        get_station_waveform: { error: "no waveform yet" },
        discover_stations: { value: [station] },
        select_station: { value: reading("connecting") },
        disconnect_station: { value: reading("offline") },
        show_lightweight_notification: { value: null },
      },
    ),
  );
  await page.goto(`${server.origin}/index.html#${route}`);
  await page.waitForSelector(".app-shell-frame");
  return { page, shell, pageErrors: watch.pageErrors };
}

async function openSettings(section: string, clock = false): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 1180, height: 820 });
  if (clock) await watch.page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  const shell = await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=${section}`);
  await watch.page.waitForSelector(".settings-view");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

const count = async (window: Window, name: string) => (await window.shell.calls()).filter((call) => call.name === name).length;

describe("the station linked in the settings window", () => {
  it.each(["/", "/device-link", "/ai"])("stays linked after the main window went from %s to the weather page", async (route) => {
    const main = await openMain(route);
    await main.page.click('[data-nav="/weather"]');
    await main.page.waitForSelector('[data-route="weather"]');
    const settings = await openSettings("device");
    try {
      await settings.page.click('[data-testid="discover"]');
      await settings.page.getByRole("button", { name: "链接此设备" }).click();
      await expect.poll(() => count(main, "select_station")).toBe(1);
      // The device answers "connecting" once more, then comes online.
      await main.shell.answer("get_station_reading", [{ value: reading("connecting") }, { value: reading("online") }]);
      // Each second of the main window's clock polls again; the attempt's 15 s pass.
      for (let second = 0; second < 30; second += 1) {
        const before = await count(main, "get_station_reading");
        await main.page.clock.runFor(1_000);
        await expect.poll(() => count(main, "get_station_reading")).toBeGreaterThan(before);
      }
      await expect.poll(() => settings.page.locator(".device-link h3.card-title").allTextContents()).toContain("设备链接已完成");
      expect(await count(main, "disconnect_station")).toBe(0);
      expect(await settings.page.getByText("无法链接到设备").count()).toBe(0);
      expect(settings.pageErrors).toEqual([]);
    } finally {
      await Promise.all([settings.page.close(), main.page.close()]);
    }
  });
});

describe("the settings window's clock", () => {
  it("sends no synchronisation of its own in a minute; its clock card's button sends one", async () => {
    const main = await openMain("/");
    const settings = await openSettings("accessibility-performance", true);
    try {
      const button = settings.page.locator('[data-action="sync-clock"]');
      await button.waitFor();
      await settings.page.clock.runFor(60_000);
      // A sentinel call after the minute's timers ran: everything before it is in the log.
      await settings.page.evaluate(() => window.__QUORVEL__!.invoke("get_runtime_info"));
      expect([await count(settings, "sync_network_time"), await count(settings, "get_network_time")]).toEqual([0, 0]);
      expect(await settings.page.locator("[data-clock-last-sync]").textContent()).toBe("尚未同步");

      await button.click();
      await expect.poll(() => count(settings, "sync_network_time")).toBe(1);
      await expect.poll(() => settings.page.locator("[data-clock-last-sync]").textContent()).not.toBe("尚未同步");
    } finally {
      await Promise.all([settings.page.close(), main.page.close()]);
    }
  });
});
