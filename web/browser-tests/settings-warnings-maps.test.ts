// The settings window's warnings, DMDATA and map settings beside the main
// window: what each control sends or stores, the DMDATA refusals and failures,
// the history tool, and every section at the window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";
import { mainScript, settingsScript, startProbePageServer } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startProbePageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Window {
  page: Page;
  shell: PageFakeBackend | null;
  pageErrors: string[];
}

function status(parts: Record<string, unknown> = {}) {
  return {
    config: { enabled: false, region: "auto", classifications: ["telegram.earthquake", "eew.realtime"] },
    hasKey: true,
    credentialRevision: 2,
    status: "disconnected",
    error: null,
    connectedHost: null,
    connectedAt: null,
    lastHeartbeatAt: null,
    lastReceivedAt: null,
    received: 0,
    socketId: null,
    ...parts,
  };
}

const USAGE = {
  contracts: [
    { classification: "telegram.earthquake", planName: "地震・津波関連", isValid: true, connectionCounts: 0 },
    { classification: "eew.forecast", planName: "緊急地震（予報）", isValid: true, connectionCounts: 0 },
    { classification: "eew.realtime", planName: "リアルタイム震度", isValid: false, connectionCounts: 0 },
    { classification: "socket.extra", planName: "追加接続", isValid: true, connectionCounts: 1 },
  ],
  sockets: [
    { id: 41, status: "open", appName: "QuorvelWeather", classifications: ["telegram.earthquake"], server: "ws-tokyo", start: "2026-12-15T01:00:00Z", ping: null },
    { id: 52, status: "open", appName: "Another viewer with a rather long application name", classifications: ["eew.forecast", "telegram.earthquake"], server: null, start: "2026-12-15T02:00:00Z", ping: null },
  ],
  connectionLimit: 3,
  contractsError: null,
  socketsError: null,
  updatedAt: "2026-12-15T03:00:00Z",
};

async function openMain(ui: Record<string, unknown> = {}, desktop = true): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const shell = desktop ? await installFakeBackend(watch.page, mainScript(ui)) : null;
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

async function openSettings(section: string, options: { desktop?: boolean; dmdata?: unknown[] } = {}): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 1180, height: 820 });
  let shell: PageFakeBackend | null = null;
  if (options.desktop !== false) {
    const script = settingsScript();
    script.commands = {
      ...script.commands,
      show_lightweight_notification: { value: null },
      dmdata_request: (options.dmdata ?? [{ value: status({ hasKey: false }) }]) as never,
    };
    shell = await installFakeBackend(watch.page, script);
  }
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=${section}`);
  await watch.page.waitForSelector(".settings-view");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

type Call = { name: string; args: { action?: string; input?: unknown } & Record<string, unknown> };
const dmdataCalls = async (window: Window) =>
  ((await window.shell!.calls()) as unknown as Call[]).filter((call) => call.name === "dmdata_request").map((call) => call.args);
const saves = async (window: Window) =>
  ((await window.shell!.calls()) as unknown as Call[])
    .filter((call) => call.name === "save_app_preferences")
    .map((call) => (call.args as { preferences: { ui: Record<string, unknown> } }).preferences.ui);

const text = (page: Page, selector: string) => page.locator(selector).first().innerText();

describe("DMDATA settings", () => {
  it("refuses unsubscribed classes, reconnects with the subscribed ones and shows the back end's failures", async () => {
    const main = await openMain();
    const settings = await openSettings("disasters", { dmdata: [{ value: status() }, { value: USAGE }] });
    await settings.page.click('[data-card="dmdata"] [data-action="form"]');
    await expect.poll(() => settings.page.locator('[data-class="eew.realtime"] ~ [data-note="unsubscribed"]').count(), POLL).toBe(1);
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await settings.page.locator('[data-card="dmdata"]').scrollIntoViewIfNeeded();
      await checkNothingCutOff(settings.page, `settings-dmdata-form-${width}x${height}`);
    }

    await settings.page.click('[data-card="dmdata"] [data-action="connect"]');
    await expect.poll(() => text(settings.page, '[data-testid="dmdata-refusal"]'), POLL).toBe("尚未订阅：实时震度（PLUM）。请取消这些分类后重连。");
    expect((await dmdataCalls(settings)).map((args) => args.action)).toEqual(["status", "usage"]);

    const connected = status({
      config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] },
      status: "connected",
      socketId: 41,
      connectedHost: "ws-tokyo.api.dmdata.jp",
      connectedAt: "2026-12-15T01:00:00Z",
      received: 3,
    });
    await settings.shell!.answer("dmdata_request", [{ value: connected as never }, { value: USAGE as never }]);
    await settings.page.click('[data-action="reconnect-subscribed"]');
    await expect.poll(async () => JSON.stringify((await dmdataCalls(settings)).filter((args) => args.action === "connect")), POLL).toBe(
      '[{"action":"connect","input":{"config":{"enabled":true,"region":"auto","classifications":["telegram.earthquake"]}}}]',
    );
    await expect.poll(() => text(settings.page, '[data-testid="dmdata-state"]'), POLL).toBe("已连接");
    expect(await text(settings.page, '[data-testid="dmdata-received"]')).toBe("ws-tokyo.api.dmdata.jp · 已接收 3 份电文");

    await settings.shell!.event("quorvel-dmdata", { kind: "status", state: { ...connected, status: "reconnecting", error: "http_409" } });
    await expect.poll(() => text(settings.page, '[data-testid="dmdata-error"]'), POLL).toBe("dmdata 的可用连接数已满，正在等待重试。");
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("the manager disconnects this application's own socket and asks before closing another", async () => {
    const main = await openMain();
    const own = status({
      config: { enabled: true, region: "tokyo", classifications: ["telegram.earthquake"] },
      status: "connected",
      socketId: 41,
      connectedHost: "ws-tokyo.api.dmdata.jp",
      connectedAt: "2026-12-15T01:00:00Z",
      lastHeartbeatAt: "2026-12-15T03:00:00Z",
      received: 12,
    });
    const settings = await openSettings("disasters", { dmdata: [{ value: own }, { value: USAGE }] });
    await settings.page.click('[data-card="dmdata"] [data-action="manager"]');
    await expect.poll(() => settings.page.locator("[data-socket]").count(), POLL).toBe(2);
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await settings.page.locator('[data-testid="dmdata-manager"]').scrollIntoViewIfNeeded();
      await checkNothingCutOff(settings.page, `settings-dmdata-manager-${width}x${height}`);
    }
    await settings.page.click('[data-socket="52"] [data-action="close-socket"]');
    expect(await text(settings.page, '[data-testid="dmdata-confirm-close"]')).toContain(
      "断开 Another viewer with a rather long application name（ID 52）后，该应用会停止接收这条连接的信息；它可能自动重连。",
    );
    await settings.page.click('[data-action="cancel-close"]');
    await settings.shell!.answer("dmdata_request", [{ value: { ...own, status: "disconnected", socketId: null, config: { ...own.config, enabled: false } } as never }, { value: USAGE as never }]);
    await settings.page.click('[data-socket="41"] [data-action="close-socket"]');
    await expect.poll(async () => (await dmdataCalls(settings)).map((args) => args.action).includes("disconnect"), POLL).toBe(true);
    const closing = (await dmdataCalls(settings)).filter((args) => args.action === "disconnect" || args.action === "close_socket");
    expect(JSON.stringify(closing)).toBe('[{"action":"disconnect","input":null}]');
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("the history tool checks the event id, pages to the last 200 telegrams and reads one", async () => {
    const main = await openMain();
    const item = (id: number) => ({
      id: id.toString(16).padStart(96, "0"),
      classification: "telegram.earthquake",
      format: "xml",
      head: { type: "VXSE53", time: "2026-12-15T01:00:00Z", serial: String(id) },
      receivedAt: "2026-12-15T01:00:01Z",
      xmlReport: null,
    });
    const page = (from: number, count: number, next: string | null) => ({
      value: { items: Array.from({ length: count }, (_, index) => item(from + index)), nextToken: next },
    });
    const settings = await openSettings("disasters", {
      dmdata: [{ value: status() }, page(1, 100, "a"), page(101, 100, "b"), page(201, 50, null)],
    });
    await settings.page.click('[data-card="dmdata"] [data-action="history"]');
    await settings.page.waitForSelector('[data-testid="dmdata-history"]');
    await settings.page.selectOption('[data-field="history-kind"]', "eew");
    await settings.page.fill('[data-field="history-event-id"]', "2026121510000");
    await settings.page.click('[data-action="history-query"]');
    await expect.poll(() => text(settings.page, '[data-testid="history-error"]'), POLL).toBe("EEW 事件编号应为 14 位数字。");
    expect((await dmdataCalls(settings)).some((args) => String(args.action).startsWith("history"))).toBe(false);

    await settings.page.selectOption('[data-field="history-kind"]', "telegram");
    await settings.page.click('[data-action="history-query"]');
    await expect.poll(() => settings.page.locator("[data-telegram]").count(), POLL).toBe(100);
    await settings.page.click('[data-action="history-more"]');
    await expect.poll(() => settings.page.locator("[data-telegram]").count(), POLL).toBe(200);
    await settings.page.click('[data-action="history-more"]');
    await expect.poll(() => settings.page.locator('[data-action="history-more"]').count(), POLL).toBe(0);
    expect(await settings.page.locator("[data-telegram]").count()).toBe(200);
    expect(await settings.page.locator("[data-telegram]").first().getAttribute("data-telegram")).toBe(item(51).id);
    const cursors = (await dmdataCalls(settings)).filter((args) => args.action === "history_list").map((args) => (args.input as { cursorToken?: string }).cursorToken ?? null);
    expect(cursors).toEqual([null, "a", "b"]);
    // The dialog scrolls, and so does its list: what lies beyond either edge is
    // scrolled to, not cut off. Nothing may be clipped, nor run off the side.
    await settings.page.click("[data-telegram] >> nth=0");
    await settings.page.waitForSelector('[data-testid="history-preview"]');
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await expect.poll(() => settings.page.evaluate(() => document.documentElement.clientWidth), POLL).toBe(width);
      await saveScreenshot(settings.page, `settings-dmdata-history-${width}x${height}`);
      const clipped = (await findCutOffText(settings.page)).filter((problem) => problem.startsWith("clipped"));
      expect(clipped, `history ${width}x${height}`).toEqual([]);
      const sideways = await settings.page.locator(".settings-dialog").evaluate((dialog) => dialog.scrollWidth - dialog.clientWidth);
      expect(sideways).toBeLessThanOrEqual(1);
    }
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});

describe("warning settings", () => {
  it("unticking every source keeps notifications on and warns; the scale decides which threshold is edited", async () => {
    const main = await openMain({ eewNotifications: { enabled: true, sources: ["jma", "cenc"] }, seismicIntensityScale: "mmi" });
    const settings = await openSettings("warnings");
    await settings.page.evaluate(() => localStorage.setItem("quorvel.earthquake-preferences.v1", JSON.stringify({ arrivalThresholdJma: "4", magnitudeFloor: 3 })));
    await settings.page.reload();
    await expect.poll(() => settings.page.getAttribute("#arrival-threshold", "data-member"), POLL).toBe("arrivalThresholdMmi");
    await settings.page.selectOption("#arrival-threshold", "6");
    expect(await settings.page.evaluate(() => localStorage.getItem("quorvel.earthquake-preferences.v1"))).toBe(
      '{"arrivalThresholdJma":"4","magnitudeFloor":3,"arrivalThresholdCsis":"none","arrivalThresholdMmi":"6"}',
    );

    await settings.page.uncheck('[data-source="cenc"]');
    await expect.poll(async () => JSON.stringify((await saves(main)).at(-1)?.eewNotifications), POLL).toBe('{"enabled":true,"sources":["jma"]}');
    await settings.page.uncheck('[data-source="jma"]');
    await expect.poll(async () => JSON.stringify((await saves(main)).at(-1)?.eewNotifications), POLL).toBe('{"enabled":true,"sources":[]}');
    expect(await text(settings.page, '[data-note="no-sources"]')).toBe("尚未选择来源，将不会接收 EEW 系统通知。");

    await settings.page.click('[data-action="test-notification"]');
    await expect.poll(async () => JSON.stringify(((await settings.shell!.calls()) as unknown as Call[]).filter((call) => call.name === "show_lightweight_notification").map((call) => call.args)), POLL).toBe(
      '[{"title":"雀维天气 · 通知测试","body":"这是一条本地测试通知，不是真实地震预警。"}]',
    );
    expect(await text(settings.page, '[data-card="eew-notifications"] [role="status"]')).toBe("测试通知已提交系统；若未显示，请检查系统通知与免打扰设置。");
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `settings-warnings-${width}x${height}`);
    }
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("in Web Preview asks for the desktop application", async () => {
    const main = await openMain({}, false);
    const settings = await openSettings("warnings", { desktop: false });
    await expect.poll(() => text(settings.page, '[data-note="footer"]'), POLL).toBe("请在桌面应用中配置系统通知。");
    expect(await settings.page.isDisabled('[data-control="notifications-enabled"]')).toBe(true);
    expect(await settings.page.isDisabled('[data-action="test-notification"]')).toBe(true);
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});

describe("map settings", () => {
  it("guards the thresholds and the location, stores an unlimited radius and starts the reaction test in the main window", async () => {
    const main = await openMain();
    const settings = await openSettings("map");
    await settings.page.waitForSelector('[data-testid="reaction-alerts"]');
    const option = settings.page.locator('[data-band="shindo0"] [data-control="threshold"] option[value="1.5"]');
    expect(await option.isDisabled()).toBe(true);

    await settings.page.fill('[data-field="longitude"]', "181");
    await settings.page.fill('[data-field="latitude"]', "35");
    const savesBefore = (await saves(main)).length;
    await settings.page.click('[data-action="save-location"]');
    await expect.poll(() => text(settings.page, '[data-testid="location-message"]'), POLL).toBe("经度必须是 -180 到 180 之间的数字。");
    expect((await saves(main)).length).toBe(savesBefore);

    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await settings.page.click('[data-map="observation"] [data-testid="source-summary"]');
      await checkNothingCutOff(settings.page, `settings-map-${width}x${height}`);
      await settings.page.click('[data-map="observation"] [data-testid="source-summary"]');
    }

    await settings.page.click('[data-level="strong"]');
    await expect.poll(() => new URL(main.page.url()).hash, POLL).toBe("#/disasters/earthquake");
    await expect.poll(() => text(settings.page, '[data-testid="reaction-test"] [role="status"]'), POLL).toBe("已在主窗口的地震灾害页开始模拟。");
    // The main page plays it: the simulated stations react within the run's 30 s.
    await main.page.waitForSelector('[data-testid="reaction-test-playback"][data-level="strong"]', POLL);
    await main.page.waitForSelector('[data-testid="reaction-test-playback"] .station-reaction-card[data-level="strong"]', POLL);
    expect(await text(main.page, ".station-reaction-card__title")).toBe("检测到强烈震动");
    for (const [width, height] of [[960, 600], [1440, 960]] as const) {
      await main.page.setViewportSize({ width, height });
      await saveScreenshot(main.page, `earthquake-reaction-test-${width}x${height}`);
      const clipped = (await findCutOffText(main.page)).filter((problem) => problem.includes("reaction"));
      expect(clipped, `reaction test ${width}x${height}`).toEqual([]);
    }

    await settings.page.evaluate(() => (location.hash = "#/settings?section=disasters"));
    await settings.page.waitForSelector('[data-card="observation-information"][data-map="geological"]');
    await settings.page.selectOption('[data-card="observation-information"][data-map="geological"] [data-control="area-radius"]', "0");
    await expect.poll(async () => (await saves(main)).at(-1)?.intensityAreaRadiusKm, POLL).toBe(0);
    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `settings-disasters-cards-${width}x${height}`);
    }
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});
