// The page's clock in Web Preview, in Chromium under the production policy,
// against a routed Wolfx "/ntp.json": which sample it trusts, when the samples
// disagree, seconds against milliseconds, and shared synchronisations.
//
// Where a test checks which sample wins or how far the clock moved, the page's
// clock is paused and the time server moves it through each answer's delay, so
// a loaded machine's scheduling cannot skew the round trips the page measures.

import { copyFileSync, cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type * as Clock from "../src/platform/network-clock";
import { collectViolations, launchBrowser, openPage, WOLFX_ORIGIN, type Browser, type PageWatch } from "./browser";
import { buildHarness } from "./harness/build";
import { distDir, startPageServer, type PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";

type WithPlatform = typeof globalThis & { __platform: { clock: typeof Clock } };

let harnessDir: string;
let siteDir: string;
let server: PageServer;
let browser: Browser;
// A second browser whose pages run on the test's clock (the clock is per context).
let clockedBrowser: Browser;

beforeAll(async () => {
  harnessDir = await buildHarness();
  siteDir = mkdtempSync(join(tmpdir(), "quorvel-site-"));
  cpSync(distDir, siteDir, { recursive: true });
  cpSync(join(harnessDir, "assets"), join(siteDir, "assets"), { recursive: true });
  copyFileSync(join(harnessDir, "index.html"), join(siteDir, "clock-harness.html"));
  server = await startPageServer(undefined, siteDir);
  browser = await launchBrowser();
  clockedBrowser = await launchBrowser();
  await clockedBrowser.context.clock.install();
});

afterAll(async () => {
  await browser?.close();
  await clockedBrowser?.close();
  await server?.close();
  for (const dir of [harnessDir, siteDir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

interface Answer {
  offsetMs?: number;
  delayMs?: number;
  // The timestamp as written; by default the server's time in milliseconds.
  timestamp?: (nowMs: number) => unknown;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// A time server whose answers follow `answers` in order (the last repeating).
// The time is read in the middle of the delay, as a server half a round trip away
// would. On a paused page clock the delay is the page's own time moved forward;
// otherwise it is slept.
function timeServer(answers: Answer[]) {
  const requests: string[] = [];
  let pausedPage: Page | null = null;
  const wait = async (ms: number) => {
    if (pausedPage) await pausedPage.clock.runFor(ms);
    else await sleep(ms);
  };
  const currentTime = async () => (pausedPage ? pausedPage.evaluate(() => Date.now()) : Date.now());
  const handler = async (route: Route) => {
    const url = new URL(route.request().url());
    // The page's other Wolfx sources (the tsunami relay) stay quiet here.
    if (url.pathname !== "/ntp.json") return route.fulfill({ status: 204, headers: { "access-control-allow-origin": "*" } });
    requests.push(`${route.request().method()} ${url.pathname}`);
    const answer = answers[Math.min(requests.length - 1, answers.length - 1)]!;
    const delay = answer.delayMs ?? 0;
    await wait(delay / 2);
    const now = (await currentTime()) + (answer.offsetMs ?? 0);
    const body = JSON.stringify({ timestamp: answer.timestamp ? answer.timestamp(now) : now });
    await wait(delay / 2);
    await route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body });
  };
  return { requests, handler, usePausedPage: (page: Page) => (pausedPage = page) };
}

async function openHarness(answers: Answer[], options: { pausedClock?: boolean } = {}): Promise<{ watch: PageWatch; requests: string[] }> {
  const server_ = timeServer(answers);
  const watch = await openPage(options.pausedClock ? clockedBrowser : browser, server.origin, { [WOLFX_ORIGIN]: server_.handler });
  await watch.page.goto(`${server.origin}/clock-harness.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  if (options.pausedClock) {
    const pageNow = await watch.page.evaluate(() => Date.now());
    await watch.page.clock.pauseAt(pageNow + 1_000);
    server_.usePausedPage(watch.page);
  }
  return { watch, requests: server_.requests };
}

// Synchronises from the page and answers how far the page's clock is from the test's.
async function synchronise(watch: PageWatch) {
  const outcome = await watch.page.evaluate(async () => {
    const { clock } = (globalThis as WithPlatform).__platform;
    const error = await clock.syncBrowserNetworkClock().then(
      () => null,
      (reason: Error) => reason.message,
    );
    const snapshot = clock.networkClockSnapshot();
    return { error, snapshot, aheadMs: snapshot.unixMilliseconds - Date.now() };
  });
  return outcome;
}

async function finish(watch: PageWatch): Promise<void> {
  expect(await collectViolations(watch)).toEqual([]);
  expect(watch.pageErrors).toEqual([]);
  expect(watch.strayRequests).toEqual([]);
  // The clocked browser's next page starts on a running clock again.
  if (watch.page.context() === clockedBrowser.context) await watch.page.clock.resume();
  await watch.page.close();
}

describe("browser synchronisation", () => {
  it("samples 0, 100 and 900 ms ahead: the two that agree win and the faster of them is applied", async () => {
    const { watch, requests } = await openHarness([
      { offsetMs: 0, delayMs: 400 },
      { offsetMs: 100, delayMs: 20 },
      { offsetMs: 900, delayMs: 0 },
    ], { pausedClock: true });
    const result = await synchronise(watch);
    expect(result.error).toBeNull();
    expect(requests).toEqual(["GET /ntp.json", "GET /ntp.json", "GET /ntp.json"]);
    expect(result.snapshot).toMatchObject({ synchronized: true, source: `${WOLFX_ORIGIN}/ntp.json`, strategy: "auto" });
    // The second sample's 100 ms, not the first's 0 or the third's 900.
    expect(Math.abs(result.aheadMs - 100)).toBeLessThan(60);
    await finish(watch);
  });

  it("samples 0, 400 and 900 ms ahead disagree and leave the clock alone", async () => {
    const { watch } = await openHarness([{ offsetMs: 0 }, { offsetMs: 400 }, { offsetMs: 900 }], { pausedClock: true });
    const result = await synchronise(watch);
    expect(result.error).toBe("Network time samples disagree");
    expect(result.snapshot).toMatchObject({ synchronized: false, source: "system-fallback" });
    expect(Math.abs(result.aheadMs)).toBeLessThan(60);
    await finish(watch);
  });

  // A server whose clock runs a hundred million seconds behind the page's.
  it.each([
    ["seconds", (ms: number) => ms / 1000],
    ["milliseconds", (ms: number) => ms],
  ])("a time in %s gives the same time", async (_, written) => {
    const behindMs = -100_000_000_000;
    const { watch } = await openHarness([{ offsetMs: behindMs, timestamp: written }], { pausedClock: true });
    const result = await synchronise(watch);
    expect(result.error).toBeNull();
    expect(result.snapshot.synchronized).toBe(true);
    expect(Math.abs(result.aheadMs - behindMs)).toBeLessThan(100);
    await finish(watch);
  });

  it.each([
    ["a timestamp written as text", (): unknown => "1700000000"],
    ["a negative timestamp", (): unknown => -1],
  ])("%s leaves no sample", async (_, timestamp) => {
    const { watch } = await openHarness([{ timestamp }]);
    const result = await synchronise(watch);
    expect(result.error).toBe("No network time samples available");
    expect(result.snapshot.synchronized).toBe(false);
    await finish(watch);
  });

  it("two synchronisations started at once make three requests, not six", async () => {
    const { watch, requests } = await openHarness([{ offsetMs: 2_000, delayMs: 50 }]);
    const snapshots = await watch.page.evaluate(async () => {
      const { clock } = (globalThis as WithPlatform).__platform;
      return Promise.all([clock.syncNetworkClock("auto"), clock.syncNetworkClock("auto")]);
    });
    expect(requests).toHaveLength(3);
    expect(snapshots.map((snapshot) => snapshot.synchronized)).toEqual([true, true]);
    await finish(watch);
  });

  it("the main page synchronises once at start and stops asking once synchronised", async () => {
    const time = timeServer([{ offsetMs: 3_000 }]);
    const watch = await openPage(browser, server.origin, { [WOLFX_ORIGIN]: time.handler });
    await watch.page.goto(`${server.origin}/index.html`);
    await watch.page.waitForSelector("div#app[data-v-app]", { state: "attached" });
    await expect.poll(() => time.requests.length, { timeout: EVENT_BUDGET_MS }).toBe(3);
    await sleep(500);
    expect(time.requests).toHaveLength(3);
    await finish(watch);
  });
});
