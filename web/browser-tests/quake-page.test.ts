// The real-time earthquake page on the local fixture map in Chromium, under
// the production policy: the EEW test tool's events arrive over the real relay
// and take the map's card stack, the live EEW is handed to speech only while
// it is recent, a newer replay request overtakes an older one, a chosen
// catalogue row marks its epicentre and eases the camera there, and the
// starfield line shows only in open sky below zoom 1.7.

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkNothingCutOff, findCutOffText, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startMapHarness, type MapHarness } from "./map-fixture/map-harness-server";
import type { PageServer } from "./page-server";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

const POLL = { timeout: EVENT_BUDGET_MS };
const SIZES = [
  { width: 960, height: 600 },
  { width: 1440, height: 960 },
];

interface QuakeHarness {
  mount(mapSettings: Record<string, unknown>, projection: "globe" | "flat"): Promise<void>;
  generate(magnitude: number): Promise<void>;
  connected(): boolean;
  setLiveWarning(ageMs: number): void;
  camera(center: [number, number], zoom: number): void;
  mapReady(): boolean;
  requestKumamotoReplay(): void;
  requestOgasawaraReplay(): void;
  setCatalogueReports(reports: unknown[]): void;
  nextCameraMove(): Promise<{ ease: Record<string, unknown> | null; startedAt: number; endedAt: number; center: [number, number]; zoom: number }>;
  pointOnPage(longitude: number, latitude: number): [number, number];
}
type WithQuake = typeof globalThis & { __quake: QuakeHarness };

let harness: MapHarness | undefined;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harness = await startMapHarness("quake-harness");
  ({ server, browser } = harness);
}, BUILD_BUDGET_MS);

afterAll(() => harness?.close());

async function openQuakePage(
  size: { width: number; height: number },
  settings: "fixture" | "none" = "fixture",
  beforeMount?: (page: Page) => Promise<unknown>,
): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize(size);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  await beforeMount?.(watch.page);
  const mapSettings = settings === "fixture" ? { accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` } : {};
  await watch.page.evaluate((given) => (globalThis as WithQuake).__quake.mount(given, "globe"), mapSettings);
  await watch.page.waitForSelector(".quake-page");
  if (settings === "fixture") await expect.poll(() => watch.page.evaluate(() => (globalThis as WithQuake).__quake.mapReady()), POLL).toBe(true);
  return watch;
}

// Text cut off at every scroll position of the side panel: what scrolling the
// panel brings into view is not cut off.
async function checkPanelNothingCutOff(page: Page, name: string): Promise<void> {
  await saveScreenshot(page, name);
  const panel = page.locator(".quake-panel__body");
  const steps = await panel.evaluate((element) => Math.max(1, Math.ceil(element.scrollHeight / Math.max(1, element.clientHeight - 40))));
  let stillCut: string[] | null = null;
  for (let step = 0; step < steps; step += 1) {
    await panel.evaluate((element, at) => (element.scrollTop = at * (element.clientHeight - 40)), step);
    const problems = await findCutOffText(page, true);
    stillCut = stillCut === null ? problems : stillCut.filter((problem) => problems.includes(problem));
  }
  await panel.evaluate((element) => (element.scrollTop = 0));
  expect(stillCut, name).toEqual([]);
}

// Two agencies' reports of a Chilean earthquake and a JMA report off Chiba.
function catalogueReport(source: string, id: string, fields: Record<string, unknown>) {
  return {
    id: `${source}-${id}`,
    sourceEventId: id,
    source,
    sourceLabel: source.toUpperCase(),
    provider: source,
    occurredAt: new Date(Date.now() - 3_600_000).toISOString(),
    latitude: -33.2,
    longitude: -72.1,
    place: "智利中部沿岸",
    magnitude: 7.1,
    magnitudeType: "mww",
    depthKm: 30,
    intensity: null,
    intensityScale: "china",
    status: "reviewed",
    ...fields,
  };
}
const CATALOGUE_REPORTS = [
  catalogueReport("usgs", "us7000chile", {}),
  catalogueReport("emsc", "20261216chile", { latitude: -33.25, longitude: -72.05, magnitude: 7.0 }),
  catalogueReport("jma", "20261216chiba", { occurredAt: new Date(Date.now() - 7_200_000).toISOString(), latitude: 35.5, longitude: 140.9, place: "千叶县东方近海", magnitude: 5.4, depthKm: 40, intensity: "4", intensityScale: "jma" }),
];

// Where the live warning's epicentre lies across the map, against the cards on
// its left (the card stack) and on its right (the EQ-level card, else the
// canvas edge), with the camera's zoom from the map's marks.
const LIVE_EPICENTRE: [number, number] = [140.9, 35.5];
async function epicentreFraming(page: Page) {
  return page.evaluate((epicentre) => {
    const canvas = document.querySelector(".quake-map__canvas")!;
    // A narrow map yields the right side to the cards: a hidden EQ-level card is no bound.
    const shown = (rect: DOMRect | undefined) => (rect && rect.width > 0 ? rect : undefined);
    const level = shown(document.querySelector(".eq-level-card")?.getBoundingClientRect());
    const stack = shown(document.querySelector(".eew-card-stack")?.getBoundingClientRect());
    const [x, y] = (globalThis as WithQuake).__quake.pointOnPage(epicentre[0], epicentre[1]);
    const frame = canvas.getBoundingClientRect();
    return {
      zoom: Number(canvas.getAttribute("data-map-zoom")),
      x: Math.round(x),
      inside: y > frame.top && y < frame.bottom,
      left: Math.round(stack?.right ?? frame.left),
      right: Math.round(level?.left ?? frame.right),
    };
  }, LIVE_EPICENTRE);
}
const framedClear = async (page: Page) => {
  const at = await epicentreFraming(page);
  return at.zoom >= 4 && at.inside && at.x > at.left && at.x < at.right;
};

const cardNumbers = (page: Page) => page.locator(".eew-card-stack .eew-status-card").evaluateAll((cards) => cards.length);
const stackTexts = (page: Page, selector: string) =>
  page.locator(`.eew-card-stack ${selector}`).evaluateAll((elements) => elements.map((element) => (element.textContent ?? "").replace(/\s+/g, "")));

describe("the real-time earthquake page", () => {
  for (const size of SIZES) {
    const name = `${size.width}x${size.height}`;

    it(`shows that the map is unavailable without a token, and keeps the catalogue (${name})`, async () => {
      const watch = await openQuakePage(size, "none");
      const failure = watch.page.locator('[data-test="map-failure"]');
      await expect.poll(() => failure.textContent(), POLL).toBe("地图暂不可用Mapbox 公共 Token 未配置。");
      expect(await watch.page.locator('[data-test="attribution"]').textContent()).toBe("MAPBOX · WOLFX OPEN API");
      expect(await watch.page.locator(".catalogue-panel").count()).toBe(1);
      expect(await watch.page.locator('[data-test="time-card"]').getAttribute("data-details")).toContain("Mapbox 公共 Token 未配置。");
      await checkNothingCutOff(watch.page, `quake-page-no-token-${name}`);
      expect(watch.pageErrors).toEqual([]);
      await watch.page.close();
    }, TEST_BUDGET_MS);

    it(`numbers the manual test events and gives them intensities from their magnitudes (${name})`, async () => {
      const watch = await openQuakePage(size);
      const page = watch.page;
      // A live warning is on, but test events stand in for it.
      await page.evaluate(() => (globalThis as WithQuake).__quake.setLiveWarning(10_000));
      await expect.poll(() => cardNumbers(page), POLL).toBe(1);
      await expect.poll(() => page.evaluate(() => (globalThis as WithQuake).__quake.connected()), POLL).toBe(true);
      for (const magnitude of [7.2, 6.0, 5.5]) await page.evaluate((m) => (globalThis as WithQuake).__quake.generate(m), magnitude);
      await expect.poll(() => cardNumbers(page), POLL).toBe(3);
      expect((await stackTexts(page, ".eew-status-card__badge--number")).sort()).toEqual(["1/3", "2/3", "3/3"]);
      const live = await page.locator(".eew-card-stack").textContent();
      expect(live).not.toContain("千叶县东方近海");
      // The test events show on the map alone, with no copies beside the catalogue.
      expect(await page.locator(".quake-panel .eew-status-card").count()).toBe(0);
      await checkPanelNothingCutOff(page, `quake-page-test-events-${name}`);
      await page.close();
    }, TEST_BUDGET_MS);

    it(`hands a live EEW issued 121 s ago to no speech, and a recent one to speech (${name})`, async () => {
      const watch = await openQuakePage(size);
      const page = watch.page;
      const root = page.locator(".quake-page");
      await page.evaluate(() => (globalThis as WithQuake).__quake.setLiveWarning(121_000));
      await expect.poll(() => cardNumbers(page), POLL).toBe(1);
      expect(await root.getAttribute("data-speech-event")).toBe("");
      await page.evaluate(() => (globalThis as WithQuake).__quake.setLiveWarning(10_000));
      await expect.poll(() => root.getAttribute("data-speech-event"), POLL).toBe("live-10000");
      // The camera follows the warning and keeps its epicentre clear of the cards, with the list open and collapsed.
      await expect.poll(() => framedClear(page), POLL).toBe(true);
      await checkNothingCutOff(page, `quake-page-live-${name}`);
      await page.locator('[data-test="list-toggle"]').click();
      await expect.poll(() => page.locator(".quake-page--collapsed").count(), POLL).toBe(1);
      await expect.poll(() => framedClear(page), POLL).toBe(true);
      await saveScreenshot(page, `quake-page-live-collapsed-${name}`);
      await page.close();
    }, TEST_BUDGET_MS);
  }

  for (const size of SIZES) {
    it(`opened during a live warning, draws it and moves the camera to it (${size.width}x${size.height})`, async () => {
      const watch = await openQuakePage(size, "fixture", (page) => page.evaluate(() => (globalThis as WithQuake).__quake.setLiveWarning(10_000)));
      const page = watch.page;
      await expect.poll(() => cardNumbers(page), POLL).toBe(1);
      await expect.poll(() => framedClear(page), POLL).toBe(true);
      await saveScreenshot(page, `quake-page-opened-during-warning-${size.width}x${size.height}`);
      expect(watch.pageErrors).toEqual([]);
      await page.close();
    }, TEST_BUDGET_MS);

    it(`marks a chosen catalogue row's epicentre and eases the camera there in 700 ms (${size.width}x${size.height})`, async () => {
      const watch = await openQuakePage(size);
      const page = watch.page;
      await page.evaluate((reports) => (globalThis as WithQuake).__quake.setCatalogueReports(reports), CATALOGUE_REPORTS);
      const rows = page.locator(".catalogue-row__main");
      await expect.poll(() => rows.count(), POLL).toBe(2);
      expect(await page.locator(".quake-selected-marker").count()).toBe(0);
      // The camera's next move, waited for on the map's "moveend".
      const move = page.evaluate(() => (globalThis as WithQuake).__quake.nextCameraMove());
      await rows.first().click();
      const moved = await move;
      expect(moved.ease).toEqual({ center: [-72.1, -33.2], zoom: 5.2, padding: { top: 48, bottom: 48, left: 48, right: 48 }, duration: 700 });
      expect(moved.endedAt - moved.startedAt).toBeGreaterThanOrEqual(650);
      expect(moved.center[0]).toBeCloseTo(-72.1, 3);
      expect(moved.center[1]).toBeCloseTo(-33.2, 3);
      expect(moved.zoom).toBeCloseTo(5.2, 6);
      // The marker stands on the epicentre (read in one evaluate with the projection).
      const placed = await page.evaluate(() => {
        const marker = document.querySelector(".quake-selected-marker");
        const box = marker?.getBoundingClientRect();
        const at = (globalThis as WithQuake).__quake.pointOnPage(-72.1, -33.2);
        return box ? { x: box.left + box.width / 2, y: box.top + box.height / 2, at, alt: marker!.getAttribute("alt") } : null;
      });
      expect(placed?.alt).toBe("所选地震");
      expect(Math.abs(placed!.x - placed!.at[0])).toBeLessThan(2);
      expect(Math.abs(placed!.y - placed!.at[1])).toBeLessThan(2);
      expect(await rows.first().getAttribute("aria-expanded")).toBe("true");
      await checkPanelNothingCutOff(page, `quake-page-selected-event-${size.width}x${size.height}`);
      // A click on the map collapses the row; the selection and its marker stay.
      const canvas = page.locator(".quake-map__canvas canvas").first();
      const box = (await canvas.boundingBox())!;
      await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.3);
      await expect.poll(() => rows.first().getAttribute("aria-expanded"), POLL).toBe("false");
      expect(await page.locator(".quake-selected-marker").count()).toBe(1);
      // The default view clears the selection: the marker goes.
      await page.locator('[data-test="reset-view"]').click();
      await expect.poll(() => page.locator(".quake-selected-marker").count(), POLL).toBe(0);
      expect(watch.pageErrors).toEqual([]);
      await page.close();
    }, TEST_BUDGET_MS);
  }

  it("gives test magnitudes 7.2 / 6.0 / 5.5 / 4.1 / 3.9 the intensities 6+ / 6- / 5- / 4 / 3", async () => {
    const watch = await openQuakePage({ width: 1440, height: 960 });
    const page = watch.page;
    await expect.poll(() => page.evaluate(() => (globalThis as WithQuake).__quake.connected()), POLL).toBe(true);
    // Each card's intensity and marker, whichever card the stack puts in front.
    const wanted = ["6+/警", "6-/警", "5-/警", "4/预", "3/预"];
    for (const magnitude of [7.2, 6.0, 5.5, 4.1, 3.9]) await page.evaluate((m) => (globalThis as WithQuake).__quake.generate(m), magnitude);
    await expect.poll(() => cardNumbers(page), POLL).toBe(5);
    const shown = await page.locator(".eew-card-stack .eew-status-card").evaluateAll((cards) =>
      cards.map(
        (card) =>
          `${(card.querySelector(".eew-status-card__intensity-value")?.textContent ?? "").replace(/\s+/g, "")}/${card.querySelector(".eew-status-card__marker")?.textContent ?? ""}`,
      ),
    );
    expect(shown.sort()).toEqual([...wanted].sort());
    await page.close();
  }, TEST_BUDGET_MS);

  it("lets a newer replay request overtake an older one still loading", async () => {
    const watch = await openQuakePage({ width: 1440, height: 960 });
    const page = watch.page;
    // Neither package is in the library: the older start gives up on its own,
    // and only the newer one's failure shows, once, while the page stays live.
    await page.evaluate(() => {
      const quake = (globalThis as WithQuake).__quake;
      quake.requestKumamotoReplay();
      quake.requestOgasawaraReplay();
    });
    await expect.poll(() => page.locator('[data-test="replay-error"]').count(), POLL).toBe(1);
    expect(await page.locator(".quake-page").getAttribute("data-mode")).toBe("live");
    await checkNothingCutOff(page, "quake-page-replay-error-1440x960");
    await page.close();
  }, TEST_BUDGET_MS);

  for (const size of SIZES) {
    it(`hides the starfield line on the globe at zoom 1.8 and shows it faintly in open sky at 1.0 (${size.width}x${size.height})`, async () => {
      const watch = await openQuakePage(size);
      const page = watch.page;
      const line = page.locator('[data-test="starfield"]');
      // Centres that leave the line in open sky below the globe on each map size.
      const center: [number, number] = size.width === 960 ? [18, 30] : [30, 30];
      await page.evaluate((at) => (globalThis as WithQuake).__quake.camera(at, 1.8), center);
      await expect.poll(() => line.count(), POLL).toBe(0);
      await page.evaluate((at) => (globalThis as WithQuake).__quake.camera(at, 1.0), center);
      await expect.poll(() => line.count(), POLL).toBe(1);
      const opacity = Number(await line.getAttribute("data-opacity"));
      expect(opacity).toBeGreaterThan(0);
      expect(opacity).toBeLessThanOrEqual(0.2);
      await checkNothingCutOff(page, `quake-page-starfield-${size.width}x${size.height}`);
      await page.close();
    }, TEST_BUDGET_MS);
  }
});
