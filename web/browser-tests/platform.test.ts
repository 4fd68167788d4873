// The platform module in Chromium under the production policy: Web Preview
// (no back end at all) and the desktop with the fake back end behind the
// shell's real bridge script.

import { rmSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type * as Bridge from "../src/platform/bridge";
import type * as Native from "../src/platform/native";
import { collectViolations, launchBrowser, openPage, type Browser, type PageWatch } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { buildHarness } from "./harness/build";
import { startPageServer, type PageServer } from "./page-server";

type Platform = { bridge: typeof Bridge; native: typeof Native; show(reason: unknown, fallback?: string): string };
type WithPlatform = typeof globalThis & { __platform: Platform };

let harnessDir: string;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harnessDir = await buildHarness();
  server = await startPageServer(undefined, harnessDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
});

async function openHarness(prepare?: (watch: PageWatch) => Promise<void>): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await prepare?.(watch);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return watch;
}

const ipcRequests = (watch: PageWatch) => watch.requests.filter((url) => url.startsWith("ipc:") || url.includes("ipc.localhost"));

describe("Web Preview", () => {
  it("answers from the browser and refuses with the fallback texts", async () => {
    const watch = await openHarness();
    const answers = await watch.page.evaluate(async () => {
      const { bridge, native } = (globalThis as WithPlatform).__platform;
      const settled = (promise: Promise<unknown>) =>
        promise.then((value) => ({ value }), (error: unknown) => ({ error }));
      return {
        desktop: bridge.isDesktopApp(),
        runtimeInfo: await bridge.getRuntimeInfo(),
        windowSize: await settled(native.setMainWindowSize({ width: 1280, height: 800 })),
        cloudSpeech: await settled(
          native.synthesizeCloudTts(
            { id: "a", provider: "scratch", language: "ja-JP", voice: "female", text: "テスト", rate: 1 },
            { id: 1, toJSON: () => "__CHANNEL__:1" },
          ),
        ),
        wallpaper: await settled(native.getDesktopWallpaper()),
        globalStations: await settled(native.getDirectGlobalStations()),
        weatherStatus: await settled(native.weatherSetupRequest("status")),
        weatherSave: await settled(native.weatherSetupRequest("clear")),
      };
    });
    expect(answers).toEqual({
      desktop: false,
      runtimeInfo: { productName: "雀维天气", version: "1.0.12-beta.1", platform: "Web Preview" },
      windowSize: { error: "Desktop window required" },
      cloudSpeech: { error: "云端 TTS 需要在桌面 App 中测试。" },
      wallpaper: { error: "桌面壁纸只能在 Windows 客户端中读取。" },
      globalStations: { error: "全球台站直连需要桌面客户端" },
      weatherStatus: {
        value: {
          configurationSupported: false,
          configured: false,
          hasKeyPair: false,
          providerId: null,
          publicKey: null,
          apiHostLabel: null,
          projectIdLabel: null,
          credentialIdLabel: null,
          message: "请在桌面应用中配置本机天气",
        },
      },
      weatherSave: { error: "请在桌面应用中配置本机天气" },
    });
    expect(ipcRequests(watch)).toEqual([]);
    expect(await collectViolations(watch)).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    await watch.page.close();
  });

  it("a blocked popup is reported with the window's own text", async () => {
    const watch = await openHarness();
    const shown = await watch.page.evaluate(async () => {
      const { native, show } = (globalThis as WithPlatform).__platform;
      window.open = () => null;
      return [
        await native.openSettingsWindow("map").then(() => "opened", (reason: unknown) => show(reason)),
        await native.openEewTestWindow().then(() => "opened", (reason: unknown) => show(reason)),
      ];
    });
    expect(shown).toEqual(["独立窗口被浏览器拦截，请允许此站点弹出窗口。", "测试窗口被浏览器拦截，请允许本站弹出窗口。"]);
    await watch.page.close();
  });
});

describe("with the fake back end", () => {
  it("hands channel deliveries numbered 2, 0, 1 over as 0, 1, 2 and frees the channel after the end marker", async () => {
    let fake!: Awaited<ReturnType<typeof installFakeBackend>>;
    const watch = await openHarness(async (w) => {
      fake = await installFakeBackend(w.page, {
        commands: {
          subscribe_map_feeds: {
            value: [],
            channel: { messages: [{ n: 0 }, { n: 1 }, { n: 2 }], order: [2, 0, 1], end: true },
          },
        },
      });
    });
    const outcome = await watch.page.evaluate(async () => {
      const { bridge } = (globalThis as WithPlatform).__platform;
      const received: unknown[] = [];
      const ended = new Promise<void>((resolve) => {
        const channel = bridge.createChannel((message) => received.push(message), resolve);
        void bridge.callCommand("subscribe_map_feeds", {
          request: { consumerId: "feed-1765700000000-1", sources: ["eew"] },
          onUpdate: channel,
        });
      });
      await ended;
      return { received, desktop: bridge.isDesktopApp() };
    });
    expect(outcome).toEqual({ received: [{ n: 0 }, { n: 1 }, { n: 2 }], desktop: true });
    expect(await fake.channelIds()).toEqual([]);
    expect((await fake.calls()).map((call) => [call.kind, call.name])).toEqual([["invoke", "subscribe_map_feeds"]]);
    expect(await collectViolations(watch)).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    await watch.page.close();
  });

  it("a command failing with an error text shows exactly that text", async () => {
    const watch = await openHarness(async (w) => {
      await installFakeBackend(w.page, { commands: { get_jma_earthquake_file: { error: "JMA response too large" } } });
    });
    await watch.page.evaluate(async () => {
      const { native, show } = (globalThis as WithPlatform).__platform;
      await native.getJmaEarthquakeFile("list.json").catch((reason: unknown) => show(reason, "地震信息暂不可用"));
    });
    expect(await watch.page.locator("#shown").textContent()).toBe("JMA response too large");
    await watch.page.close();
  });

  it("an unscripted command answers as the program does for a part not in its build", async () => {
    const watch = await openHarness(async (w) => {
      await installFakeBackend(w.page);
    });
    const reason = await watch.page.evaluate(() =>
      (globalThis as WithPlatform).__platform.bridge.callCommand("get_station_reading").catch((error: unknown) => error),
    );
    expect(reason).toBe("get_station_reading is not available in this build");
    await watch.page.close();
  });
});
