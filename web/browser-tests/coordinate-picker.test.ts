// The coordinate picker in Chromium under the production policy, on the local
// fixture map, at the settings window's two sizes: the dialog's texts and
// focus, a click choosing a point, a longitude past the antimeridian stored
// wrapped, confirming, and the failure text when no map can load.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

type Harness = typeof globalThis & {
  __map: { mountPicker(props: Record<string, unknown>): unknown[]; clickMapAt(lng: number, lat: number): void };
  __events?: unknown[];
};

let harness: MapHarness | undefined;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harness = await startMapHarness("map-harness");
  ({ server, browser } = harness);
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

async function openPicker(size: { width: number; height: number }, props: Record<string, unknown>): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize(size);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  await watch.page.evaluate((given) => {
    const harness = globalThis as Harness;
    harness.__events = harness.__map.mountPicker(given);
  }, props);
  return watch;
}

const events = (watch: PageWatch) => watch.page.evaluate(() => (globalThis as Harness).__events);
const text = (watch: PageWatch, selector: string) => watch.page.locator(selector).textContent();

describe("the coordinate picker", () => {
  for (const size of [
    { width: 780, height: 500 },
    { width: 1180, height: 820 },
  ]) {
    it(
      `chooses a point on the map and stores a longitude past 180 wrapped at ${size.width}×${size.height}`,
      async () => {
        const watch = await openPicker(size, { mapSettings: { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` } });
        const { page } = watch;
        await page.waitForSelector(".coordinate-picker[open]");
        expect(await text(watch, "#coordinate-picker-title")).toBe("地图选点");
        expect(await text(watch, ".coordinate-picker__hint")).toBe("点击地图或拖动标记选择位置，确认后保存经纬度。");
        expect(await page.evaluate(() => document.activeElement?.className)).toBe("coordinate-picker__close");
        // No initial point: nothing chosen, confirm off even once the map is there.
        await page.waitForSelector('.coordinate-picker[data-state="ready"]', { timeout: EVENT_BUDGET_MS });
        expect(await text(watch, "[data-selection]")).toBe("请在地图上选择位置。");
        expect(await page.isDisabled(".coordinate-picker__confirm")).toBe(true);
        expect(await page.evaluate(() => getComputedStyle(document.querySelector(".coordinate-picker canvas")!).cursor)).toBe("crosshair");
        expect(await page.locator(".mapboxgl-ctrl-zoom-in").count()).toBe(1);
        expect(await page.locator(".mapboxgl-ctrl-compass").count()).toBe(0);

        // A real click in the middle of the map chooses the point under it and marks it.
        const box = (await page.locator(".coordinate-picker__canvas").boundingBox())!;
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await page.waitForSelector(".coordinate-picker .mapboxgl-marker");
        const [longitude, latitude] = (await text(watch, "[data-selection]"))!.match(/-?\d+\.\d{6}/g)!.map(Number);
        expect(longitude).toBeCloseTo(104.1954, 1);
        expect(latitude).toBeCloseTo(35.8617, 1);
        expect(await page.isDisabled(".coordinate-picker__confirm")).toBe(false);
        expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
        await saveScreenshot(page, `coordinate-picker-${size.width}x${size.height}`);

        // A point reported past the antimeridian is stored wrapped.
        await page.evaluate(() => (globalThis as Harness).__map.clickMapAt(190, 12.5));
        await page.waitForFunction(() => document.querySelector("[data-selection]")?.textContent?.includes("-170.000000"));
        expect(await text(watch, "[data-selection]")).toBe("经度 -170.000000 · 纬度 12.500000");

        await page.click(".coordinate-picker__confirm");
        expect(await events(watch)).toEqual([{ select: { longitude: -170, latitude: 12.5 } }]);
        // Escape closes; focus goes back to the opener and the marker and dialog are gone.
        await page.keyboard.press("Escape");
        await page.waitForSelector(".coordinate-picker", { state: "detached" });
        expect(await events(watch)).toEqual([{ select: { longitude: -170, latitude: 12.5 } }, "close"]);
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("picker-opener");
        expect(await page.locator(".mapboxgl-marker").count()).toBe(0);
        expect(watch.pageErrors).toEqual([]);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }

  it(
    "marks a given point at once and, filling a form, says so in its hint",
    async () => {
      const watch = await openPicker(
        { width: 780, height: 500 },
        {
          initial: { longitude: 121.4737, latitude: 31.2304 },
          saveOnConfirm: false,
          mapSettings: { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` },
        },
      );
      const { page } = watch;
      expect(await text(watch, ".coordinate-picker__hint")).toBe(
        "点击地图或拖动标记选择位置，确认后回填经纬度，再点击“保存位置”。",
      );
      expect(await text(watch, "[data-selection]")).toBe("经度 121.473700 · 纬度 31.230400");
      await page.waitForSelector('.coordinate-picker[data-state="ready"] .mapboxgl-marker', { timeout: EVENT_BUDGET_MS });
      await page.click(".coordinate-picker__cancel");
      await page.waitForSelector(".coordinate-picker", { state: "detached" });
      expect(await events(watch)).toEqual(["close"]);
      await page.close();
    },
    TEST_BUDGET_MS,
  );

  it(
    "shows the failure text without a usable map, confirm off",
    async () => {
      const watch = await openPicker({ width: 780, height: 500 }, { mapSettings: { accessToken: " ", styleUrl: `${server.origin}/fixture/style.json` } });
      await watch.page.waitForSelector('.coordinate-picker[data-state="failed"]', { timeout: EVENT_BUDGET_MS });
      expect(await text(watch, ".coordinate-picker__status")).toBe("地图暂时无法加载，请关闭后重试，或手动填写经纬度。");
      expect(await watch.page.isDisabled(".coordinate-picker__confirm")).toBe(true);
      await watch.page.close();
    },
    TEST_BUDGET_MS,
  );
});
