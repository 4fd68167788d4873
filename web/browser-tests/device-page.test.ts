// The device overview page in Chromium with the fake back end: a live station
// streaming a waveform, the demo recording with the default filters, the
// spectrogram's dB range and the custom SeedLink source form; screenshots at
// the main window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, openMeteoStatus } from "./settings-fixtures";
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

const SIZES = [
  [960, 600],
  [1440, 960],
] as const;

const measurement = { source: "geophone", state: "ready", geophoneState: "ready", accelerometerState: "warmingUp", rangeSwitchingEnabled: false } as const;
const reading = (connectionState: "offline" | "connecting" | "online") => ({
  connectionState,
  transportConnected: connectionState !== "offline",
  pgaGal: connectionState === "online" ? 0.42 : null,
  intensity: null,
  sampleRateHz: 100,
  lastSeenAtMs: connectionState === "online" ? Date.parse("2026-12-14T08:00:00Z") : null,
  errorMessage: null,
  measurement,
});
const metadata = stationMetadata;

// 12 s at 100 Hz: a 3.2 Hz tone on Z, weaker tones on E and N.
function waveform() {
  const tone = (frequency: number, amplitude: number) =>
    Array.from({ length: 1200 }, (_, i) => Math.round(amplitude * Math.sin((2 * Math.PI * frequency * i) / 100)));
  return { sampleRateHz: 100, capturedAtMs: Date.parse("2026-12-14T08:00:00Z"), vertical: tone(3.2, 40_000), eastWest: tone(1.5, 9_000), northSouth: tone(6, 5_000) };
}

interface DevicePage {
  page: Page;
  shell: PageFakeBackend;
  pageErrors: string[];
}

async function openDevice(size: readonly [number, number], ui: Record<string, unknown>, commands: FakeAnswers = {}): Promise<DevicePage> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  await page.setViewportSize({ width: size[0], height: size[1] });
  const base = mainScript({ stationAutoConnectEnabled: false, ...ui });
  const shell = await installFakeBackend(page, {
    commands: {
      ...base.commands,
      weather_setup_request: { value: openMeteoStatus },
      native_weather_request: { error: "weather not scripted" },
      cancel_local_request: { value: null },
      get_station_metadata: { value: metadata },
      get_station_reading: { value: reading("online") },
      get_station_waveform: { value: waveform() },
      disconnect_station: { value: reading("offline") },
      ...commands,
    },
  });
  await page.goto(`${server.origin}/index.html#/device-link`);
  await page.waitForSelector('[data-testid="device-link-view"]');
  return { page, shell, pageErrors: watch.pageErrors };
}

// Moves a slider as a person's drag would: the value changes, then "input" fires.
async function setRange(page: Page, id: string, value: number): Promise<void> {
  await page.locator(`[data-testid="${id}"] input`).evaluate((input: HTMLInputElement, next) => {
    input.value = String(next);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
}

const text = (page: Page, id: string) => page.locator(`[data-testid="${id}"]`).textContent();

describe("the device overview page", () => {
  it("draws a live station's waveform and spectrogram, at both window sizes", async () => {
    for (const size of SIZES) {
      const device = await openDevice(size, {});
      const { page } = device;
      await expect.poll(() => text(page, "connection-state")).toBe("SeedLink 实时传输中");
      await expect.poll(() => page.locator("polyline.trace").count()).toBe(3);
      await expect.poll(() => text(page, "dominant-frequency")).toBe("3.22 Hz");
      expect(await page.locator('[data-testid="connection-bar"]').textContent()).toContain("AM.R1234.00");
      expect(await text(page, "measurement-status")).toContain("测量正常");
      expect(await text(page, "measurement-status")).toContain("检波器量程未知，未启用速度接管");
      // The spectrogram painted something other than its empty background.
      await expect
        .poll(() =>
          page.locator('[data-testid="spectrogram"]').evaluate((canvas: HTMLCanvasElement) => {
            const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
            const colours = new Set<number>();
            for (let i = 0; i < data.length; i += 4 * 97) colours.add((data[i]! << 16) | (data[i + 1]! << 8) | data[i + 2]!);
            return colours.size;
          }),
        )
        .toBeGreaterThan(2);
      const names = (await device.shell.calls()).map((call) => call.name);
      expect(names).toContain("get_station_waveform");
      await checkNothingCutOff(page, `device-live-${size[0]}x${size[1]}`);
      expect(device.pageErrors).toEqual([]);
      await page.close();
    }
  });

  it("shows the demo recording with the default filters at 7.42 Hz and keeps the dB range 5 apart, at both window sizes", async () => {
    for (const size of SIZES) {
      const device = await openDevice(size, { deviceOverview: { sourceMode: "demo" } });
      const { page } = device;
      await expect.poll(() => text(page, "connection-state")).toBe("演示数据");
      await expect.poll(() => text(page, "dominant-frequency")).toBe("7.42 Hz");
      expect(await page.locator('[data-testid="connection-bar"]').textContent()).toContain("内置演示台站");
      expect(await page.locator('[data-testid="measurement-status"]').count()).toBe(0);
      await page.getByRole("tab", { name: "频谱" }).click();
      await setRange(page, "min-db", 160);
      await expect.poll(() => text(page, "db-range")).toBe("160–165 dB");
      await setRange(page, "max-db", 150);
      await expect.poll(() => text(page, "db-range")).toBe("145–150 dB");
      // Demo mode polls no waveform.
      expect((await device.shell.calls()).map((call) => call.name)).not.toContain("get_station_waveform");
      await checkNothingCutOff(page, `device-demo-${size[0]}x${size[1]}`);
      // The changes are saved with the record.
      await expect
        .poll(async () => {
          const saves = (await device.shell.calls()).filter((call) => call.name === "save_app_preferences");
          return JSON.stringify(saves.at(-1)?.args ?? null);
        })
        .toContain('"spectrogramMinDb":145,"spectrogramMaxDb":150');
      expect(device.pageErrors).toEqual([]);
      await page.close();
    }
  });

  it("refuses a zero-padded address and saves a bracketed IPv6 source", async () => {
    const device = await openDevice([1440, 960], {}, { select_seedlink_source: { value: reading("connecting") }, get_station_reading: { value: reading("connecting") } });
    const { page } = device;
    await page.locator(".custom-source summary").click();
    await page.fill('input[name="seedlink-host"]', "192.168.001.10");
    await page.getByRole("button", { name: "保存并连接" }).click();
    await expect.poll(() => page.locator(".seedlink-form [role=alert]").textContent()).toBe("请填写有效的域名或 IP，不要包含协议、路径或端口。");
    await page.fill('input[name="seedlink-host"]', "[fe80::1]");
    await page.fill('input[name="seedlink-port"]', "18000");
    await page.getByRole("button", { name: "保存并连接" }).click();
    await expect.poll(() => text(page, "seedlink-saved")).toBe("已保存：[fe80::1]:18000。启用启动自动连接后将使用此源。");
    const calls = (await device.shell.calls()).filter((call) => call.name === "select_seedlink_source");
    expect(calls.map((call) => call.args)).toEqual([{ host: "fe80::1", port: 18000 }]);
    await expect.poll(() => page.locator('[data-testid="connection-bar"]').textContent()).toContain("[fe80::1]:18000");
    await expect.poll(() => text(page, "connection-state")).toBe("正在链接 SeedLink");
    expect(device.pageErrors).toEqual([]);
    await page.close();
  });
});
