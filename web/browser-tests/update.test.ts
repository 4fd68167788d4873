// The update offer and install in the main window, in Chromium, against the
// fake back end and a scripted maker service reached through the page routes;
// screenshots of the dialog, its progress and the failure notice.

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
const TOKEN = "Tk_" + "b".repeat(40);
const SIZES: Array<[number, number]> = [
  [960, 600],
  [1440, 960],
];
const USER = { id: "u1", qid: "10086", displayName: "小雀观测员", email: "observer@example.com", avatarDataUrl: null, createdAt: "2025-03-04T05:06:07Z", sessionLifetimeDays: 30 };
const RECORD = {
  allowedVersions: ["1.0.12-beta.1"],
  latestVersion: "1.0.12-beta.2",
  updateUrl: "https://downloads.quorvel.com/quorvel-1.0.12-beta.2.exe",
  updateSha256: "ab".repeat(32),
  updatedAt: "2026-12-10T08:00:00Z",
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
  path: string;
  query: string;
  authorization: string | null;
}

// The maker's service: the version record, the signed-in user, no announcements.
function makerService(versionControl: { status?: number; body: unknown }) {
  const log: MakerRequest[] = [];
  const handler = async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, content-type, x-quorvel-app-version" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    log.push({ path: url.pathname, query: url.search, authorization: (await request.headerValue("authorization")) ?? null });
    const answers: Record<string, { status?: number; body: unknown }> = {
      "/v1/app/version-control": versionControl,
      "/v1/account/me": { body: { user: USER } },
      "/v1/app/announcements": { body: { items: [], nextCursor: null } },
      "/v1/account/sync/settings": { body: { settings: {}, updatedAt: null } },
    };
    const answer = answers[url.pathname] ?? { status: 404, body: { error: "not found" } };
    return route.fulfill({ status: answer.status ?? 200, headers: cors, contentType: "application/json", body: JSON.stringify(answer.body) });
  };
  return { log, handler, checks: () => log.filter((entry) => entry.path === "/v1/app/version-control") };
}

function desktop(options: { ui?: Record<string, unknown>; token?: string | null; install?: { error: string } | { value: null; delayMs: number } }): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } },
      load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN", ...options.ui } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      open_settings_window: { value: null },
      request_balanced_memory_standby: { value: null },
      load_account_session_token: { value: options.token ?? null },
      save_account_session_token: { value: null },
      // The install runs until the test is done with it unless it is refused.
      install_app_update: options.install ?? { value: null, delayMs: 600_000 },
    },
  };
}

async function openMain(
  maker: ReturnType<typeof makerService>,
  options: Parameters<typeof desktop>[0] & { size?: [number, number] } = {},
): Promise<{ watch: PageWatch; page: Page; shell: PageFakeBackend }> {
  const watch = await openPage(browser, server.origin, { [MAKER]: maker.handler });
  const page = watch.page;
  const [width, height] = options.size ?? SIZES[0]!;
  await page.setViewportSize({ width, height });
  await page.addInitScript(() => {
    if (sessionStorage.getItem("quorvel.test.seeded")) return;
    sessionStorage.setItem("quorvel.test.seeded", "1");
    localStorage.clear();
  });
  const shell = await installFakeBackend(page, desktop(options));
  await page.goto(`${server.origin}/index.html`);
  await page.waitForSelector(".app-shell-frame", POLL);
  return { watch, page, shell };
}

async function expectNothingCutOff(page: Page, name: string) {
  const problems = (await findCutOffText(page)).filter((problem) => problem.startsWith("clipped"));
  await saveScreenshot(page, name);
  expect(problems, name).toEqual([]);
}

const buttonText = async (page: Page) => (await page.textContent('[data-action="install-update"]'))?.trim() ?? null;

const installCalls = async (shell: PageFakeBackend) => (await shell.calls()).filter((call) => call.name === "install_app_update");

describe("the main window", () => {
  it("signed out: asks with the program's version and no token, offers the update, and shows the install's percentage", async () => {
    const maker = makerService({ body: RECORD });
    const { page, shell } = await openMain(maker);
    await page.waitForSelector('[data-notice-kind="update"]', POLL);
    expect(maker.checks()).toEqual([{ path: "/v1/app/version-control", query: "?version=1.0.12-beta.1", authorization: null }]);
    expect(await page.textContent('[data-notice-kind="update"] .versions')).toContain("1.0.12-beta.2");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await expectNothingCutOff(page, `update-offer-${width}x${height}`);
    }
    await page.click('[data-action="install-update"]');
    await expect.poll(async () => (await installCalls(shell)).length, POLL).toBe(1);
    const [call] = await installCalls(shell);
    expect((call!.args as { expectedVersion: string }).expectedVersion).toBe("1.0.12-beta.2");
    const button = '[data-action="install-update"]';
    await expect.poll(() => buttonText(page), POLL).toBe("正在下载并校验…");
    expect(await page.isDisabled(button)).toBe(true);
    const channel = Number(((call!.args as { onProgress: string }).onProgress).split(":")[1]);
    for (const [pair, shown] of [
      [[0, null], "正在下载并校验…"],
      [[262144, 1048577], "正在下载并校验… 24%"],
    ] as const) {
      await shell.post(channel, pair);
      await expect.poll(() => buttonText(page), POLL).toBe(shown);
    }
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await expectNothingCutOff(page, `update-progress-${width}x${height}`);
    }
    await shell.post(channel, [536870912, 536870912]);
    await expect.poll(() => buttonText(page), POLL).toBe("正在下载并校验… 100%");
    await page.close();
  });

  it("signed in: the check carries the session token", async () => {
    const maker = makerService({ body: { ...RECORD, latestVersion: "1.0.12-beta.1" } });
    const { page } = await openMain(maker, { token: TOKEN });
    await expect.poll(() => page.textContent("[data-profile-label]"), POLL).toBe("小雀观测员");
    await expect.poll(() => maker.checks().some((entry) => entry.authorization === `Bearer ${TOKEN}`), POLL).toBe(true);
    expect(maker.checks().every((entry) => entry.query === "?version=1.0.12-beta.1")).toBe(true);
    // Not newer: no offer.
    expect(await page.locator('[data-notice-kind="update"]').count()).toBe(0);
    await page.close();
  });

  it("a refused install shows the back end's text in a notice with a close button", async () => {
    const maker = makerService({ body: { ...RECORD, latestVersion: "v1.0.13" } });
    const { page } = await openMain(maker, { install: { error: "更新版本格式无效" } });
    await page.waitForSelector('[data-notice-kind="update"]', POLL);
    await page.click('[data-action="install-update"]');
    await page.waitForSelector('[data-notice-kind="update-failure"]', POLL);
    expect(await page.textContent('[data-notice-kind="update-failure"] [role="alert"]')).toBe("更新版本格式无效");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await expectNothingCutOff(page, `update-failure-${width}x${height}`);
    }
    await page.click('[data-notice-kind="update-failure"] .dialog-buttons button');
    await page.waitForSelector('[data-notice-kind="update-failure"]', { state: "detached" });
    expect(await page.locator('[data-notice-kind="update"]').count()).toBe(0);
    await page.close();
  });

  it("automatic updates and a newer record: installed right after start-up, no dialog", async () => {
    const maker = makerService({ body: RECORD });
    const { page, shell } = await openMain(maker, { ui: { automaticUpdatesEnabled: true } });
    await expect.poll(async () => (await installCalls(shell)).length, POLL).toBe(1);
    expect(await page.locator('[data-notice-kind="update"]').count()).toBe(0);
    await page.close();
  });

  it("do-not-disturb: the record is kept but no dialog shows", async () => {
    const maker = makerService({ body: RECORD });
    const { page, shell } = await openMain(maker, { ui: { streamDoNotDisturb: true } });
    await expect.poll(() => maker.checks().length, POLL).toBe(1);
    // The page settles: the announcements (asked after the check) have been answered.
    await expect.poll(() => maker.log.some((entry) => entry.path === "/v1/app/announcements"), POLL).toBe(true);
    expect(await page.locator('[data-notice-kind="update"]').count()).toBe(0);
    expect(await installCalls(shell)).toEqual([]);
    await page.close();
  });
});

describe("the version check", () => {
  let harnessDir: string;
  let harness: PageServer;

  beforeAll(async () => {
    harnessDir = await copyHarnessPage("update-harness");
    harness = await startPageServer(undefined, harnessDir);
  });

  afterAll(async () => {
    await harness?.close();
    if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
  });

  it.each([
    ["a record", { body: RECORD }, null, { ok: true, value: JSON.stringify(RECORD) }],
    ["a word for the version", { body: { ...RECORD, latestVersion: "next" } }, TOKEN, { ok: false, error: "服务器返回的版本信息无效" }],
    ["a server error", { status: 500, body: { error: "down" } }, TOKEN, { ok: false, error: "暂时无法检查更新" }],
  ] as const)("%s", async (_name, answer, token, expected) => {
    const maker = makerService(answer);
    const watch = await openPage(browser, harness.origin, { [MAKER]: maker.handler });
    await watch.page.goto(`${harness.origin}/index.html`);
    await watch.page.waitForFunction(() => "checkUpdate" in window);
    const result = await watch.page.evaluate(
      ([t]) => (window as unknown as { checkUpdate: (v: string, t: string | null) => Promise<unknown> }).checkUpdate("1.0.12-beta.1", t),
      [token] as const,
    );
    expect(result).toEqual(expected);
    expect(maker.checks()).toEqual([{ path: "/v1/app/version-control", query: "?version=1.0.12-beta.1", authorization: token ? `Bearer ${token}` : null }]);
    await watch.page.close();
  });
});
