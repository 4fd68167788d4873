// The observation map in Chromium on the local fixture style: the stored
// camera follows the projection it was saved for, and the quick settings
// panel switches the fault lines on (their data is read from the program's
// own asset). Then the main page's observation route as the desktop shell
// serves it (the map settings in its front-end record, a fake back end with
// the hub): the context menu, the control group, the colour legend, the pause
// and the projection switch, driven as a user does. Last, the earthquake
// route's map beside it: its own fault-line switch in the settings window,
// and the Wenchuan package imported and started from the settings window's
// library, playing as the page's scene until "恢复实时".

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkQuakePanelNothingCutOff, findCutOffText, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { mainScript, settingsScript } from "./settings-fixtures";
import { startPageServer } from "./page-server";
import { FIXTURE_PUBLIC_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS } from "./budget";
import { wenchuanFixture, wenchuanFixturePackage } from "../src/pages/main/views/earthquake/wenchuan/wenchuan-fixture";

type Harness = typeof globalThis & { __map: { mountHost(settings: unknown): Promise<() => void> }; __unmountHost?: () => void };

const CAMERA_KEY = "quorvel.observation-map-camera.v1";
const PREFERENCES_KEY = "quorvel.app-preferences.v1";

let harness: MapHarness | undefined;
let fixture: MapFixture;
let server: PageServer;
let browser: Browser;
// The built pages with the fixture map beside them.
let route: PageServer | undefined;

beforeAll(async () => {
  harness = await startMapHarness("map-harness");
  ({ fixture, server, browser } = harness);
  route = await startPageServer(undefined, undefined, fixture.handle);
}, BUILD_BUDGET_MS);

afterAll(async () => {
  await route?.close();
  await harness?.close();
});

// A page whose stored preferences and session camera are set before it starts.
async function openWith(size: { width: number; height: number }, ui: Record<string, unknown>, camera: unknown): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize(size);
  await watch.page.addInitScript(
    ([preferencesKey, record, cameraKey, cameraRecord]) => {
      if (sessionStorage.getItem("test-seeded") !== null) return;
      sessionStorage.setItem("test-seeded", "1");
      localStorage.setItem(preferencesKey, record);
      if (cameraRecord !== null) sessionStorage.setItem(cameraKey, cameraRecord);
    },
    [PREFERENCES_KEY, JSON.stringify({ schemaVersion: 3, ui }), CAMERA_KEY, camera === null ? null : JSON.stringify(camera)] as [string, string, string, string | null],
  );
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  await watch.page.evaluate(
    async ({ token, style }) => {
      const page = globalThis as Harness;
      page.__unmountHost = await page.__map.mountHost({ accessToken: token, styleUrl: style });
    },
    { token: FIXTURE_PUBLIC_TOKEN, style: `${server.origin}/fixture/style.json` },
  );
  await watch.page.waitForSelector("canvas.mapboxgl-canvas", { timeout: EVENT_BUDGET_MS });
  return watch;
}

// The camera the view keeps when it unmounts.
async function unmountAndReadCamera(watch: PageWatch): Promise<{ mode: string; center: [number, number]; zoom: number }> {
  return watch.page.evaluate((key) => {
    (globalThis as Harness).__unmountHost?.();
    return JSON.parse(sessionStorage.getItem(key) ?? "null");
  }, CAMERA_KEY);
}

describe("the observation map's stored camera", () => {
  const globeCamera = { mode: "globe", center: [10, 50], zoom: 6.5, bearing: 0, pitch: 0 };

  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) it(`ignores a camera saved for the globe when the map opens flat (${size.width}×${size.height})`, async () => {
    const watch = await openWith(size, { mapProjection: "flat" }, globeCamera);
    await saveScreenshot(watch.page, `observation-map-flat-camera-${size.width}x${size.height}`);
    expect(await findCutOffText(watch.page)).toEqual([]);
    const kept = await unmountAndReadCamera(watch);
    expect(kept.mode).toBe("flat");
    expect(Math.abs(kept.center[0] - 10) + Math.abs(kept.center[1] - 50)).toBeGreaterThan(5);
    expect(kept.zoom).not.toBe(6.5);
    expect(watch.pageErrors).toEqual([]);
    await watch.page.close();
  });

  it("opens where a camera saved for the same projection left it", async () => {
    const watch = await openWith({ width: 960, height: 600 }, { mapProjection: "flat" }, { ...globeCamera, mode: "flat", center: [121.5, 25], zoom: 5 });
    const kept = await unmountAndReadCamera(watch);
    expect([kept.mode, Number(kept.center[0].toFixed(3)), Number(kept.center[1].toFixed(3)), kept.zoom]).toEqual(["flat", 121.5, 25, 5]);
    await watch.page.close();
  });
});

describe("the observation map's quick settings", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) it(`opens beside the cards and switches the fault lines on (${size.width}×${size.height})`, async () => {
    const watch = await openWith(size, {}, null);
    await watch.page.click("button[aria-expanded=false][aria-label='打开地图快捷设置']");
    const faults = await watch.page.waitForSelector("[data-quick-settings] [data-control=faults]", { timeout: EVENT_BUDGET_MS });
    expect(await faults.getAttribute("aria-checked")).toBe("false");
    await faults.click();
    await expect.poll(() => faults.getAttribute("aria-checked"), { timeout: EVENT_BUDGET_MS }).toBe("true");
    // The lines are read from the program's own asset once the switch is on.
    await expect.poll(() => watch.requests.some((url) => /gem-active-faults-external[^/]*\.geojson$/.test(url)), { timeout: EVENT_BUDGET_MS }).toBe(true);
    await saveScreenshot(watch.page, `observation-map-quick-settings-${size.width}x${size.height}`);
    expect(await findCutOffText(watch.page)).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    await watch.page.close();
  });
});

// ---- The observation route -------------------------------------------------------------

const SIZES = [{ width: 960, height: 600 }, { width: 1440, height: 960 }];

interface RoutePage {
  watch: PageWatch;
  page: Page;
  shell: PageFakeBackend;
}

// The main page on a map route ("#/observations" unless named) with the given stored preferences, once its map is ready.
// `zoomLabels`: the names of the two maps' zoom buttons in the page's language.
async function openRoute(
  size: { width: number; height: number },
  ui: Record<string, unknown>,
  path = "/observations",
  zoomLabels: readonly string[] = ["放大", "放大地图"],
): Promise<RoutePage> {
  const origin = route!.origin;
  const watch = await openPage(browser, origin);
  await watch.page.setViewportSize(size);
  await watch.page.addInitScript((record) => Object.assign(window, { __QUORVEL_CONFIG__: record }), {
    "map-access-token": FIXTURE_PUBLIC_TOKEN,
    "map-style-url": `${origin}/fixture/style.json`,
  });
  const shell = await installFakeBackend(
    watch.page,
    mainScript(ui, { subscribe_map_feeds: { value: [] }, renew_map_feed_subscription: { value: true }, acknowledge_map_feed: { value: null } }),
  );
  await watch.page.goto(`${origin}/index.html#${path}`);
  // Either map's zoom control is enabled once its map is ready.
  const zoomButtons = zoomLabels.map((label) => `button[aria-label='${label}']`).join(", ");
  await watch.page.waitForSelector(`[role=toolbar] :is(${zoomButtons}):not([disabled])`, { timeout: EVENT_BUDGET_MS });
  return { watch, page: watch.page, shell };
}

const cameraMarks = (page: Page) =>
  page.locator(".observation-map-host").evaluate((host: HTMLElement) => `${host.dataset.mapBearing}/${host.dataset.mapPitch}`);
const storedZoom = (page: Page) => page.evaluate((key) => (JSON.parse(sessionStorage.getItem(key) ?? "null") as { zoom: number } | null)?.zoom ?? null, CAMERA_KEY);

// Turns and tilts the map from the keyboard, a step at a time (15° of bearing, 10° of pitch).
async function turn(page: Page, bearingSteps: number, pitchSteps: number): Promise<void> {
  await page.focus("canvas.mapboxgl-canvas");
  const [bearing, pitch] = (await cameraMarks(page)).split("/").map(Number) as [number, number];
  for (let step = 1; step <= bearingSteps; step += 1) {
    await page.keyboard.press("Shift+ArrowRight");
    await expect.poll(() => cameraMarks(page)).toBe(`${(bearing + 15 * step).toFixed(1)}/${pitch.toFixed(1)}`);
  }
  for (let step = 1; step <= pitchSteps; step += 1) {
    await page.keyboard.press("Shift+ArrowUp");
    await expect.poll(() => cameraMarks(page)).toBe(`${(bearing + 15 * bearingSteps).toFixed(1)}/${(pitch + 10 * step).toFixed(1)}`);
  }
}

const openMenu = async (page: Page) => {
  await page.locator("canvas.mapboxgl-canvas").click({ button: "right", position: { x: 300, y: 260 } });
  await page.waitForSelector(".station-color-menu[role=menu]", { timeout: EVENT_BUDGET_MS });
};
const chooseInMenu = async (page: Page, name: string) => {
  await openMenu(page);
  await page.getByRole("menuitem", { name }).click();
  await page.waitForSelector(".station-color-menu", { state: "detached", timeout: EVENT_BUDGET_MS });
};
const control = (page: Page, name: string) => page.locator(`.map-controls button[aria-label='${name}']`);

type SavedView = { longitude: number; latitude: number; zoom: number; bearing: number; pitch: number };
const savedDefaultView = async (shell: PageFakeBackend): Promise<SavedView | null> => {
  const saves = (await shell.calls()).filter((call) => call.name === "save_app_preferences");
  const ui = (saves.at(-1)?.args as { preferences?: { ui?: { mapDefaultView?: SavedView | null } } } | undefined)?.preferences?.ui;
  return ui?.mapDefaultView ?? null;
};

describe("the observation route's context menu and controls", () => {
  it("keeps the current view as the default, goes back to it, and opens there again", async () => {
    const size = SIZES[0]!;
    const first = await openRoute(size, { mapProjection: "globe" });
    const { page } = first;
    expect(await page.locator(".station-color-legend figcaption").innerText()).toBe("计测震度");
    await turn(page, 1, 1);
    await openMenu(page);
    await saveScreenshot(page, `observation-route-menu-${size.width}x${size.height}`);
    expect(await findCutOffText(page)).toEqual([]);
    await page.getByRole("menuitem", { name: "将当前视角设为默认" }).click();
    await expect.poll(async () => {
      const view = await savedDefaultView(first.shell);
      return view && [view.bearing, view.pitch].map((value) => value.toFixed(1));
    }).toEqual(["15.0", "10.0"]);
    const saved = (await savedDefaultView(first.shell))!;

    // North-up levels the view; the default view is the one just kept.
    await control(page, "重置方向").click();
    await expect.poll(() => cameraMarks(page)).toBe("0.0/0.0");
    await control(page, "回到默认视角").click();
    await expect.poll(() => cameraMarks(page)).toBe("15.0/10.0");
    const zoom = (await storedZoom(page))!;
    await control(page, "放大").click();
    await expect.poll(() => storedZoom(page)).toBeCloseTo(zoom + 1, 5);

    // The list toggle folds the right-hand panels and brings them back.
    await control(page, "收起列表").click();
    await page.waitForSelector(".eq-level-card", { state: "detached", timeout: EVENT_BUDGET_MS });
    await saveScreenshot(page, `observation-route-list-folded-${size.width}x${size.height}`);
    await control(page, "展开列表").click();
    await page.waitForSelector(".eq-level-card", { timeout: EVENT_BUDGET_MS });
    expect(first.watch.pageErrors).toEqual([]);
    await page.close();

    // The back end now holds the view: the map opens there.
    const again = await openRoute(size, { mapProjection: "globe", mapDefaultView: saved });
    await expect.poll(() => cameraMarks(again.page)).toBe("15.0/10.0");
    await saveScreenshot(again.page, `observation-route-default-view-${size.width}x${size.height}`);
    expect(await findCutOffText(again.page)).toEqual([]);
    expect(again.watch.pageErrors).toEqual([]);
    await again.page.close();
  });

  it("pauses: the shown time stands still and station frames sent meanwhile land on resume", async () => {
    const { page, shell, watch } = await openRoute(SIZES[1]!, {});
    let channel: number | null = null;
    await expect.poll(async () => {
      const ref = ((await shell.calls()).find((call) => call.name === "subscribe_map_feeds")?.args as { onUpdate?: unknown } | undefined)?.onUpdate;
      channel = typeof ref === "string" ? Number(ref.slice(ref.indexOf(":") + 1)) : null;
      return channel;
    }).not.toBeNull();
    const time = page.locator(".map-time-card__time");
    const drawn = () => page.locator(".observation-map-canvas").getAttribute("data-drawn-stations");

    // The page's clock (the back end's network time), for frames stamped as the hub stamps them.
    const clockOffset = Date.parse((await time.getAttribute("datetime"))!) - (await page.evaluate(() => Date.now()));
    await openMenu(page);
    await saveScreenshot(page, "observation-route-menu-1440x960");
    expect(await findCutOffText(page)).toEqual([]);
    await page.getByRole("menuitem", { name: "暂停更新" }).click();
    await page.waitForSelector(".map-time-status-light[data-paused]", { timeout: EVENT_BUDGET_MS });
    const frozen = await time.innerText();
    const drawnBefore = await drawn();
    const sentAt = await page.evaluate(() => Date.now());
    const tremAt = new Date(sentAt + clockOffset).toISOString();
    await shell.post(channel!, {
      source: "trem",
      version: 1,
      health: { status: "ready", reason: null, frameTime: tremAt, partial: false },
      data: {
        frameTime: tremAt,
        payload: { ts: sentAt + clockOffset, source: "core-tw-1", stations: { "101": { pga: 12.5, i: 2.6 }, "102": { pga: 8.1, i: 2.2 } } },
        // SYNTHETIC station metadata in the TREM resource form.
        stationMetadata: JSON.stringify({ "101": { net: "MS-Net", info: [{ lat: 25.03, lon: 121.56, name: "合成台北" }] }, "102": { net: "SE-Net", info: [{ lat: 22.62, lon: 120.3, name: "合成高雄" }] } }),
      },
    });
    // Long enough for a running clock to show another second and for the frame to have been drawn.
    await page.waitForFunction((since) => Date.now() - since > 2_200, sentAt, { timeout: EVENT_BUDGET_MS });
    expect(await time.innerText()).toBe(frozen);
    expect(await drawn()).toBe(drawnBefore);
    expect(await page.locator(".station-color-legend__maximum").count()).toBe(0);

    await chooseInMenu(page, "恢复更新");
    await expect.poll(() => time.innerText()).not.toBe(frozen);
    await expect.poll(async () => Number(await drawn())).toBe(Number(drawnBefore ?? 0) + 2);
    await expect.poll(() => page.locator(".station-color-legend__maximum").innerText()).toBe("当前最大值: 2.6");
    await saveScreenshot(page, "observation-route-resumed-1440x960");
    expect(await findCutOffText(page)).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });

  it("names the legend's current maximum in the page's language", async () => {
    const { page, shell, watch } = await openRoute(SIZES[1]!, { locale: "en" }, "/observations", ["Zoom in"]);
    let channel: number | null = null;
    await expect.poll(async () => {
      const ref = ((await shell.calls()).find((call) => call.name === "subscribe_map_feeds")?.args as { onUpdate?: unknown } | undefined)?.onUpdate;
      channel = typeof ref === "string" ? Number(ref.slice(ref.indexOf(":") + 1)) : null;
      return channel;
    }).not.toBeNull();
    const time = page.locator(".map-time-card__time");
    const clockOffset = Date.parse((await time.getAttribute("datetime"))!) - (await page.evaluate(() => Date.now()));
    const sentAt = await page.evaluate(() => Date.now());
    const tremAt = new Date(sentAt + clockOffset).toISOString();
    await shell.post(channel!, {
      source: "trem",
      version: 1,
      health: { status: "ready", reason: null, frameTime: tremAt, partial: false },
      data: {
        frameTime: tremAt,
        payload: { ts: sentAt + clockOffset, source: "core-tw-1", stations: { "101": { pga: 12.5, i: 2.6 } } },
        // SYNTHETIC station metadata in the TREM resource form.
        stationMetadata: JSON.stringify({ "101": { net: "MS-Net", info: [{ lat: 25.03, lon: 121.56, name: "合成台北" }] } }),
      },
    });
    await expect.poll(() => page.locator(".station-color-legend__maximum").innerText()).toBe("Current maximum: 2.6");
    await saveScreenshot(page, "observation-route-legend-en-1440x960");
    expect(await findCutOffText(page)).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });

  it("levels the view on a projection switch either way", async () => {
    const tokyo = { longitude: 139.7, latitude: 35.7, zoom: 5, bearing: 30, pitch: 40 };
    const main = await openRoute({ width: 960, height: 600 }, { mapProjection: "globe", mapDefaultView: tokyo });
    await expect.poll(() => cameraMarks(main.page)).toBe("30.0/40.0");
    const settings = await openPage(browser, route!.origin);
    await installFakeBackend(settings.page, settingsScript());
    await settings.page.goto(`${route!.origin}/settings.html#/settings?section=map`);
    const choose = async (projection: string) => {
      await settings.page.locator(`button[data-projection=${projection}]`).first().click();
      await expect.poll(() => main.page.locator(".observation-map-host").getAttribute("data-projection")).toBe(projection);
    };

    await choose("flat");
    await expect.poll(() => cameraMarks(main.page)).toBe("0.0/0.0");
    // The flat map turned and tilted again by the default view.
    await control(main.page, "回到默认视角").click();
    await expect.poll(() => cameraMarks(main.page)).toBe("30.0/40.0");
    await choose("globe");
    await expect.poll(() => cameraMarks(main.page)).toBe("0.0/0.0");
    // Above zoom 2.8 the globe also widens to 2.3.
    await expect.poll(() => storedZoom(main.page)).toBeCloseTo(2.3, 5);
    expect(main.watch.pageErrors).toEqual([]);
    expect(settings.pageErrors).toEqual([]);
    await settings.page.close();
    await main.page.close();
  });
});

describe("the earthquake map's fault lines", () => {
  it("\"显示断裂带\" in the earthquake map's settings draws them on that map only", async () => {
    const japan = { longitude: 138, latitude: 37, zoom: 4.2, bearing: 0, pitch: 0 };
    const main = await openRoute(SIZES[0]!, { mapProjection: "flat", mapDefaultView: japan }, "/disasters/earthquake");
    const drawnFaults = async (canvas: string) => Number((await main.page.locator(canvas).getAttribute("data-rendered-faults")) ?? Number.NaN);
    await expect.poll(() => drawnFaults(".quake-map__canvas")).toBe(0);
    const settings = await openPage(browser, route!.origin);
    await installFakeBackend(settings.page, settingsScript());
    await settings.page.goto(`${route!.origin}/settings.html#/settings?section=map`);
    await settings.page.locator('[data-map="geological"] [data-control="faults"]').click();
    await expect.poll(() => drawnFaults(".quake-map__canvas")).toBeGreaterThan(0);
    await saveScreenshot(main.page, "earthquake-map-faults-960x600");

    // The observation map keeps its own switch: off, no lines; on, lines.
    await main.page.getByRole("link", { name: "综合观测地图" }).click();
    await expect.poll(() => drawnFaults(".observation-map-canvas")).toBe(0);
    await main.page.getByRole("button", { name: "打开地图快捷设置" }).click();
    const quickFaults = main.page.locator("[data-quick-settings] [data-control=faults]");
    expect(await quickFaults.getAttribute("aria-checked")).toBe("false");
    await quickFaults.click();
    await expect.poll(() => drawnFaults(".observation-map-canvas")).toBeGreaterThan(0);
    expect(main.watch.pageErrors).toEqual([]);
    expect(settings.pageErrors).toEqual([]);
    await settings.page.close();
    await main.page.close();
  });
});

describe("the Wenchuan scene on the earthquake map", () => {
  for (const size of SIZES) {
    it(`starts from the settings window's library with its panel, history list, replay stations and camera, and leaves for live (${size.width}x${size.height})`, async () => {
      const main = await openRoute(size, { mapProjection: "flat" }, "/disasters/earthquake");
      const page = main.page;
      // The camera's flight to the scene lands at once when motion is reduced.
      await page.emulateMedia({ reducedMotion: "reduce" });
      const settings = await openPage(browser, route!.origin);
      await installFakeBackend(settings.page, settingsScript());
      await settings.page.goto(`${route!.origin}/settings.html#/settings?section=disasters`);
      await settings.page.click("[data-action=qwr-import]");
      const bytes = await wenchuanFixturePackage(await wenchuanFixture());
      await settings.page.setInputFiles("input[data-input=qwr-file]", { name: "wenchuan.qwr", mimeType: "application/octet-stream", buffer: Buffer.from(bytes) });
      await expect.poll(() => settings.page.textContent("[data-import-result]")).toBe("已保存：汶川合成测试场景");
      await settings.page.click("[data-action=qwr-import-close]");
      await settings.page.locator('.qwr-item[data-scenario="wenchuan-2008"] [data-action=qwr-start]').click();

      await expect.poll(() => page.locator('[data-test="wenchuan-counts"]').textContent()).toBe("目录 2 台 · 已对齐 1 台");
      // The scene's two stations are drawn by the automatic engine's layer, and the camera is over Wenchuan.
      const canvas = page.locator(".quake-map__canvas");
      await expect.poll(() => canvas.getAttribute("data-rendered-engine-stations")).toBe("2");
      expect([await canvas.getAttribute("data-map-center"), await canvas.getAttribute("data-map-zoom")]).toEqual(["104.00,31.00", "5.50"]);
      expect(await page.locator(".quake-page").getAttribute("data-mode")).toBe("wenchuan");
      expect(await page.locator('[data-test="wenchuan-catalogue-note"]').textContent()).toBe("震前历史目录 · CENC 场景标签原始资料含 US / ISC 等来源；不含主震及震后事件。");
      expect(await page.locator(".catalogue-row__place").allTextContents()).toEqual(["合成前震"]);
      expect(await page.locator('[data-test="time-card"]').getAttribute("data-details")).toBe(
        "真实波形 + 模型重建时间轴 + 架空定位结果\nHYP、波圈和烈度为架空估算；CENC 为目录场景标签",
      );
      await checkQuakePanelNothingCutOff(page, `earthquake-map-wenchuan-${size.width}x${size.height}`);
      await page.locator('[data-test="wenchuan-restore-live"]').click();
      await expect.poll(() => page.locator(".quake-page").getAttribute("data-mode")).toBe("live");
      expect(await page.locator('[data-test="wenchuan-panel"]').count()).toBe(0);
      await expect.poll(() => canvas.getAttribute("data-rendered-engine-stations")).toBe("0");
      expect(main.watch.pageErrors).toEqual([]);
      expect(settings.pageErrors).toEqual([]);
      await settings.page.close();
      await page.close();
    });
  }
});
