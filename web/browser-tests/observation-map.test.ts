// The observation map in Chromium on the local fixture style: the stored
// camera follows the projection it was saved for, and the quick settings
// panel switches the fault lines on (their data is read from the program's
// own asset).

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { FIXTURE_PUBLIC_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS } from "./budget";

type Harness = typeof globalThis & { __map: { mountHost(settings: unknown): () => void }; __unmountHost?: () => void };

const CAMERA_KEY = "quorvel.observation-map-camera.v1";
const PREFERENCES_KEY = "quorvel.app-preferences.v1";

let harness: MapHarness | undefined;
let fixture: MapFixture;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harness = await startMapHarness("map-harness");
  ({ fixture, server, browser } = harness);
  void fixture;
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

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
    ({ token, style }) => {
      const page = globalThis as Harness;
      page.__unmountHost = page.__map.mountHost({ accessToken: token, styleUrl: style });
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
