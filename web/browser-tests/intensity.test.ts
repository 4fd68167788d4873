// The intensity icons, the long-period badges and the site caches in Chromium
// under the production policy: on the desktop with the fake back end, and in
// Web Preview against local fixture servers standing in for J-SHIS and USGS.

import { rmSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type * as Icons from "../src/seismic/intensity-icons";
import type * as Sites from "../src/seismic/site-amplification";
import { collectViolations, findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch, type RouteHandler } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, productionPolicy, type PageServer } from "./page-server";
import { copyHarnessPage } from "./harness/copy";

type Seismic = { icons: typeof Icons; sites: typeof Sites; show(reason: unknown): void };
type WithSeismic = typeof globalThis & { __seismic: Seismic };

const JSHIS_ORIGIN = "https://www.j-shis.bosai.go.jp";
const USGS_ORIGIN = "https://earthquake.usgs.gov";

let harnessDir: string;
let desktopServer: PageServer;
let previewServer: PageServer;
let browser: Browser;

beforeAll(async () => {
  harnessDir = await copyHarnessPage("seismic-harness");
  const policy = productionPolicy();
  desktopServer = await startPageServer(policy, harnessDir);
  // A Web Preview host admits the J-SHIS service the desktop reaches through its back end.
  previewServer = await startPageServer(policy.replace("connect-src 'self'", `connect-src 'self' ${JSHIS_ORIGIN}`), harnessDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await desktopServer?.close();
  await previewServer?.close();
  if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
});

async function openHarness(
  server: PageServer,
  prepare?: (watch: PageWatch) => Promise<void>,
  routes: Record<string, RouteHandler> = {},
): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin, routes);
  await watch.page.setViewportSize({ width: 1280, height: 800 });
  await prepare?.(watch);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return watch;
}

async function expectCleanPage(watch: PageWatch, expectedConsoleErrors: string[] = []): Promise<void> {
  expect(await collectViolations(watch)).toEqual([]);
  expect(watch.consoleErrors).toEqual(expectedConsoleErrors);
  expect(watch.pageErrors).toEqual([]);
  expect(await watch.page.textContent("#shown")).toBe("");
}

describe("icons and badges", () => {
  it("decodes every map icon at its size in the palette colour, and the gallery fits", async () => {
    const watch = await openHarness(desktopServer);
    const drawn = await watch.page.evaluate(async () => {
      const { icons } = (globalThis as WithSeismic).__seismic;
      const images = new Map<string, HTMLImageElement>();
      await icons.registerIntensityIcons({ hasImage: (id) => images.has(id), addImage: (id, image) => images.set(id, image) });
      const pixel = (image: HTMLImageElement, x: number, y: number) => {
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d")!;
        context.drawImage(image, 0, 0, image.width, image.height);
        return [...context.getImageData(x, y, 1, 1).data];
      };
      const sizes = [...images].map(([id, image]) => `${id} ${image.naturalWidth}x${image.naturalHeight}`);
      return {
        sizes,
        // Inside the disc, above the text; and on the ring.
        shindo5Plus: pixel(images.get("shindo-5+")!, 32, 12),
        shindo5PlusRing: pixel(images.get("shindo-5+")!, 32, 5),
        csis10: pixel(images.get("csis-10")!, 32, 12),
      };
    });
    expect(drawn.sizes).toHaveLength(22);
    expect(drawn.sizes).toContain("shindo-0 64x71");
    expect(drawn.sizes).toContain("csis-12 64x70");
    // SVG rasterising may move a channel by a unit or two.
    const near = (actual: number[], expected: number[]) =>
      expect(actual.every((channel, i) => Math.abs(channel - expected[i]!) <= 3), `${actual} ≈ ${expected}`).toBe(true);
    near(drawn.shindo5Plus, [0xef, 0x70, 0x0f, 255]);
    near(drawn.shindo5PlusRing, [0x9b, 0x49, 0x0a, 255]);
    near(drawn.csis10, [0x73, 0x01, 0xac, 255]);

    expect(await findCutOffText(watch.page)).toEqual([]);
    await saveScreenshot(watch.page, "intensity-icons-and-badges-1280x800");
    await expectCleanPage(watch);
    await watch.page.close();
  });

  it("fails with the image id when an icon cannot be loaded", async () => {
    const watch = await openHarness(desktopServer);
    const failure = await watch.page.evaluate(async () => {
      const { icons } = (globalThis as WithSeismic).__seismic;
      return icons
        .loadIconImage({ id: "shindo-9", url: "data:image/svg+xml,not-svg", width: 64, height: 71 })
        .then(() => "loaded", (error: Error) => error.message);
    });
    expect(failure).toBe("Failed to load shindo-9");
    await watch.page.close();
  });
});

describe("site caches on the desktop", () => {
  it('a back end answering "not available": one request in 5 minutes, nothing shown', async () => {
    let fake!: PageFakeBackend;
    const watch = await openHarness(desktopServer, async (w) => {
      await w.page.clock.install({ time: new Date("2026-12-14T12:00:00Z") });
      fake = await installFakeBackend(w.page);
    });
    const ask = () =>
      watch.page.evaluate(async () => {
        const { sites } = (globalThis as WithSeismic).__seismic;
        await Promise.all([
          sites.jshisSiteCache.request({ longitude: 139.7671, latitude: 35.6812 }),
          sites.globalVs30Cache.request({ longitude: -122.4194, latitude: 37.7749 }),
        ]);
        return [
          sites.jshisSiteCache.get({ longitude: 139.7671, latitude: 35.6812 }),
          sites.globalVs30Cache.get({ longitude: -122.4194, latitude: 37.7749 }),
        ];
      });
    const siteCalls = async () =>
      (await fake.calls()).filter((call) => call.name === "get_japan_site_amplification" || call.name === "get_global_site");

    expect(await ask()).toEqual([null, null]);
    for (let minute = 1; minute < 5; minute += 1) {
      await watch.page.clock.runFor(60_000);
      expect(await ask()).toEqual([null, null]);
    }
    await watch.page.clock.runFor(59_000);
    await ask();
    const calls = await siteCalls();
    expect(calls.map((call) => [call.name, call.args])).toEqual([
      ["get_japan_site_amplification", { longitude: 139.7671875, latitude: 17126.5 / 480 }],
      ["get_global_site", { longitude: -14690 / 120, latitude: 4533 / 120 }],
    ]);
    await watch.page.clock.runFor(1_000);
    await ask();
    expect((await siteCalls()).map((call) => call.name)).toEqual([
      "get_japan_site_amplification",
      "get_global_site",
      "get_japan_site_amplification",
      "get_global_site",
    ]);
    await expectCleanPage(watch);
    await watch.page.close();
  });

  it("stores what the back end answers and reads it back after a reload", async () => {
    const watch = await openHarness(desktopServer, async (w) => {
      const jshis = {
        status: "Success",
        metaData: { version: "V4" },
        features: [
          {
            properties: { ARV: "1.62", meshcode: "5339452644" },
            geometry: { type: "Polygon", coordinates: [[[139.76, 35.67], [139.78, 35.67], [139.78, 35.69], [139.76, 35.69], [139.76, 35.67]]] },
          },
        ],
      };
      const vs30 = { features: [{ attributes: { mosaic: 388, slope: 0.02 }, geometry: { x: -14690 / 120, y: 4533 / 120 } }] };
      await installFakeBackend(w.page, {
        commands: { get_japan_site_amplification: { value: jshis }, get_global_site: { value: vs30 } },
      });
    });
    const read = () =>
      watch.page.evaluate(async () => {
        const { sites } = (globalThis as WithSeismic).__seismic;
        await sites.jshisSiteCache.request({ longitude: 139.7671, latitude: 35.6812 });
        await sites.globalVs30Cache.request({ longitude: -122.4194, latitude: 37.7749 });
        return [
          sites.jshisSiteCache.get({ longitude: 139.7671, latitude: 35.6812 }),
          sites.globalVs30Cache.get({ longitude: -122.4194, latitude: 37.7749 }),
        ];
      });
    const expected = [
      { factor: 1.62, meshcode: "5339452644", version: "V4" },
      { vs30: 388, source: "usgs-vs30", resolutionArcSeconds: 30 },
    ];
    expect(await read()).toEqual(expected);
    await watch.page.reload();
    await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
    // The fake answers once per script: a second fetch would now fail and leave nothing.
    const cached = await watch.page.evaluate(() => {
      const { sites } = (globalThis as WithSeismic).__seismic;
      return [
        sites.jshisSiteCache.get({ longitude: 139.7671, latitude: 35.6812 }),
        sites.globalVs30Cache.get({ longitude: -122.4194, latitude: 37.7749 }),
      ];
    });
    expect(cached).toEqual(expected);
    await expectCleanPage(watch);
    await watch.page.close();
  });
});

// ---------------------------------------------------------------- Web Preview

interface FixtureServer {
  origin: string;
  requests: string[];
  close(): Promise<void>;
}

async function startFixtureServer(answer: (request: IncomingMessage, response: ServerResponse) => void): Promise<FixtureServer> {
  const requests: string[] = [];
  const server: Server = createServer((request, response) => {
    requests.push(request.url ?? "");
    response.setHeader("Access-Control-Allow-Origin", "*");
    answer(request, response);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return { origin: `http://127.0.0.1:${port}`, requests, close: () => new Promise((done) => server.close(() => done())) };
}

// Sends the page's requests for a service to the fixture server on 127.0.0.1.
function forwardTo(fixture: FixtureServer): RouteHandler {
  return async (route) => {
    const url = new URL(route.request().url());
    const response = await route.fetch({ url: `${fixture.origin}${url.pathname}${url.search}` });
    await route.fulfill({ response });
  };
}

describe("site caches in Web Preview", () => {
  it("asks J-SHIS and USGS themselves, with the documented queries", async () => {
    const jshis = await startFixtureServer((request, response) => {
      const position = new URL(request.url ?? "", "http://fixture").searchParams.get("position") ?? "";
      if (position.startsWith("135.")) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({
          status: "Success",
          metaData: { version: "V4" },
          features: [
            {
              properties: { ARV: 2.31, meshcode: "5339452644" },
              geometry: { type: "Polygon", coordinates: [[[139.76, 35.67], [139.78, 35.67], [139.78, 35.69], [139.76, 35.69], [139.76, 35.67]]] },
            },
          ],
        }),
      );
    });
    const usgs = await startFixtureServer((_request, response) => {
      response.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({ features: [{ attributes: { mosaic: 600, slope: 600 }, geometry: { x: -14690 / 120, y: 4533 / 120 } }] }),
      );
    });
    try {
      const watch = await openHarness(previewServer, undefined, {
        [JSHIS_ORIGIN]: forwardTo(jshis),
        [USGS_ORIGIN]: forwardTo(usgs),
      });
      const result = await watch.page.evaluate(async () => {
        const { sites } = (globalThis as WithSeismic).__seismic;
        const tokyo = { longitude: 139.7671, latitude: 35.6812 };
        const osaka = { longitude: 135.5, latitude: 34.7 };
        const sanFrancisco = { longitude: -122.4194, latitude: 37.7749 };
        await Promise.all([sites.jshisSiteCache.request(tokyo), sites.jshisSiteCache.request(osaka)]);
        await sites.globalVs30Cache.request(sanFrancisco);
        await sites.globalVs30Cache.request(sanFrancisco);
        return [sites.jshisSiteCache.get(tokyo), sites.jshisSiteCache.get(osaka), sites.globalVs30Cache.get(sanFrancisco)];
      });
      expect(result).toEqual([{ factor: 2.31, meshcode: "5339452644", version: "V4" }, null, null]);
      expect(jshis.requests.sort()).toEqual([
        "/map/api/sstrct/V4/meshinfo.geojson?position=135.5015625%2C34.70104166666667&epsg=4326&attr=ARV",
        "/map/api/sstrct/V4/meshinfo.geojson?position=139.7671875%2C35.68020833333333&epsg=4326&attr=ARV",
      ]);
      expect(usgs.requests).toHaveLength(1);
      const query = new URL(usgs.requests[0]!, "http://fixture").searchParams;
      expect(Object.fromEntries(query)).toEqual({
        geometry: `${-14690 / 120 - 1e-5},${4533 / 120 - 1e-5},${-14690 / 120 + 1e-5},${4533 / 120 + 1e-5}`,
        geometryType: "esriGeometryEnvelope",
        inSR: "4326",
        spatialRel: "esriSpatialRelIntersects",
        outFields: "mosaic,slope",
        returnGeometry: "true",
        outSR: "4326",
        f: "json",
      });
      expect(watch.strayRequests).toEqual([]);
      // Chromium logs the 404 that means "no data there" itself.
      await expectCleanPage(watch, ["Failed to load resource: the server responded with a status of 404 (Not Found)"]);
      await watch.page.close();
    } finally {
      await jshis.close();
      await usgs.close();
    }
  });
});
