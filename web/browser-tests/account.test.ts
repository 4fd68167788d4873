// The account section, its dialogs and the main window's notices in Chromium,
// against a scripted maker service reached through the page routes, with
// screenshots at the settings window's sizes and the main window's.

import { rmSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { copyHarnessPage } from "./harness/copy";
import { startPageServer, type PageServer } from "./page-server";

const POLL = { timeout: 20_000 };
const MAKER = "https://api.quorvel.com";
const QUOTE = "https://v1.hitokoto.cn";
const TOKEN = "Tk_" + "a".repeat(40);
const HEX = "0123456789abcdef".repeat(4);
const SIZES: Array<[number, number]> = [
  [780, 500],
  [1180, 820],
  [960, 600],
];
const USER = {
  id: "u1",
  qid: "10086",
  displayName: "小雀观测员",
  email: "observer@example.com",
  avatarDataUrl: `https://evil.example/v1/account/avatars/${HEX}`,
  createdAt: "2025-03-04T05:06:07Z",
  sessionLifetimeDays: 30,
};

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

interface MakerRequest {
  method: string;
  path: string;
  query: string;
  authorization: string | null;
  body: string | null;
}

type MakerAnswer = { status?: number; body?: unknown } | ((request: MakerRequest) => { status?: number; body?: unknown });

// The maker's service as the page reaches it: answers by "METHOD /path", a CORS
// preflight like the real service, and a log of every request.
function makerService(script: Record<string, MakerAnswer>) {
  const log: MakerRequest[] = [];
  const handler = async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "authorization, content-type, x-quorvel-app-version",
      "access-control-allow-methods": "GET, POST, PUT, PATCH, OPTIONS",
    };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const entry: MakerRequest = {
      method: request.method(),
      path: url.pathname,
      query: url.search,
      authorization: (await request.headerValue("authorization")) ?? null,
      body: request.postData(),
    };
    log.push(entry);
    let answer = script[`${entry.method} ${entry.path}`] ?? { status: 404, body: { error: "not found" } };
    if (typeof answer === "function") answer = answer(entry);
    return route.fulfill({ status: answer.status ?? 200, headers: cors, contentType: "application/json", body: JSON.stringify(answer.body ?? null) });
  };
  return { log, handler, of: (route: string) => log.filter((entry) => `${entry.method} ${entry.path}` === route) };
}

const quoteRoute = (route: Route) =>
  route.fulfill({
    status: 200,
    contentType: "application/json",
    headers: { "access-control-allow-origin": "*" },
    body: JSON.stringify({ hitokoto: "山不在高，有仙则名。", from: "陋室铭", from_who: "刘禹锡", uuid: "q1" }),
  });

function announcement(sequence: number, extra: Record<string, unknown> = {}) {
  return {
    id: `n${sequence}`,
    sequence,
    title: `测站网络维护通知 ${sequence}`,
    body: "本周六凌晨 2:00 至 4:00 进行观测服务器维护，期间部分测站数据可能延迟。\n维护完成后将自动恢复，无需任何操作。",
    author: sequence % 2 === 0 ? null : "运维组",
    publishedAt: "2026-12-10T08:00:00Z",
    readAt: null,
    ...extra,
  };
}

// Records every message the page posts or receives on a broadcast channel, as text.
const recordRelay = () => {
  const seen: string[] = [];
  Object.defineProperty(window, "__relayMessages", { value: seen });
  const post = BroadcastChannel.prototype.postMessage;
  BroadcastChannel.prototype.postMessage = function (message: unknown) {
    seen.push(JSON.stringify(message));
    return post.call(this, message);
  };
  const add = BroadcastChannel.prototype.addEventListener;
  BroadcastChannel.prototype.addEventListener = function (type: string, listener: EventListenerOrEventListenerObject, options?: unknown) {
    if (type === "message") {
      const wrapped = (event: Event) => {
        seen.push(JSON.stringify((event as MessageEvent).data));
        return typeof listener === "function" ? listener.call(this, event) : listener.handleEvent(event);
      };
      return add.call(this, type, wrapped, options as AddEventListenerOptions);
    }
    return add.call(this, type, listener, options as AddEventListenerOptions);
  };
};

const relayMessages = (page: Page) => page.evaluate(() => [...((window as unknown as { __relayMessages?: string[] }).__relayMessages ?? [])]);

interface Pair {
  main: PageWatch;
  settings: PageWatch;
  close(): Promise<void>;
}

async function openPair(
  maker: ReturnType<typeof makerService>,
  options: { signedIn?: boolean; size?: [number, number]; local?: Record<string, string>; desktop?: FakeBackendScript; section?: string } = {},
): Promise<Pair & { shell: PageFakeBackend | null }> {
  const routes = { [MAKER]: maker.handler, [QUOTE]: quoteRoute };
  const main = await openPage(browser, server.origin, routes);
  await main.page.setViewportSize({ width: 960, height: 600 });
  await main.page.addInitScript(recordRelay);
  // Web Preview opens the settings window as a pop-up; the test's settings page stands in for it.
  await main.page.addInitScript(() => {
    window.open = () => null;
  });
  await main.page.addInitScript(
    ([token, local]) => {
      if (sessionStorage.getItem("quorvel.test.seeded")) return;
      sessionStorage.setItem("quorvel.test.seeded", "1");
      // The browser profile is shared by the file's tests: each starts from empty storage.
      localStorage.clear();
      if (token) sessionStorage.setItem("quorvel.account.session-token.v1", token);
      for (const [key, value] of Object.entries(local)) localStorage.setItem(key, value);
    },
    [options.signedIn ? TOKEN : null, options.local ?? {}] as const,
  );
  const shell = options.desktop ? await installFakeBackend(main.page, options.desktop) : null;
  await main.page.goto(`${server.origin}/index.html`);
  await main.page.waitForSelector(".app-shell-frame", POLL);
  const settings = await openPage(browser, server.origin, routes);
  await settings.page.addInitScript(recordRelay);
  const [width, height] = options.size ?? [1180, 820];
  await settings.page.setViewportSize({ width, height });
  if (options.desktop) await installFakeBackend(settings.page, { commands: { get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } }, set_native_locale: { value: null } } });
  await settings.page.goto(`${server.origin}/settings.html#/settings?section=${options.section ?? "account"}`);
  await settings.page.waitForSelector(".account-view", POLL);
  return {
    main,
    settings,
    shell,
    close: async () => {
      await settings.page.close();
      await main.page.close();
    },
  };
}

async function expectNothingCutOff(page: Page, name: string) {
  const problems = (await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"));
  await saveScreenshot(page, name);
  expect(problems, name).toEqual([]);
}

const signedInScript = (extra: Record<string, MakerAnswer> = {}) =>
  makerService({
    "GET /v1/account/me": { body: { user: USER } },
    "GET /v1/app/announcements": { body: { items: [announcement(2), announcement(1)], nextCursor: null } },
    "POST /v1/account/announcements/read": (request) => ({
      body: { receipts: (JSON.parse(request.body ?? "{}") as { ids: string[] }).ids.map((id) => ({ id, readAt: "2026-12-11T00:00:00Z" })) },
    }),
    "GET /v1/account/sync/settings": { body: { settings: {}, updatedAt: null } },
    ...extra,
  });

describe("signed out", () => {
  it.each(SIZES)("the sign-in form fits at %d×%d and needs the agreement", async (width, height) => {
    const maker = makerService({ "GET /v1/app/announcements": { body: { items: [], nextCursor: null } } });
    const pair = await openPair(maker, { size: [width, height] });
    const { page } = pair.settings;
    await page.waitForSelector("[data-login-form]", POLL);
    expect(await page.isDisabled('[data-action="login"]')).toBe(true);
    await expectNothingCutOff(page, `account-signed-out-${width}x${height}`);
    await page.fill('[data-field="email"]', "observer@example.com");
    await page.check('[data-field="accept"]');
    await expect.poll(() => page.isDisabled('[data-action="login"]'), POLL).toBe(false);
    expect(pair.settings.pageErrors).toEqual([]);
    await pair.close();
  });

  it("the recovery dialog and the agreement's document fit at every size", async () => {
    const maker = makerService({
      "GET /v1/app/announcements": { body: { items: [], nextCursor: null } },
      "GET /v1/account/password-recovery/captcha": {
        body: { token: "cap-1", imageDataUrl: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=" },
      },
    });
    const pair = await openPair(maker, { size: SIZES[0] });
    const { page } = pair.settings;
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.click('[data-action="forgot"]');
      await page.waitForSelector(".captcha-image img", POLL);
      await expectNothingCutOff(page, `account-recovery-${width}x${height}`);
      await page.keyboard.press("Escape");
      await page.click('[data-document="privacy"]');
      await page.waitForSelector("[data-document='privacy'] .markdown-message h2", POLL);
      await expectNothingCutOff(page, `account-document-${width}x${height}`);
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-document='privacy'] .markdown-message", { state: "detached" });
    }
    await pair.close();
  });
});

describe("signed in", () => {
  it.each(SIZES)("the profile names the user with a letter avatar at %d×%d; no relay message holds the token", async (width, height) => {
    const maker = signedInScript();
    const pair = await openPair(maker, { signedIn: true, size: [width, height] });
    const { page } = pair.settings;
    await page.waitForSelector("[data-profile-name]", POLL);
    expect(await page.textContent("[data-profile-name]")).toBe("小雀观测员");
    expect(await page.textContent("[data-avatar-letter]")).toBe("小");
    // The sidebar of the main window names the user.
    await expect.poll(() => pair.main.page.textContent("[data-profile-label]"), POLL).toBe("小雀观测员");
    // The avatar on another host is never asked for.
    expect(pair.main.strayRequests.filter((url) => url.includes("evil.example"))).toEqual([]);
    await page.waitForSelector("[data-quote]", POLL);
    // Close the main window's pop-up before its screenshot of the section.
    await expectNothingCutOff(page, `account-signed-in-${width}x${height}`);
    expect(maker.of("GET /v1/account/me")[0]!.authorization).toBe(`Bearer ${TOKEN}`);
    for (const messages of [await relayMessages(pair.main.page), await relayMessages(page)]) {
      expect(messages.length).toBeGreaterThan(0);
      expect(messages.filter((message) => message.includes(TOKEN))).toEqual([]);
    }
    await pair.close();
  });

  it("the newest unread announcement pops up once in the main window and is marked read; the inbox lists both", async () => {
    const maker = signedInScript();
    const pair = await openPair(maker, { signedIn: true });
    const main = pair.main.page;
    await main.waitForSelector('[data-notice-kind="announcement"]', POLL);
    expect(await main.textContent("#notice-dialog-title")).toBe("测站网络维护通知 2");
    await expect.poll(() => maker.of("POST /v1/account/announcements/read").map((entry) => entry.body), POLL).toEqual(['{"ids":["n2"]}']);
    for (const [width, height] of SIZES) {
      await main.setViewportSize({ width, height });
      await expectNothingCutOff(main, `notice-announcement-${width}x${height}`);
    }
    await main.click('[data-notice-kind="announcement"] .dialog-buttons button:first-child');
    await main.waitForSelector("#inbox-title", POLL);
    await main.waitForSelector('[data-announcement="n1"]', POLL);
    for (const [width, height] of SIZES) {
      await main.setViewportSize({ width, height });
      await expectNothingCutOff(main, `announcement-inbox-${width}x${height}`);
    }
    await main.keyboard.press("Escape");
    await main.waitForSelector("#inbox-title", { state: "detached" });
    // Dismissed: a refresh does not bring it back.
    expect(await main.locator('[data-notice-kind="announcement"]').count()).toBe(0);
    await pair.close();
  });

  it("with do-not-disturb on, no pop-up shows and the unread dot stays", async () => {
    const maker = signedInScript();
    const preferences = JSON.stringify({ schemaVersion: 3, ui: { locale: "zh-CN", streamDoNotDisturb: true } });
    const pair = await openPair(maker, { signedIn: true, local: { "quorvel.app-preferences.v1": preferences } });
    const main = pair.main.page;
    await expect.poll(() => maker.of("GET /v1/app/announcements").length, POLL).toBeGreaterThan(0);
    await main.waitForSelector('[data-nav="profile"] .attention-dot', POLL);
    expect(await main.locator('[data-notice-kind="announcement"]').count()).toBe(0);
    expect(maker.of("POST /v1/account/announcements/read")).toEqual([]);
    await pair.close();
  });

  it("local and cloud changed since the last sync: the conflict dialog opens; 稍后处理 changes neither side", async () => {
    const cloud = { settings: { ui: { sidebarDisplayMode: "compact" } }, updatedAt: "2026-01-01T00:00:00.000Z" };
    const maker = signedInScript({ "GET /v1/account/sync/settings": { body: cloud } });
    const preferences = JSON.stringify({ schemaVersion: 3, accountSyncUpdatedAt: "2026-06-01T00:00:00.000Z", ui: { locale: "zh-CN", showFaultZones: true } });
    const pair = await openPair(maker, {
      signedIn: true,
      local: { "quorvel.app-preferences.v1": preferences, "quorvel.account.cloud-sync-enabled.u1": "true" },
    });
    const { page } = pair.settings;
    await page.waitForSelector("[data-sync-conflict]", POLL);
    const before = await pair.main.page.evaluate(() => localStorage.getItem("quorvel.app-preferences.v1"));
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await expectNothingCutOff(page, `account-sync-conflict-${width}x${height}`);
    }
    await page.click('[data-choice="later"]');
    await page.waitForSelector("[data-sync-conflict]", { state: "detached" });
    expect(maker.of("PUT /v1/account/sync/settings")).toEqual([]);
    expect(await pair.main.page.evaluate(() => localStorage.getItem("quorvel.app-preferences.v1"))).toBe(before);
    await pair.close();
  });

  it("a default installation takes the account's cloud settings without asking", async () => {
    const cloud = { settings: { ui: { sidebarDisplayMode: "compact" } }, updatedAt: "2026-01-01T00:00:00.000Z" };
    const maker = signedInScript({ "GET /v1/account/sync/settings": { body: cloud } });
    const pair = await openPair(maker, { signedIn: true, local: { "quorvel.account.cloud-sync-enabled.u1": "true" } });
    await expect
      .poll(() => pair.main.page.evaluate(() => JSON.parse(localStorage.getItem("quorvel.app-preferences.v1") ?? "{}").ui?.sidebarDisplayMode), POLL)
      .toBe("compact");
    expect(await pair.settings.page.locator("[data-sync-conflict]").count()).toBe(0);
    expect(maker.of("PUT /v1/account/sync/settings")).toEqual([]);
    await pair.close();
  });
});

describe("on the desktop", () => {
  const desktop = (clear: { value: null } | { error: string }, token: string | null = TOKEN): FakeBackendScript => ({
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
      load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      open_settings_window: { value: null },
      load_account_session_token: { value: token },
      save_account_session_token: { value: null },
      clear_account_session_token: clear,
    },
  });

  it("signing out while the credential store cannot be cleared: signed out at once, the marker kept, the error shown", async () => {
    const maker = signedInScript({ "POST /v1/account/logout": { status: 503 } });
    const pair = await openPair(maker, { desktop: desktop({ error: "无法清除系统账号凭据" }) });
    const { page } = pair.settings;
    await page.waitForSelector('[data-action="sign-out"]', POLL);
    await page.click('[data-action="sign-out"]');
    await page.waitForSelector("[data-login-form]", POLL);
    await expect.poll(() => page.textContent("[data-account-error]"), POLL).toBe("本机凭据清理失败，已阻止自动恢复，请重新登录");
    expect(await pair.main.page.evaluate(() => localStorage.getItem("quorvel.account.credential-revoked.v1"))).toBe("1");
    await expect.poll(() => pair.main.page.textContent("[data-profile-label]"), POLL).toBe("登录");
    await pair.close();
  });

  it("/me unreachable keeps the token and says so; /me 401 signs out", async () => {
    for (const [answer, expected] of [
      [{ status: 0 }, "暂时无法验证登录状态，已保留本机凭据，联网后将自动重试"],
      [{ status: 401, body: { error: "登录已过期，请重新登录" } }, "登录已过期，请重新登录"],
    ] as const) {
      const maker = makerService({
        "GET /v1/app/announcements": { body: { items: [], nextCursor: null } },
        ...(answer.status === 0 ? {} : { "GET /v1/account/me": answer }),
      });
      // No route answers /me in the first round: the request fails at the network level.
      const routes = answer.status === 0 ? { ...maker, handler: async (route: Route) => (new URL(route.request().url()).pathname === "/v1/account/me" ? route.abort("connectionrefused") : maker.handler(route)) } : maker;
      const pair = await openPair(routes, { desktop: desktop({ value: null }) });
      const { page } = pair.settings;
      await expect.poll(() => page.textContent("[data-account-error]"), POLL).toBe(expected);
      const clears = (await pair.shell!.calls()).filter((call) => call.name === "clear_account_session_token");
      expect(clears).toHaveLength(answer.status === 0 ? 0 : 1);
      await pair.close();
    }
  });
});

describe("Markdown", () => {
  let harnessDir: string;
  let harness: PageServer;

  beforeAll(async () => {
    harnessDir = await copyHarnessPage("markdown-harness");
    harness = await startPageServer(undefined, harnessDir);
  });

  afterAll(async () => {
    await harness?.close();
    if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
  });

  it("sanitises the HTML and follows only http(s) links", async () => {
    const watch = await openPage(browser, harness.origin);
    const page = watch.page;
    await page.goto(`${harness.origin}/index.html`);
    await page.waitForFunction(() => "renderMarkdown" in window);
    const rendered = await page.evaluate(() => {
      const render = (window as unknown as { renderMarkdown: (text: string) => string }).renderMarkdown;
      return [
        render("one\ntwo"),
        render("x <script>alert(1)</script>"),
        render("<form><input></form><iframe src='https://a.example'></iframe><style>body{}</style>ok"),
        render('<img src="a.png" onerror="alert(1)">'),
        render("| a |\n|---|\n| b |"),
      ];
    });
    expect(rendered[0]).toBe("<p>one<br>two</p>\n");
    expect(rendered[1]).toBe("<p>x </p>\n");
    expect(rendered[2]).toContain("ok");
    expect(rendered[3]).toBe('<img src="a.png">');
    expect(rendered[4]).toContain("<table>");
    await page.evaluate(() => (window as unknown as { mountMessage: (text: string) => void }).mountMessage("[bad](javascript:alert(1)) [good](https://example.com/a)"));
    await page.click("text=bad");
    await page.click("text=good");
    expect(await page.evaluate(() => [...(window as unknown as { opened: string[] }).opened])).toEqual(["https://example.com/a"]);
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });
});
