// The earthquake page's two explorers in Chromium under the production
// policy, on the local fixture map: the strong-motion explorer with a scripted
// archive and public list, and the world explorer with a scripted USGS answer
// over a generated (synthetic) background file, at their window sizes.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser, type RouteHandler } from "./browser";
import type { Page } from "playwright-core";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { copyHarnessPage } from "./harness/copy";
import { closeHarness } from "./harness/harness-suite";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startPageServer, type PageServer } from "./page-server";

let server: PageServer;
let browser: Browser;
let harnessDir = "";
const BACKGROUND_FILE = "synthetic-hypocenters.dat";

// A synthetic background in the shipped layout: float32 longitude, latitude, −depth (m).
function syntheticBackground(): Buffer {
  const points: number[] = [];
  for (let longitude = 120; longitude <= 150; longitude += 2) {
    for (let depth = 0; depth <= 600; depth += 100) points.push(longitude, 20 + (depth / 600) * 20, -depth * 1000);
  }
  const buffer = Buffer.alloc(points.length * 4);
  points.forEach((value, i) => buffer.writeFloatLE(value, i * 4));
  return buffer;
}

beforeAll(async () => {
  harnessDir = await copyHarnessPage("explorer-harness");
  writeFileSync(join(harnessDir, BACKGROUND_FILE), syntheticBackground());
  server = await startPageServer(undefined, harnessDir, createMapFixture().handle);
  browser = await launchBrowser();
}, BUILD_BUDGET_MS);

afterAll(() => closeHarness({ browser, server, harnessDir }));

const SIZES = [
  { width: 960, height: 600 },
  { width: 1440, height: 960 },
];
type MapState = { center: [number, number]; zoom: number; pitch: number; layers: string[] } | null;
const mapState = (page: Page) => page.evaluate(() => (globalThis as unknown as { __explorers: { mapState(): MapState } }).__explorers.mapState());
const mapSettled = (page: Page) => page.evaluate(() => (globalThis as unknown as { __explorers: { mapSettled(): Promise<boolean> } }).__explorers.mapSettled());
const mapSettings = () => ({ accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` });
const json = (body: unknown, status = 200): RouteHandler => (route) =>
  route.fulfill({ status, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify(body) });

// Beijing wall-clock text of a moment.
const beijing = (ms: number) => new Date(ms + 8 * 3_600_000).toISOString().slice(0, 19).replace("T", " ");
const eventTime = beijing(Date.now() - 86_400_000);

function publicRows(): string[][] {
  const stations = [
    ["51WCW", "6.2", "II", "120.50", "8.25", "55.6"],
    ["51MXT", "5.4", "", "60.20", "4.10", "71.0"],
    ["51LXM", "4.0", "III", "20.40", "1.05", "102.3"],
  ];
  return stations.map(([station, intensity, site, pga, pgv, distance]) => [eventTime, "31.00", "103.40", "12", "5.6", "四川汶川县", "SC", station!, distance!, intensity!, site!, pga!, pgv!]);
}

function archive(): { manifest: unknown; month: string; body: string } {
  const month = eventTime.slice(0, 7);
  const row = (station: string, latitude: string, longitude: string, site: string) =>
    ["CENC1", eventTime, "31.00", "103.40", "12", "四川汶川县", "5.6", "SC", station, `${station} 台`, latitude, longitude, "", "", "", "", site, ...new Array(7).fill("")];
  const body = JSON.stringify({ schemaVersion: 1, month, rows: [row("51WCW", "31.30", "103.20", "II"), row("51MXT", "31.70", "103.90", "")] });
  return { manifest: null, month, body };
}

describe("the strong-motion explorer", () => {
  for (const size of SIZES) {
    it(
      `lists the public stations with the archive's coordinates at ${size.width}×${size.height}`,
      async () => {
        const { month, body } = archive();
        const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(body));
        const sha256 = Buffer.from(digest).toString("hex");
        const manifest = {
          schemaVersion: 1,
          snapshot: "xls-00112233445566ff",
          publishedAt: new Date().toISOString(),
          totalRecords: 2,
          firstDate: "2020-01-01",
          lastDate: eventTime.slice(0, 10),
          months: [{ month, sha256, records: 2, bytes: Buffer.byteLength(body) }],
        };
        const publicAnswer = { rows: publicRows(), total: 3, page: 1, pageCount: 1, sourceUrl: "https://data.earthquake.cn/", fetchedAt: new Date().toISOString() };
        const routes: Record<string, RouteHandler> = {
          "https://api.quorvel.com": (route) => {
            const path = new URL(route.request().url()).pathname;
            if (path === "/v1/observations/ground-motion") return json(publicAnswer)(route);
            if (path === "/datasets/ground-motion/manifest.json") return json(manifest)(route);
            if (path === `/datasets/ground-motion/xls-00112233445566ff/${month}.json`)
              return route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body });
            return route.abort("blockedbyclient");
          },
        };
        const watch = await openPage(browser, server.origin, routes);
        const { page } = watch;
        await page.setViewportSize(size);
        await page.goto(`${server.origin}/index.html`);
        await page.waitForSelector("body[data-ready=true]", { state: "attached" });
        await page.evaluate((settings) => (globalThis as unknown as { __explorers: { mountGroundMotion(s: unknown): void } }).__explorers.mountGroundMotion(settings), mapSettings());
        // The public rows come first; the archive's coordinates (and with them
        // the distances) join them when the archive has loaded.
        const rows = () =>
          page.locator(".gm__stations li").evaluateAll((items) =>
            items.map((item) => Array.from(item.querySelectorAll("strong, small, .gm__value"), (part) => part.textContent!.trim()).join(" ")),
          );
        await expect
          .poll(rows, { timeout: EVENT_BUDGET_MS })
          .toEqual(["SC/51WCW II · 55.6 km 6.2", "SC/51MXT 场地未提供 · 71.0 km 5.4", "SC/51LXM III · 坐标缺失 4.0"]);
        await expect.poll(() => page.locator(".gm__summary strong").allTextContents()).toEqual(["6.2", "2 / 3"]);
        expect(await page.locator(".gm__status p").allTextContents()).toEqual([
          `雀维存档已载入 2 条台站记录 · 存档最新事件 ${eventTime.slice(0, 10)} · 官方完整下载数据`,
          expect.stringMatching(/^公开查询已载入 3 \/ 3 条 · \d\d:\d\d:\d\d 获取$/),
        ]);
        await page.locator(".gm__stations li button").first().click();
        await expect.poll(() => page.locator(".gm__station-card strong").textContent()).toBe("51WCW 台 · SC/51WCW");
        expect(await page.locator(".gm__station-card").textContent()).toContain("雀维存档（官方完整下载） · 官方公开查询");
        await page.locator(".gm__metrics button", { hasText: "PGA" }).click();
        await expect.poll(() => page.locator(".gm__value").allTextContents()).toEqual(["120.50", "60.20", "20.40"]);
        await expect.poll(() => page.locator(".ground-motion-map__notice").count(), { timeout: EVENT_BUDGET_MS }).toBe(0);
        await expect
          .poll(async () => (await mapState(page))?.layers, { timeout: EVENT_BUDGET_MS })
          .toEqual(["ground-motion-stations", "ground-motion-values", "ground-motion-epicenter"]);
        // The map frames the epicentre and the two stations with coordinates.
        const framed = (await mapState(page))!;
        expect(Math.abs(framed.center[0] - 103.55)).toBeLessThan(0.5);
        expect(Math.abs(framed.center[1] - 31.35)).toBeLessThan(0.5);
        expect(await mapSettled(page)).toBe(true);
        expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
        expect(watch.pageErrors).toEqual([]);
        await saveScreenshot(page, `ground-motion-explorer-${size.width}x${size.height}`);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }

  it(
    "refuses a range over 31 days with its text",
    async () => {
      const watch = await openPage(browser, server.origin, { "https://api.quorvel.com": json({}, 404) });
      const { page } = watch;
      await page.setViewportSize(SIZES[0]!);
      await page.goto(`${server.origin}/index.html`);
      await page.waitForSelector("body[data-ready=true]", { state: "attached" });
      await page.evaluate((settings) => (globalThis as unknown as { __explorers: { mountGroundMotion(s: unknown): void } }).__explorers.mountGroundMotion(settings), mapSettings());
      await expect.poll(() => page.locator(".gm__status p").allTextContents(), { timeout: EVENT_BUDGET_MS }).toContain("当前后台尚未启用强震动查询；可导入官方数据查看地图。");
      await page.locator(".gm__query input").nth(0).fill("2024-01-01");
      await page.locator(".gm__query input").nth(1).fill("2024-02-02");
      await page.locator(".gm__query button").click();
      await expect.poll(() => page.locator(".gm__error").textContent()).toBe("请选择 2020 年起、不超过 31 天的日期范围。");
      await page.close();
    },
    TEST_BUDGET_MS,
  );
});

function usgsFeature(id: string, longitude: number, latitude: number, depth: number, magnitude: number, hoursAgo: number, place: string) {
  return {
    type: "Feature",
    id,
    properties: { type: "earthquake", mag: magnitude, place, time: Date.now() - hoursAgo * 3_600_000, updated: Date.now(), url: `https://earthquake.usgs.gov/earthquakes/eventpage/${id}`, mmi: 4.2 },
    geometry: { type: "Point", coordinates: [longitude, latitude, depth] },
  };
}

describe("the world explorer", () => {
  for (const size of SIZES) {
    it(
      `queries USGS and lists the hypocentres over the background at ${size.width}×${size.height}`,
      async () => {
        const requests: string[] = [];
        const collection = {
          type: "FeatureCollection",
          features: [
            usgsFeature("us7000a1", 142.4, 38.3, 35, 6.1, 2, "Near the east coast of Honshu, Japan"),
            usgsFeature("us7000a2", 138.9, 29.1, 420, 5.2, 30, "Bonin Islands, Japan region"),
            usgsFeature("us7000a3", 121.6, 23.9, 12, 4.8, 50, "Hualien, Taiwan"),
          ],
        };
        const watch = await openPage(browser, server.origin, {
          "https://earthquake.usgs.gov": (route) => {
            requests.push(route.request().url());
            return json(collection)(route);
          },
        });
        const { page } = watch;
        await page.setViewportSize(size);
        await page.goto(`${server.origin}/index.html`);
        await page.waitForSelector("body[data-ready=true]", { state: "attached" });
        await page.evaluate(
          ({ settings, background }) =>
            (globalThis as unknown as { __explorers: { mountWorld(s: unknown, b: string): void } }).__explorers.mountWorld(settings, background),
          { settings: mapSettings(), background: `${server.origin}/${BACKGROUND_FILE}` },
        );
        expect(await page.locator(".world__state").textContent()).toBe("查询后可按震级、深度和时间探索。");
        // The map's buttons wait for the map.
        await expect.poll(() => page.locator(".world__tools button").first().isEnabled(), { timeout: EVENT_BUDGET_MS }).toBe(true);
        expect(await mapState(page)).toMatchObject({ center: [135, 25], zoom: 1.8, pitch: 55, layers: ["world-earthquake-hypocenters"] });
        await page.locator(".world__actions .primary").click();
        await expect.poll(() => page.locator(".world__list li").count(), { timeout: EVENT_BUDGET_MS }).toBe(3);
        expect(new URL(requests[0]!).searchParams.get("limit")).toBe("10001");
        expect(await page.locator(".world__state").textContent()).toMatch(/^已载入 3 场 · \d{4}-\d\d-\d\d — \d{4}-\d\d-\d\d UTC · M ≥ 2\.5 · 0–1000 km · 全球$/);
        await page.locator(".world__list li button").nth(1).click();
        await expect.poll(() => page.locator(".world__card strong").textContent()).toBe("Bonin Islands, Japan region");
        expect(await page.locator(".world__card dd").allTextContents()).toContain("深度 420.0 km");
        await expect.poll(() => page.locator(".world__background").count(), { timeout: EVENT_BUDGET_MS }).toBe(0);
        expect(await mapSettled(page)).toBe(true);
        expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
        expect(watch.pageErrors).toEqual([]);
        await saveScreenshot(page, `world-explorer-${size.width}x${size.height}`);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }

  it(
    "says the background could not be loaded when the build ships none, and a query that cannot reach USGS",
    async () => {
      const watch = await openPage(browser, server.origin, { "https://earthquake.usgs.gov": (route) => route.abort("connectionrefused") });
      const { page } = watch;
      await page.setViewportSize(SIZES[0]!);
      await page.goto(`${server.origin}/index.html`);
      await page.waitForSelector("body[data-ready=true]", { state: "attached" });
      await page.evaluate((settings) => (globalThis as unknown as { __explorers: { mountWorld(s: unknown, b: null): void } }).__explorers.mountWorld(settings, null), mapSettings());
      await expect.poll(() => page.locator(".world__background").textContent(), { timeout: EVENT_BUDGET_MS }).toContain("历史背景未能加载，查询结果仍可使用。");
      // USGS cannot be reached either: the query says so in the page's words.
      await expect.poll(() => page.locator(".world__tools button").first().isEnabled(), { timeout: EVENT_BUDGET_MS }).toBe(true);
      await page.locator(".world__actions .primary").click();
      await expect.poll(() => page.locator(".world__error").textContent().catch(() => null), { timeout: EVENT_BUDGET_MS }).toBe("查询未完成：请检查网络后重试。");
      await page.close();
    },
    TEST_BUDGET_MS,
  );
});
