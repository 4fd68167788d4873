// The ocean page in Chromium under the production policy, on the local
// fixture map, with a scripted relay bulletin: the coast segments of the
// shown areas, the grouped area cards and an observed wave, at the page's
// two window sizes.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { BUILD_BUDGET_MS, EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { copyHarnessPage } from "./harness/copy";
import { closeHarness } from "./harness/harness-suite";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN } from "./map-fixture/fixture";
import { startPageServer, webDir, type PageServer } from "./page-server";

let server: PageServer;
let browser: Browser;
let harnessDir = "";

const COAST_PATH = "/map-data/japan-tsunami-coasts.json";

beforeAll(async () => {
  harnessDir = await copyHarnessPage("disaster-harness");
  const fixture = createMapFixture();
  const coasts = readFileSync(join(webDir, "public", "map-data", "japan-tsunami-coasts.json"));
  server = await startPageServer(undefined, harnessDir, (request, response, path) => {
    if (path === COAST_PATH) {
      response.writeHead(200, { "Content-Type": "application/json" }).end(coasts);
      return true;
    }
    return fixture.handle(request, response, path);
  });
  browser = await launchBrowser();
}, BUILD_BUDGET_MS);

afterAll(() => closeHarness({ browser, server, harnessDir }));

const AREAS = [
  { name: "北海道太平洋沿岸東部", code: "100", level: "major_warning", height: "10m超", condition: "ただちに津波来襲と予測" },
  { name: "北海道太平洋沿岸中部", code: "101", level: "warning", height: "3 m" },
  { name: "青森県太平洋沿岸", code: "201", level: "warning", height: "3 m" },
  { name: "岩手県", code: "210", level: "advisory", height: "1 m" },
  { name: "宮城県", code: "220", level: "forecast", height: "0.2未満" },
];

const OBSERVED = [
  {
    product: "VTSE51",
    id: "obs-1",
    status: "issued",
    areas: [
      {
        name: "北海道太平洋沿岸東部",
        stations: [{ code: "1", name: "えりも町庶野", maximum: { height: "1.2", condition: "上昇中" }, first: { initial: "押し" } }],
      },
    ],
  },
];

describe("the ocean page", () => {
  for (const size of [
    { width: 960, height: 600 },
    { width: 1440, height: 960 },
  ]) {
    it(
      `colours the coasts of a relay bulletin and lists its areas at ${size.width}×${size.height}`,
      async () => {
        const watch = await openPage(browser, server.origin);
        const { page } = watch;
        await page.setViewportSize(size);
        await page.goto(`${server.origin}/index.html`);
        await page.waitForSelector("body[data-ready=true]", { state: "attached" });
        await page.evaluate(
          ([settings, areas, observed]) =>
            (globalThis as unknown as { __ocean: { mountOcean(s: unknown): void } }).__ocean.mountOcean({ mapSettings: settings, areas, observed }),
          [{ accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` }, AREAS, OBSERVED] as const,
        );
        await page.waitForSelector(".ocean-group", { timeout: EVENT_BUDGET_MS });
        expect(await page.locator(".ocean-title").textContent()).toBe("大海啸警报");
        expect(await page.locator(".ocean-area-name").allTextContents()).toHaveLength(5);
        expect(await page.locator(".ocean-group-head").first().textContent()).toContain("超过 10 米");
        expect(await page.locator(".ocean-observed").textContent()).toBe("实测最大波 · 1.2 米 · 上升中");
        // The page asked for the coast file and found every area on it.
        await expect.poll(() => watch.requests.some((url) => url.endsWith(COAST_PATH))).toBe(true);
        const coastState = () => page.evaluate(() => (globalThis as unknown as { __ocean: { coastState(): unknown } }).__ocean.coastState());
        await expect
          .poll(async () => JSON.stringify(await coastState()))
          .toBe(
            JSON.stringify({
              layers: ["tsunami-selected", "tsunami-line", "tsunami-height-3d"],
              features: ["100:#c83cff", "101:#ff453a", "201:#ff453a", "210:#f2d832", "220:#38bdf8"],
            }),
          );
        await expect.poll(() => page.locator(".ocean-time-card strong").textContent(), { timeout: EVENT_BUDGET_MS }).toBe("海啸情报更新正常");
        expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
        expect(watch.pageErrors).toEqual([]);
        await saveScreenshot(page, `ocean-${size.width}x${size.height}`);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }

  // A JST "yyyy/MM/dd HH:mm:ss" text `seconds` from now, as the P2P feed writes it.
  const jst = (seconds: number) => {
    const at = new Date(Date.now() + seconds * 1000 + 9 * 3_600_000);
    const pad = (n: number) => String(n).padStart(2, "0");
    return `${at.getUTCFullYear()}/${pad(at.getUTCMonth() + 1)}/${pad(at.getUTCDate())} ${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())}:${pad(at.getUTCSeconds())}`;
  };

  it(
    "shows the sandbox feed under its banner, apart from the live bulletin, at 960×600",
    async () => {
      const sandbox = [
        {
          code: 552,
          id: "sandbox-552-1",
          cancelled: false,
          time: jst(-60),
          issue: { source: "気象庁", time: jst(-90), type: "Focus" },
          areas: [
            { name: "岩手県", grade: "Watch", immediate: false, maxHeight: { description: "１ｍ", value: 1 } },
            { name: "宮城県", grade: "Unknown", immediate: false, maxHeight: { description: "0.2m未満" } },
          ],
        },
      ];
      const watch = await openPage(browser, server.origin);
      const { page } = watch;
      await page.setViewportSize({ width: 960, height: 600 });
      await page.goto(`${server.origin}/index.html`);
      await page.waitForSelector("body[data-ready=true]", { state: "attached" });
      await page.evaluate(
        ([settings, areas, observed, sandboxed]) =>
          (globalThis as unknown as { __ocean: { mountOcean(s: unknown): void } }).__ocean.mountOcean({
            mapSettings: settings,
            areas,
            observed,
            sandbox: sandboxed,
          }),
        [{ accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` }, AREAS, OBSERVED, sandbox] as const,
      );
      await page.waitForSelector(".ocean-group", { timeout: EVENT_BUDGET_MS });
      expect(await page.locator(".ocean-sandbox strong").textContent()).toBe("沙盒测试");
      expect(await page.locator(".ocean-sandbox p").first().textContent()).toBe("历史测试数据，与正式信息隔离；仅接收海啸情报，不代表当前灾害。");
      expect(await page.locator(".ocean-sandbox .ocean-note").textContent()).toMatch(/^最近沙盒消息 \S/);
      // The sandbox's own bulletin, not the live relay's.
      expect(await page.locator(".ocean-title").textContent()).toBe("海啸注意报");
      expect(await page.locator(".ocean-area-name").allTextContents()).toEqual(["岩手県", "宮城県"].map((name) => expect.stringContaining(name)));
      expect(await page.locator(".ocean-group-head .ocean-badge").allTextContents()).toEqual(["1m", "≤0.2m"]);
      expect(await page.locator(".ocean-report .ocean-note").first().textContent()).toBe("JMA · P2P Sandbox");
      expect(await page.locator(".ocean-time-card strong").textContent()).toBe("模拟");
      // No stations in the sandbox: no list, no columns, no observed wave.
      expect(await page.locator(".ocean-stations, .tsunami-height-marker, .ocean-observed").count()).toBe(0);
      expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
      expect(watch.pageErrors).toEqual([]);
      await saveScreenshot(page, "ocean-sandbox-960x600");
      await page.close();
    },
    TEST_BUDGET_MS,
  );

  const GLOBE_STATIONS = {
    changeTime: "2020-01-01T00:00:00Z",
    items: [{ code: "1", name: "えりも町庶野", latitude: 41.92, longitude: 143.25, status: "現" }],
  };

  async function openGlobe(columnStyle?: string) {
    const watch = await openPage(browser, server.origin);
    const { page } = watch;
    await page.setViewportSize({ width: 1440, height: 960 });
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector("body[data-ready=true]", { state: "attached" });
    await page.evaluate(
      ([settings, areas, observed, list, style]) =>
        (globalThis as unknown as { __ocean: { mountOcean(s: unknown): void } }).__ocean.mountOcean({
          mapSettings: settings,
          areas,
          observed,
          stations: list,
          projectionMode: "globe",
          columnStyle: style,
        }),
      [{ accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${server.origin}/fixture/style.json` }, AREAS, OBSERVED, GLOBE_STATIONS, columnStyle] as const,
    );
    await page.waitForSelector(".tsunami-height-marker.globe", { timeout: EVENT_BUDGET_MS });
    const columnState = () => page.evaluate(() => (globalThis as unknown as { __ocean: { columnState(): string[] } }).__ocean.columnState());
    // The label layer's labels and whether the last frame drew them.
    const labelState = () =>
      page.evaluate(() => JSON.stringify((globalThis as unknown as { __ocean: { labelState(): unknown } }).__ocean.labelState()));
    return { watch, page, columnState, labelState };
  }

  it(
    "raises the observed wave as a 3-D column on the globe, its height label drawn at the top, at 1440×960",
    async () => {
      const { watch, page, columnState, labelState } = await openGlobe();
      await expect.poll(async () => JSON.stringify(await columnState())).toBe(JSON.stringify(["coast:1:column:true", "coast:1:cap:true"]));
      // The label comes from the atlas and is drawn on the side facing the camera.
      await expect.poll(labelState, { timeout: EVENT_BUDGET_MS }).toBe(JSON.stringify([{ key: "coast:1", text: "1.2m", drawn: true }]));
      const marker = page.locator(".tsunami-height-marker.globe");
      expect(await marker.getAttribute("aria-label")).toBe("えりも町庶野 · 1.2 米");
      expect(await marker.textContent()).toBe("");
      // Choosing the station rings its column and opens its card.
      await marker.click();
      await expect.poll(async () => JSON.stringify(await columnState())).toBe(
        JSON.stringify(["coast:1:column:true", "coast:1:cap:true", "coast:1:ring:true"]),
      );
      await expect.poll(() => page.locator(".ocean-station-card strong").textContent()).toBe("えりも町庶野");
      expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
      expect(watch.pageErrors).toEqual([]);
      await saveScreenshot(page, "ocean-globe-1440x960");
      await page.close();
    },
    TEST_BUDGET_MS,
  );

  for (const [style, parts] of [
    ["minimal", ["coast:1:column:true"]],
    ["capsule", ["coast:1:column:true", "coast:1:cap:true", "coast:1:cap:true"]],
    ["flag", ["coast:1:column:true", "coast:1:flag:true"]],
  ] as const) {
    it(
      `draws the "${style}" column and its label on the globe`,
      async () => {
        const { watch, page, columnState, labelState } = await openGlobe(style);
        await expect.poll(async () => JSON.stringify(await columnState())).toBe(JSON.stringify(parts));
        await expect.poll(labelState, { timeout: EVENT_BUDGET_MS }).toBe(JSON.stringify([{ key: "coast:1", text: "1.2m", drawn: true }]));
        expect(watch.pageErrors).toEqual([]);
        await saveScreenshot(page, `ocean-globe-${style}-1440x960`);
        await page.close();
      },
      TEST_BUDGET_MS,
    );
  }
});
