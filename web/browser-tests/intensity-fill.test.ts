// The regional intensity fill on the built main page in Chromium, on both maps
// that draw it (the observation route and the earthquake page), with the local
// fixture style of the front-end record and the fake back end answering the hub.
// Stations reach the page as hub frames; the checks read the areas the map has
// rendered (the canvas's data mark comes from the map's rendered features).

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { findCutOffText, saveScreenshot } from "./browser";
import type { PageFakeBackend } from "./fake-backend";
import { mapRouteSuite, openMainRoute, type MainRoutePage } from "./map-route";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { cencWarningSection } from "./warning-fixtures";

const suite = mapRouteSuite();

// Taiwan in view: the filled townships must be on screen to be rendered.
const TAIWAN_VIEW = { longitude: 121, latitude: 23.8, zoom: 6, bearing: 0, pitch: 0 };
const MAPS = [
  { name: "the observation map", route: "/observations", canvas: ".observation-map-canvas" },
  { name: "the earthquake map", route: "/disasters/earthquake", canvas: ".quake-map__canvas" },
];

async function openMap(
  route: string,
  canvas: string,
  size = { width: 960, height: 600 },
  ui: Record<string, unknown> = { mapDefaultView: TAIWAN_VIEW },
): Promise<MainRoutePage> {
  const opened = await openMainRoute(suite, route, { size, ui: { mapProjection: "flat", ...ui } });
  await opened.page.waitForSelector(`${canvas} canvas.mapboxgl-canvas`, { timeout: EVENT_BUDGET_MS });
  return opened;
}

// The update channel of the page's subscription that carries TREM.
async function tremChannel(shell: PageFakeBackend): Promise<number> {
  const find = async () =>
    (await shell.calls()).filter((call) => call.name === "subscribe_map_feeds" && JSON.stringify(call.args).includes('"trem"')).at(-1);
  await expect.poll(async () => (await find()) !== undefined, { timeout: EVENT_BUDGET_MS }).toBe(true);
  const ref = String(((await find())!.args as { onUpdate: unknown }).onUpdate);
  return Number(ref.slice(ref.indexOf(":") + 1));
}

// SYNTHETIC TREM stations in the resource form: Taipei, Hualien, Kaohsiung.
const STATIONS = JSON.stringify({
  "301": { net: "MS-Net", info: [{ lat: 25.03, lon: 121.56, name: "合成台北" }] },
  "302": { net: "MS-Net", info: [{ lat: 23.98, lon: 121.6, name: "合成花莲" }] },
  "303": { net: "SE-Net", info: [{ lat: 22.62, lon: 120.3, name: "合成高雄" }] },
});

// The hub numbers each source's envelopes; the page drops one it has seen.
let tremVersion = 0;

async function sendTrem(shell: PageFakeBackend, channel: number, at: number, readings: Record<string, { pga: number; i: number }>): Promise<void> {
  const frameTime = new Date(at).toISOString();
  await shell.post(channel, {
    source: "trem",
    version: ++tremVersion,
    health: { status: "ready", reason: null, frameTime, partial: false },
    data: { frameTime, payload: { ts: at, source: "core-tw-1", stations: readings }, stationMetadata: STATIONS },
  });
}

// The picture at both window sizes, with nothing cut off: the map is redrawn
// at the new size (two animation frames) before each screenshot.
async function screenshotsAtBothSizes(page: Page, name: string): Promise<void> {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await saveScreenshot(page, `${name}-${size.width}x${size.height}`);
    expect(await findCutOffText(page)).toEqual([]);
  }
}

const renderedAreas = async (page: Page, canvas: string) => (await page.locator(canvas).getAttribute("data-rendered-areas")) ?? "";
// Hualien City, the township that holds 121.60° E, 23.98° N.
const HUALIEN = "CN-TW-10015010";

describe("the fill without a warning", () => {
  for (const map of MAPS) {
    it(
      `${map.name}: a station reading 0.6 fills its township with class 1; one at 0.4 or 31 s old fills nothing`,
      async () => {
        const { page, shell, pageErrors } = await openMap(map.route, map.canvas);
        const channel = await tremChannel(shell);
        const now = () => page.evaluate(() => Date.now());
        // Taipei reads 0.6 but its frame is 31 s old; it stays on the map with that time.
        await sendTrem(shell, channel, (await now()) - 31_000, { "301": { pga: 6, i: 0.6 } });
        // Hualien reads 0.6 and Kaohsiung 0.4, both now: only Hualien's township fills.
        await sendTrem(shell, channel, await now(), { "302": { pga: 6, i: 0.6 }, "303": { pga: 3, i: 0.4 } });
        await expect.poll(() => renderedAreas(page, map.canvas), { timeout: EVENT_BUDGET_MS }).toBe(`${HUALIEN}:1`);
        await screenshotsAtBothSizes(page, `intensity-fill-observed-${map.route.split("/").at(-1)}`);
        expect(pageErrors).toEqual([]);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }
});

// The update channel of the page's subscription that carries the warnings.
async function eewChannel(shell: PageFakeBackend): Promise<number> {
  const find = async () =>
    (await shell.calls()).filter((call) => call.name === "subscribe_map_feeds" && JSON.stringify(call.args).includes('"eew"')).at(-1);
  await expect.poll(async () => (await find()) !== undefined, { timeout: EVENT_BUDGET_MS }).toBe(true);
  const ref = String(((await find())!.args as { onUpdate: unknown }).onUpdate);
  return Number(ref.slice(ref.indexOf(":") + 1));
}

describe("the fill of a Chinese warning", () => {
  const SICHUAN_VIEW = { longitude: 104.07, latitude: 30.7, zoom: 4.5, bearing: 0, pitch: 0 };
  for (const map of MAPS) {
    it(
      `${map.name}: a CENC M 6.0 near Chengdu fills Sichuan; at Chengdu in CSIS the arrival card says 烈度 7`,
      async () => {
        const { page, shell, pageErrors } = await openMap(map.route, map.canvas, { width: 1440, height: 960 }, {
          mapDefaultView: SICHUAN_VIEW,
          userMapLocation: { longitude: 104.07, latitude: 30.67 },
          seismicIntensityScale: "csis",
        });
        const channel = await eewChannel(shell);
        const now = await page.evaluate(() => Date.now());
        await shell.post(channel, { source: "eew", version: 1, health: { status: "ready", reason: null, frameTime: null }, data: cencWarningSection(now) });
        await expect.poll(async () => (await renderedAreas(page, map.canvas)).split(" ").filter((area) => area.startsWith("CN-510000:")), { timeout: EVENT_BUDGET_MS }).toHaveLength(1);
        // The mainland correction raises Chengdu's estimate by one.
        await expect.poll(() => page.locator(".eew-arrival-card__estimate strong").innerText(), { timeout: EVENT_BUDGET_MS }).toBe("烈度 7");
        await screenshotsAtBothSizes(page, `intensity-fill-mainland-${map.route.split("/").at(-1)}`);
        expect(pageErrors).toEqual([]);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }
});
