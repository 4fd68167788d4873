// Each built page in Chromium, served under the production policy, at the
// sizes of its window.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoDashboardSnapshot } from "../src/local-api/dashboard-snapshot";
import { DEFAULT_MAKER_API_BASE_URL } from "../src/platform/service-config";
import {
  checkNothingCutOff,
  collectViolations,
  findCutOffText,
  launchBrowser,
  openPage,
  saveScreenshot,
  type Browser,
  type RouteHandler,
} from "./browser";
import { installFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";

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

interface PageCase {
  file: string;
  name: string;
  title: string;
  themeColor: string | null;
  mountSelector: string;
  lang?: string;
  sizes: Array<[number, number]>;
}

const pages: PageCase[] = [
  {
    file: "index.html",
    name: "main",
    title: "雀维天气",
    themeColor: "#16191f",
    mountSelector: "div#app[data-v-app]",
    sizes: [[960, 600], [1440, 960]],
  },
  {
    file: "settings.html",
    name: "settings",
    title: "雀维天气 · 设置",
    themeColor: null,
    mountSelector: "div#app[data-v-app]",
    sizes: [[780, 500], [1180, 820]],
  },
  {
    file: "developer-settings.html",
    name: "developer",
    title: "雀维天气 · 开发者选项",
    themeColor: null,
    mountSelector: "div#app[data-v-app]",
    sizes: [[680, 500], [1000, 820]],
  },
  {
    file: "eew-test.html",
    name: "eew-test",
    title: "雀维天气 · EEW 测试工具",
    themeColor: null,
    mountSelector: "div#app[data-v-app]",
    sizes: [[400, 500], [640, 860]],
  },
  {
    file: "lightweight-eew.html",
    name: "lightweight-eew",
    title: "雀维天气地震预警",
    themeColor: "#111722",
    mountSelector: 'main#lightweight-eew[data-ready="true"]',
    sizes: [[420, 224], [480, 320]],
  },
  {
    file: "mistloom.html",
    name: "mistloom",
    title: "Mistloom · 数据成雨",
    themeColor: "#000000",
    mountSelector: '#mistloom[data-ready="true"]',
    sizes: [[960, 600]],
  },
];

// Web Preview's home page loads its dashboard (and the weather preferences)
// from the maker's API: a stand-in answers the demo snapshot, and nothing else.
const makerApi: Record<string, RouteHandler> = {
  [DEFAULT_MAKER_API_BASE_URL]: (route) =>
    new URL(route.request().url()).pathname === "/v1/dashboard"
      ? route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ...demoDashboardSnapshot(), dataMode: "remote" }) })
      : route.fulfill({ status: 204 }),
};

const cases = pages.flatMap((page) => page.sizes.map(([width, height]) => ({ ...page, width, height })));

describe("pages", () => {
  it.each(cases)("$file at $width×$height", async (page) => {
    const watch = await openPage(browser, server.origin, makerApi);
    // A Chinese-speaking user's browser: the pages show their own titles.
    await watch.page.addInitScript(() =>
      Object.defineProperty(Navigator.prototype, "languages", { get: () => ["zh-CN", "zh"], configurable: true }),
    );
    await watch.page.setViewportSize({ width: page.width, height: page.height });
    await watch.page.goto(`${server.origin}/${page.file}`);
    await watch.page.waitForSelector(page.mountSelector, { state: "attached" });
    await watch.page.waitForLoadState("networkidle");

    expect(await watch.page.title()).toBe(page.title);
    const themeColor = await watch.page.evaluate(
      () => document.querySelector('meta[name="theme-color"]')?.getAttribute("content") ?? null,
    );
    expect(themeColor).toBe(page.themeColor);
    expect(await watch.page.evaluate(() => document.documentElement.lang)).toBe(page.lang ?? "zh-CN");
    expect(await watch.page.locator(page.mountSelector).count()).toBe(1);
    // The home page scrolls in the content area: text scrolling brings into view is not cut off.
    await checkNothingCutOff(watch.page, `${page.name}-${page.width}x${page.height}`);

    expect(await collectViolations(watch)).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    expect(watch.strayRequests).toEqual([]);
    // Web Preview: no page reaches for the desktop's command scheme.
    expect(watch.requests.filter((url) => url.startsWith("ipc:") || url.includes("ipc.localhost"))).toEqual([]);
    await watch.page.close();
  });

  it("the standby page paints its background with no script and no other file", async () => {
    const watch = await openPage(browser, server.origin);
    await watch.page.setViewportSize({ width: 960, height: 600 });
    await watch.page.goto(`${server.origin}/lightweight-standby.html`);
    await watch.page.waitForLoadState("networkidle");

    expect(await watch.page.title()).toBe("雀维天气轻量模式");
    expect(watch.requests).toEqual([`${server.origin}/lightweight-standby.html`]);
    expect(await watch.page.locator("script").count()).toBe(0);
    expect(await watch.page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(23, 26, 32)");
    // The inline style ran under the nonce the server sent with this very answer.
    const policy = server.policies.at(-1) ?? "";
    const nonce = await watch.page.evaluate(() => document.querySelector("style")?.nonce ?? "");
    expect(nonce).not.toBe("");
    expect(policy).toContain(`'nonce-${nonce}'`);
    const shot = await watch.page.screenshot();
    await saveScreenshot(watch.page, "standby-960x600");
    expect(shot.length).toBeGreaterThan(0);
    expect(await collectViolations(watch)).toEqual([]);
    expect(watch.consoleErrors).toEqual([]);
    await watch.page.close();
  });

  it("the settings page without a hash lands on the settings route, connecting to the main window", async () => {
    const watch = await openPage(browser, server.origin);
    await watch.page.goto(`${server.origin}/settings.html`);
    await watch.page.waitForSelector("main.settings-connecting");
    expect(new URL(watch.page.url()).hash).toBe("#/settings");
    await watch.page.close();
  });

  it("the developer page starts on the developer section, waiting for the main window", async () => {
    const watch = await openPage(browser, server.origin);
    await watch.page.goto(`${server.origin}/developer-settings.html`);
    await watch.page.waitForSelector("[data-developer-unavailable]");
    expect(new URL(watch.page.url()).hash).toBe("#/settings?section=developer");
    await watch.page.close();
  });
});

describe("production policy", () => {
  it("refuses hosts outside connect-src and inline scripts", async () => {
    const watch = await openPage(browser, server.origin, makerApi);
    await watch.page.goto(`${server.origin}/index.html`);
    await watch.page.waitForSelector("#app[data-v-app]");
    const outcome = await watch.page.evaluate(async () => {
      const fetched = await fetch("https://not-listed.example/feed").then(
        () => "answered",
        (error: unknown) => String(error),
      );
      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true;";
      document.head.append(inline);
      return { fetched, inlineRan: (window as unknown as { __inlineRan?: boolean }).__inlineRan === true };
    });
    expect(outcome).toEqual({ fetched: expect.stringContaining("TypeError"), inlineRan: false });
    const violations = await collectViolations(watch);
    expect(violations).toContain("connect-src https://not-listed.example/feed");
    expect(violations).toContain("script-src-elem inline");
    // The browser refused the request itself: it never reached the network.
    expect(watch.strayRequests).toEqual([]);
    await watch.page.close();
  });
});

describe("cut-off check", () => {
  it("sees text clipped by its box and text outside the window", async () => {
    const watch = await openPage(browser, server.origin);
    await watch.page.setViewportSize({ width: 400, height: 500 });
    await watch.page.goto(`${server.origin}/eew-test.html`);
    await watch.page.waitForSelector("#app[data-v-app]");
    // Only the window's title stays: the form below runs past the window's height.
    await watch.page.evaluate(() => {
      for (const element of document.querySelectorAll<HTMLElement>("main.eew-test > :not(.eew-test-title)")) element.style.display = "none";
    });
    expect(await findCutOffText(watch.page)).toEqual([]);
    await watch.page.evaluate(() => {
      const title = document.querySelector<HTMLElement>(".eew-test-title span")!;
      Object.assign(title.style, { display: "block", width: "20px", overflow: "hidden", whiteSpace: "nowrap" });
    });
    expect(await findCutOffText(watch.page)).toEqual(['clipped: span "EEW 测试工具"']);
    await watch.page.evaluate(() => {
      const title = document.querySelector<HTMLElement>(".eew-test-title span")!;
      Object.assign(title.style, { width: "", overflow: "", marginLeft: "380px" });
    });
    expect(await findCutOffText(watch.page)).toEqual(['outside the window: span "EEW 测试工具"']);
    await watch.page.close();
  });
});

describe("fake back end", () => {
  it("answers from its script, logs the calls and delivers channel messages and events", async () => {
    const watch = await openPage(browser, server.origin);
    await watch.page.addInitScript(() =>
      Object.defineProperty(Navigator.prototype, "languages", { get: () => ["zh-CN", "zh"], configurable: true }),
    );
    const shell = await installFakeBackend(watch.page, {
      commands: {
        get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
        load_app_preferences: { value: { schemaVersion: 3, ui: {} } },
        set_native_locale: { value: null },
      },
    });
    await watch.page.goto(`${server.origin}/index.html`);
    await watch.page.waitForSelector("html[data-color-mode]", { state: "attached" });
    await watch.page.waitForSelector(".app-shell-frame");
    await watch.page.waitForLoadState("networkidle");
    // What the page itself asked on its start.
    const pageStart = (await shell.calls()).length;
    const answers = await watch.page.evaluate(async () => {
      const bridge = window.__QUORVEL__!;
      const info = await bridge.invoke("get_runtime_info");
      const missing = await bridge.invoke("no_such_command", { a: 1 }).catch((error: unknown) => error);
      const received: unknown[] = [];
      const channel = new bridge.Channel((message) => received.push(message));
      await bridge.invoke("subscribe", { channel }).catch(() => {});
      await bridge.listen("main-window-close-requested", (event) => received.push(event));
      (window as unknown as { __received: unknown[] }).__received = received;
      return { info, missing, channelId: channel.id };
    });
    const { channelId, ...answered } = answers;
    expect(answered).toEqual({
      info: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" },
      missing: "Command no_such_command not found",
    });
    await shell.post(channelId, { count: 3 });
    await shell.event("main-window-close-requested", null);
    expect(await watch.page.evaluate(() => (window as unknown as { __received: unknown[] }).__received)).toEqual([
      { count: 3 },
      { event: "main-window-close-requested", payload: null },
    ]);
    // The page's own start: its preferences and the back end's locale (the
    // quick start's record already says the installation was used before).
    const startUp = ["load_app_preferences", "set_native_locale"];
    const calls = await shell.calls();
    expect(calls.slice(0, pageStart).filter((call) => startUp.includes(call.name))).toEqual([
      { kind: "invoke", name: "load_app_preferences", args: {} },
      { kind: "invoke", name: "set_native_locale", args: { locale: "zh-CN" } },
    ]);
    // The page's clock, its warning feed, its station poll and the earthquake
    // catalogue's agencies call the back end on their own schedule.
    const ownSchedule = [
      "native_observation_request",
      "get_network_time",
      "sync_network_time",
      "subscribe_map_feeds",
      "renew_map_feed_subscription",
      "acknowledge_map_feed",
      "get_station_reading",
    ];
    expect(calls.slice(pageStart).filter((call) => !ownSchedule.includes(call.name))).toEqual([
      { kind: "invoke", name: "get_runtime_info", args: {} },
      { kind: "invoke", name: "no_such_command", args: { a: 1 } },
      { kind: "invoke", name: "subscribe", args: { channel: `__CHANNEL__:${channelId}` } },
    ]);
    // The page listens for close requests from its start (a name is registered once).
    expect(calls.slice(0, pageStart)).toContainEqual({ kind: "listen", name: "main-window-close-requested", args: null });
    await watch.page.close();
  });
});
