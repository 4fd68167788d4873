// When the main window's notices (the update offer and the announcement
// pop-up) wait, in Chromium with the fake back end and a scripted maker
// service: the hub's kept final report or a cancel does not hold them back; a
// warning on screen does until its display time ends on the page's clock; the
// tour after the quick start does until it ends.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { clock } from "./settings-fixtures";
import { cencWarningSection } from "./warning-fixtures";

const MAKER = "https://api.quorvel.com";
// The page's clock stands at this time until a test moves it.
const NOW = Date.parse("2026-12-14T08:00:00Z");
const iso = (ms: number) => new Date(ms).toISOString();

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const RECORD = {
  allowedVersions: ["1.0.12-beta.1"],
  latestVersion: "1.0.12-beta.2",
  updateUrl: "https://downloads.quorvel.com/quorvel-1.0.12-beta.2.exe",
  updateSha256: "ab".repeat(32),
  updatedAt: "2026-12-10T08:00:00Z",
};
const ANNOUNCEMENT = {
  id: "n7",
  sequence: 7,
  title: "测站网络维护通知",
  body: "本周六凌晨 2:00 至 4:00 进行观测服务器维护，期间部分测站数据可能延迟。",
  author: "运维组",
  publishedAt: "2026-12-10T08:00:00Z",
  readAt: null,
};

// The two notices: an offered update (no announcements), or an unread announcement (no newer version).
const NOTICES = [
  { kind: "update", title: "发现新版本", record: RECORD, announcements: [] },
  { kind: "announcement", title: ANNOUNCEMENT.title, record: { ...RECORD, latestVersion: "1.0.12-beta.1" }, announcements: [ANNOUNCEMENT] },
] as const;
type Notice = (typeof NOTICES)[number];

function makerService(notice: Notice) {
  const answered = new Set<string>();
  const handler = async (route: Route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname;
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, content-type, x-quorvel-app-version" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const bodies: Record<string, unknown> = {
      "/v1/app/version-control": notice.record,
      "/v1/app/announcements": { items: notice.announcements, nextCursor: null },
    };
    const found = path in bodies;
    await route.fulfill({ status: found ? 200 : 404, headers: cors, contentType: "application/json", body: JSON.stringify(found ? bodies[path] : { error: "not found" }) });
    answered.add(path);
  };
  // Both questions answered: the page knows whether it has something to show.
  return { handler, settled: () => answered.has("/v1/app/version-control") && answered.has("/v1/app/announcements") };
}

// A CENC warning as the hub sends it; `patch` changes the record.
function warning(patch: Record<string, unknown>) {
  return {
    source: "eew",
    version: 1,
    health: { status: "ready", reason: null, frameTime: null, partial: false },
    data: cencWarningSection(NOW, patch),
  };
}

// A fresh installation has no stored preferences.
function desktop(envelopes: unknown[], firstRun: boolean): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
      load_app_preferences: { value: firstRun ? null : { schemaVersion: 3, ui: { locale: "zh-CN", stationAutoConnectEnabled: false } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      open_settings_window: { value: null },
      load_account_session_token: { value: null },
      discover_stations: { value: [] },
      play_app_audio: { value: null },
      get_network_time: { value: { ...clock, unixMilliseconds: NOW, synchronizedAtUnixMilliseconds: NOW } },
      sync_network_time: { value: { ...clock, unixMilliseconds: NOW, synchronizedAtUnixMilliseconds: NOW } },
      // The hub's first answer carries the warning it keeps.
      subscribe_map_feeds: { value: envelopes as never },
      renew_map_feed_subscription: { value: true },
      acknowledge_map_feed: { value: null },
      unsubscribe_map_feeds: { value: null },
    },
  };
}

interface Options {
  envelopes?: unknown[];
  // A fresh installation: the quick start, then the tour.
  firstRun?: boolean;
  // The page's clock stands at NOW until the test moves it.
  paused?: boolean;
}

interface MainPage {
  page: Page;
  settled: () => boolean;
  pageErrors: string[];
}

// Runs `test` on a main page. The clock belongs to the browser context: a
// clock stood still here runs again for the pages of the next tests.
async function withMain(notice: Notice, options: Options, test: (main: MainPage) => Promise<void>): Promise<void> {
  const maker = makerService(notice);
  const watch = await openPage(browser, server.origin, { [MAKER]: maker.handler }, { firstRun: options.firstRun });
  const page = watch.page;
  try {
    await page.setViewportSize({ width: 960, height: 600 });
    await page.addInitScript(() => {
      if (sessionStorage.getItem("quorvel.test.seeded")) return;
      sessionStorage.setItem("quorvel.test.seeded", "1");
      localStorage.clear();
    });
    if (options.paused) {
      await page.clock.install({ time: NOW - 1_000 });
      await page.clock.pauseAt(NOW);
    }
    await installFakeBackend(page, desktop(options.envelopes ?? [], options.firstRun === true));
    await page.goto(`${server.origin}/index.html`, { waitUntil: "commit" });
    await test({ page, settled: maker.settled, pageErrors: watch.pageErrors });
  } finally {
    if (options.paused) await page.clock.resume();
    await page.close();
  }
}

const dialog = (page: Page, notice: Notice) => page.locator(`[data-notice-kind="${notice.kind}"]`);

async function expectShown(page: Page, notice: Notice) {
  await expect.poll(() => dialog(page, notice).count()).toBe(1);
  expect(await dialog(page, notice).locator(".dialog-title").textContent()).toBe(notice.title);
}

// The maker has answered and the page has had a turn of its task queue (not
// of its clock, which may stand still) to take the answers in: no dialog.
async function expectHeld(page: Page, notice: Notice, settled: () => boolean) {
  await expect.poll(settled).toBe(true);
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(null);
        channel.port2.postMessage(null);
      }),
  );
  expect(await dialog(page, notice).count()).toBe(0);
}

describe.each(NOTICES)("the $kind notice", (notice) => {
  it.each([
    ["the hub's final report of three hours ago", { messageType: "update", isFinal: true, originAt: iso(NOW - 3 * 3_600_000), receivedAt: iso(NOW - 3 * 3_600_000 + 60_000) }],
    // On screen for its ten seconds, which do not pass here.
    ["a cancel", { messageType: "cancel", issuedAt: iso(NOW - 2_000), receivedAt: iso(NOW - 2_000) }],
  ] as const)("shows with %s", (_name, patch) =>
    withMain(notice, { paused: true, envelopes: [warning(patch)] }, async ({ page, pageErrors }) => {
      await page.waitForSelector(".app-shell-frame");
      await expectShown(page, notice);
      expect(pageErrors).toEqual([]);
    }),
  );

  it("waits while a current warning shows, and shows once the warning's time has ended", () =>
    withMain(notice, { paused: true, envelopes: [warning({})] }, async ({ page, settled }) => {
      await page.waitForSelector(".app-shell-frame");
      await expect.poll(() => page.locator(".eew-tile").textContent()).toContain("四川成都市彭州市");
      await expectHeld(page, notice, settled);
      // A minute later the M 6.0 warning is still on screen (the clock jumps:
      // each timer that falls due fires once, as after a busy stretch).
      await page.clock.fastForward(60_000);
      expect(await page.locator(".eew-tile").textContent()).toContain("四川成都市彭州市");
      expect(await dialog(page, notice).count()).toBe(0);
      // Its display time is over by 330 s after the origin.
      await page.clock.fastForward(280_000);
      await expectShown(page, notice);
      expect(await page.locator(".eew-tile").textContent()).not.toContain("四川成都市彭州市");
      await saveScreenshot(page, `held-notice-${notice.kind}-after-warning-960x600`);
      expect((await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"))).toEqual([]);
    }),
  );

  it("waits during the tour after the quick start, and shows once it ends", () =>
    withMain(notice, { firstRun: true }, async ({ page, settled }) => {
      await expect.poll(() => page.locator(".quick-start").getAttribute("data-step")).toBe("1");
      for (const step of ["2", "3", "4", "5", "6"]) {
        await page.click(".quick-start [data-action=next]");
        await expect.poll(() => page.locator(".quick-start").getAttribute("data-step")).toBe(step);
      }
      await page.click("[data-action=enter]");
      await page.waitForSelector("[data-guide-card]");
      await expectHeld(page, notice, settled);
      await page.click("[data-guide-card] [data-action=skip]");
      await expect.poll(() => page.locator(".guide").count()).toBe(0);
      await expectShown(page, notice);
    }),
  );
});
