// What the browser files of the map routes share: the page server with the
// local fixture map (style, tiles, token) and one Chromium for the file, and
// the built main page opened on a route with the front-end record naming that
// map and the fake back end answering the network clock and the hub.

import { afterAll, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript } from "./settings-fixtures";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";

export interface MapRouteSuite {
  fixture: MapFixture;
  server: PageServer;
  browser: Browser;
}

// Starts the server and the browser before the file's tests and closes them after.
export function mapRouteSuite(): MapRouteSuite {
  const suite = {} as MapRouteSuite;
  beforeAll(async () => {
    suite.fixture = createMapFixture();
    suite.server = await startPageServer(undefined, undefined, (request, response, path) => suite.fixture.handle(request, response, path));
    suite.browser = await launchBrowser();
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

export interface MainRoutePage {
  page: Page;
  shell: PageFakeBackend;
  pageErrors: string[];
}

export interface MainRouteOptions {
  size: { width: number; height: number };
  // Stored interface preferences (the own station's auto-connect is off unless given).
  ui?: Record<string, unknown>;
  commands?: FakeAnswers;
}

// The main page on `route` (e.g. "/observations"), its clock the machine's own.
export async function openMainRoute(suite: MapRouteSuite, route: string, options: MainRouteOptions): Promise<MainRoutePage> {
  const watch = await openPage(suite.browser, suite.server.origin);
  const page = watch.page;
  await page.setViewportSize(options.size);
  await page.addInitScript((record) => Object.assign(window, { __QUORVEL_CONFIG__: record }), {
    "map-access-token": FIXTURE_PUBLIC_TOKEN,
    "map-style-url": `${suite.server.origin}/fixture/style.json`,
  });
  const now = Date.now();
  const shell = await installFakeBackend(
    page,
    mainScript({ stationAutoConnectEnabled: false, ...options.ui }, {
      get_network_time: { value: { unixMilliseconds: now, source: "ntp.aliyun.com", synchronized: true, synchronizedAtUnixMilliseconds: now, strategy: "auto", correctionMilliseconds: 0, revision: 1 } },
      subscribe_map_feeds: { value: [] as never },
      renew_map_feed_subscription: { value: true },
      acknowledge_map_feed: { value: null },
      unsubscribe_map_feeds: { value: null },
      stop_direct_global_stations: { value: null },
      ...options.commands,
    }),
  );
  await page.goto(`${suite.server.origin}/index.html#${route}`);
  return { page, shell, pageErrors: watch.pageErrors };
}
