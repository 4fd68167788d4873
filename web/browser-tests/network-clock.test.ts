// The page's clock in Web Preview, in Chromium under the production policy,
// against a routed Wolfx "/ntp.json": which sample it trusts, when the samples
// disagree, seconds against milliseconds, and shared synchronisations.

import { copyFileSync, cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Route } from "playwright-core";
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

beforeAll(async () => {
  harnessDir = await buildHarness();
  siteDir = mkdtempSync(join(tmpdir(), "quorvel-site-"));
  cpSync(distDir, siteDir, { recursive: true });
  cpSync(join(harnessDir, "assets"), join(siteDir, "assets"), { recursive: true });
  copyFileSync(join(harnessDir, "index.html"), join(siteDir, "clock-harness.html"));
  server = await startPageServer(undefined, siteDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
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
// The time is read in the middle of the delay, as a server half a round trip away would.
function timeServer(answers: Answer[]) {
  const requests: string[] = [];
  const handler = async (route: Route) => {
    const url = new URL(route.request().url());
    requests.push(`${route.request().method()} ${url.pathname}`);
    const answer = answers[Math.min(requests.length - 1, answers.length - 1)]!;
    const delay = answer.delayMs ?? 0;
    await sleep(delay / 2);
    const now = Date.now() + (answer.offsetMs ?? 0);
    const body = JSON.stringify({ timestamp: answer.timestamp ? answer.timestamp(now) : now });
    await sleep(delay / 2);
    await route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body });
  };
  return { requests, handler };
}

async function openHarness(answers: Answer[]): Promise<{ watch: PageWatch; requests: string[] }> {
  const server_ = timeServer(answers);
  const watch = await openPage(browser, server.origin, { [WOLFX_ORIGIN]: server_.handler });
  await watch.page.goto(`${server.origin}/clock-harness.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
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
    return { error, snapshot: clock.networkClockSnapshot() };
  });
  return { ...outcome, aheadMs: outcome.snapshot.unixMilliseconds - Date.now() };
}

async function finish(watch: PageWatch): Promise<void> {
  expect(await collectViolations(watch)).toEqual([]);
  expect(watch.pageErrors).toEqual([]);
  expect(watch.strayRequests).toEqual([]);
  await watch.page.close();
}

describe("browser synchronisation", () => {
  it("samples 0, 100 and 900 ms ahead: the two that agree win and the faster of them is applied", async () => {
    const { watch, requests } = await openHarness([
      { offsetMs: 0, delayMs: 400 },
      { offsetMs: 100, delayMs: 20 },
      { offsetMs: 900, delayMs: 0 },
    ]);
    const result = await synchronise(watch);
    expect(result.error).toBeNull();
    expect(requests).toEqual(["GET /ntp.json", "GET /ntp.json", "GET /ntp.json"]);
    expect(result.snapshot).toMatchObject({ synchronized: true, source: `${WOLFX_ORIGIN}/ntp.json`, strategy: "auto" });
    // The second sample's 100 ms, not the first's 0 or the third's 900.
    expect(Math.abs(result.aheadMs - 100)).toBeLessThan(60);
    await finish(watch);
  });

  it("samples 0, 400 and 900 ms ahead disagree and leave the clock alone", async () => {
    const { watch } = await openHarness([{ offsetMs: 0 }, { offsetMs: 400 }, { offsetMs: 900 }]);
    const result = await synchronise(watch);
    expect(result.error).toBe("Network time samples disagree");
    expect(result.snapshot).toMatchObject({ synchronized: false, source: "system-fallback" });
    expect(Math.abs(result.aheadMs)).toBeLessThan(60);
    await finish(watch);
  });

  // A server whose clock started at 1,700,000,000,000 ms when the test began.
  it.each([
    ["seconds", (ms: number) => ms / 1000],
    ["milliseconds", (ms: number) => ms],
  ])("a time in %s gives the same time", async (_, written) => {
    const began = Date.now();
    const serverTime = () => 1_700_000_000_000 + (Date.now() - began);
    const { watch } = await openHarness([{ timestamp: () => written(serverTime()) }]);
    const result = await synchronise(watch);
    expect(result.error).toBeNull();
    expect(result.snapshot.synchronized).toBe(true);
    expect(Math.abs(result.snapshot.unixMilliseconds - serverTime())).toBeLessThan(100);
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
