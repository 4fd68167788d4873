// The station-reaction test on the observation route of the built main page in
// Chromium, drawing on the local fixture style named in the front-end record,
// with the fake back end answering the hub. The test is started from the
// settings window's button, as a user does; the main window then shows the
// earthquake page, and the user goes on to the observation map from the
// sidebar. The checks read what the map has rendered (the view's data marks).

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { findCutOffText, openPage, saveScreenshot } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { mapRouteSuite, openMainRoute } from "./map-route";
import { settingsScript } from "./settings-fixtures";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

const suite = mapRouteSuite();

const POLL = { timeout: EVENT_BUDGET_MS };
// Taiwan and the simulation's centre (136.8° E, 34.8° N) in one flat view.
const VIEW = { longitude: 129, latitude: 29, zoom: 3.6, bearing: 0, pitch: 0 };
const HELP = "模拟读数与实时数据相互独立；暂停时蓝灯闪烁，震动示例或测试 EEW 结束后自动恢复实时。";

type Call = { name: string; args: Record<string, unknown> };
type Subscription = { consumerId: string; sources: string[] };

// The hub subscriptions of station feeds (TREM among their sources) the page holds, oldest first.
async function stationSubscriptions(shell: PageFakeBackend): Promise<{ consumerId: string; channel: number }[]> {
  const calls = (await shell.calls()) as unknown as Call[];
  const closed = new Set(calls.filter((call) => call.name === "unsubscribe_map_feeds").map((call) => String(call.args.consumerId)));
  return calls
    .filter((call) => call.name === "subscribe_map_feeds" && (call.args.request as Subscription).sources.includes("trem"))
    .filter((call) => !closed.has((call.args.request as Subscription).consumerId))
    .map((call) => {
      const ref = String(call.args.onUpdate);
      return { consumerId: (call.args.request as Subscription).consumerId, channel: Number(ref.slice(ref.indexOf(":") + 1)) };
    });
}

// One TREM frame on a station subscription's channel: two SYNTHETIC stations of Taiwan.
async function sendTremFrame(page: Page, shell: PageFakeBackend, channel: number): Promise<void> {
  const sentAt = await page.evaluate(() => Date.now());
  const at = new Date(sentAt).toISOString();
  await shell.post(channel, {
    source: "trem",
    version: sentAt,
    health: { status: "ready", reason: null, frameTime: at, partial: false },
    data: {
      frameTime: at,
      payload: { ts: sentAt, source: "core-tw-1", stations: { "101": { pga: 12.5, i: 2.6 }, "102": { pga: 8.1, i: 2.2 } } },
      stationMetadata: JSON.stringify({ "101": { net: "MS-Net", info: [{ lat: 25.03, lon: 121.56, name: "合成台北" }] }, "102": { net: "SE-Net", info: [{ lat: 22.62, lon: 120.3, name: "合成高雄" }] } }),
    },
  });
}

const dots = async (page: Page) => (await page.locator(".observation-map-canvas").getAttribute("data-rendered-dots")) ?? "";

describe("the station-reaction test on the observation map", () => {
  it(
    "shows the test's stations in place of the live ones, isolated, in simulation mode, and restore-live brings the live stations back",
    async () => {
      const main = await openMainRoute(suite, "/observations", {
        size: { width: 960, height: 600 },
        ui: { mapProjection: "flat", mapDefaultView: VIEW, showMapInfoBar: true },
      });
      const shell = main.shell;
      await expect.poll(async () => (await stationSubscriptions(shell)).length, POLL).toBe(1);
      await sendTremFrame(main.page, shell, (await stationSubscriptions(shell))[0]!.channel);
      await expect.poll(() => dots(main.page), POLL).toBe("TREM:2");

      // "微弱反应" in the settings window: the main window starts the test and
      // shows the earthquake page, from where the user opens the observation map.
      const settings = await openPage(suite.browser, suite.server.origin);
      await installFakeBackend(settings.page, settingsScript());
      await settings.page.goto(`${suite.server.origin}/settings.html#/settings?section=map`);
      const startTest = async () => {
        await settings.page.getByRole("button", { name: "微弱反应" }).click();
        await expect.poll(() => new URL(main.page.url()).hash, POLL).toBe("#/disasters/earthquake");
        await main.page.getByRole("link", { name: "综合观测地图" }).click();
        // The 16 simulated K-NET stations, and no live station nor live subscription.
        await expect.poll(() => dots(main.page), POLL).toBe("k_NET:16");
        await expect.poll(async () => (await stationSubscriptions(shell)).length, POLL).toBe(0);
      };
      await startTest();
      const host = main.page.locator(".observation-map-host");
      expect(await host.getAttribute("data-mode")).toBe("map-simulation");
      await main.page.getByRole("img", { name: "模拟模式" }).waitFor(POLL);
      expect((await main.page.locator(".map-time-card").getAttribute("data-details"))?.split("\n")).toEqual([HELP]);
      const feedBar = main.page.locator(".station-feed-info-bar");
      expect(await feedBar.locator("[data-feed-count]").innerText()).toBe("— 个实时台站");
      const sources = await feedBar.locator("[data-feed-source]").evaluateAll((items) => items.map((item) => [item.getAttribute("data-feed-state"), item.getAttribute("title")]));
      expect(sources.length).toBeGreaterThan(0);
      for (const [state, title] of sources) expect([state, title?.endsWith(" · 回放中，实时数据已隔离")]).toEqual(["isolated", true]);

      // "恢复实时" ends the test: the live feeds start again and their stations come back.
      await main.page.locator("canvas.mapboxgl-canvas").click({ button: "right", position: { x: 700, y: 300 } });
      await main.page.getByRole("menuitem", { name: "恢复实时" }).click();
      await expect.poll(() => host.getAttribute("data-mode"), POLL).toBe("live");
      await expect.poll(async () => (await stationSubscriptions(shell)).length, POLL).toBe(1);
      await sendTremFrame(main.page, shell, (await stationSubscriptions(shell))[0]!.channel);
      await expect.poll(() => dots(main.page), POLL).toBe("TREM:2");
      expect(await main.page.getByRole("img", { name: "模拟模式" }).count()).toBe(0);

      // Started again: from 8 s the stations shake and the test's detection shows its reaction.
      await startTest();
      await main.page.locator(".station-reaction-card").waitFor(POLL);
      expect(await main.page.locator(".station-reaction-card__title").innerText()).toBe("微弱震动反应");
      for (const [width, height] of [[960, 600], [1440, 960]] as const) {
        await main.page.setViewportSize({ width, height });
        await expect.poll(() => dots(main.page), POLL).toBe("k_NET:16");
        await saveScreenshot(main.page, `observation-simulation-${width}x${height}`);
        expect(await findCutOffText(main.page), `${width}x${height}`).toEqual([]);
      }
      expect(main.pageErrors).toEqual([]);
      expect(settings.pageErrors).toEqual([]);
      await settings.page.close();
      await main.page.close();
    },
    TEST_BUDGET_MS,
  );
});
