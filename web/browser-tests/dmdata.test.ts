// The DMDATA information page in the settings window's disasters section,
// against the fake back end: a VXSE53 "data" event, a decode error, an
// estimated intensity grid sent in three fragments, and a tsunami warning whose
// heights JMA could not give beside an EEW warning, with their times, at the
// window's sizes. The pages run in Beijing time, as most of its users do.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { base64Of, encodeGridFile, manyCellMeshes } from "../src/dmdata/testing/bufr-encoder";
import { eewTelegramXml } from "../src/dmdata/testing/jma-telegrams";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { startPageServer, webDir, type PageServer } from "./page-server";

const POLL = { timeout: 15_000 };
const SIZES = [
  [780, 500],
  [1180, 820],
] as const;
const fixture = (name: string) => readFileSync(join(webDir, "src", "dmdata", "testing", "fixtures", name), "utf8");
const VXSE53 = fixture("vxse53.xml");
const VTSE41_UNKNOWN_HEIGHTS = fixture("vtse41-unknown-heights.xml");

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser([], { timezoneId: "Asia/Shanghai" });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const runtime = { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" };
const status = {
  config: { enabled: true, region: "auto", classifications: ["telegram.earthquake", "eew.forecast"] },
  hasKey: true,
  credentialRevision: 1,
  status: "connected",
  error: null,
  connectedHost: "ws.api.dmdata.test",
  connectedAt: "2026-12-14T07:00:00.000Z",
  lastHeartbeatAt: null,
  lastReceivedAt: null,
  received: 0,
  socketId: 12345,
  reports: [],
};

function script(): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: runtime },
      load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN" } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      open_settings_window: { value: null },
      get_main_window_geometry: { value: { current: { width: 1280, height: 800 }, maximum: { width: 1920, height: 1080 } } },
      dmdata_request: { value: status as never },
    },
  };
}

function delivery(id: string, type: string, format: "xml" | "binary", body: string, designation: string | null = null) {
  return {
    id,
    classification: "telegram.earthquake",
    head: { type, author: "気象庁", time: "2026-12-14T07:40:00Z", test: false, designation },
    format,
    body,
    receivedAt: "2026-12-14T07:40:01.000Z",
    xmlReport: null,
    warning: null,
  };
}

async function openDisasters() {
  const main = await openPage(browser, server.origin);
  const mainShell = await installFakeBackend(main.page, script());
  await main.page.goto(`${server.origin}/index.html`);
  await main.page.waitForSelector(".app-shell-frame");
  const settings = await openPage(browser, server.origin);
  await settings.page.setViewportSize({ width: 1180, height: 820 });
  const shell = await installFakeBackend(settings.page, script());
  await settings.page.goto(`${server.origin}/settings.html#/settings?section=disasters`);
  await settings.page.waitForSelector(".dmdata-information");
  await expect.poll(() => settings.page.locator("[data-testid=dmdata-badge]").textContent(), POLL).toContain("接收中");
  return { main, mainShell, settings, shell };
}

describe("the DMDATA information page", () => {
  it("lists a VXSE53 with its facts and observed intensities, then a decode error", async () => {
    const { main, settings, shell } = await openDisasters();
    expect((await settings.page.locator(".dmdata-information__empty").textContent())?.trim()).toBe("等待接收所选类型的信息。");
    await shell.event("quorvel-dmdata", { kind: "data", report: delivery("t53", "VXSE53", "xml", VXSE53) });
    const item = settings.page.locator("[data-report-id=t53]");
    await expect.poll(() => item.locator(".dmdata-information__item-title").textContent(), POLL).toBe("震源与震度信息");
    const detail = settings.page.locator(".dmdata-detail");
    expect(await detail.locator(".dmdata-detail__title").textContent()).toBe("震源・震度情報");
    expect(await detail.locator(".dmdata-detail__subtitle").textContent()).toBe("观测震度 · JMA");
    const facts = await detail.locator(".dmdata-detail__fact").allTextContents();
    expect(facts.map((text) => text.replace(/\s+/g, ""))).toEqual(["震中千葉県北西部", "震级M5.8", "深度70km", "最大震度5-"]);
    const calls = await shell.calls();
    expect(calls.filter((call) => call.kind === "invoke" && call.name === "dmdata_request").map((call) => call.args)).toEqual([
      { action: "status", input: null },
    ]);
    await settings.page.locator("[data-testid=raw-telegram] summary").click();
    await expect.poll(() => settings.page.locator(".dmdata-detail__raw").textContent(), POLL).toBe(VXSE53);
    await settings.page.locator("[data-testid=raw-telegram] summary").click();
    for (const [width, height] of SIZES) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `dmdata-vxse53-${width}x${height}`);
    }

    // The stations and every field, unfolded.
    await settings.page.locator(".dmdata-detail__fold summary").nth(0).click();
    await settings.page.locator(".dmdata-detail__fold summary").nth(1).click();
    await expect.poll(() => settings.page.locator(".dmdata-table").count(), POLL).toBe(3);
    await settings.page.setViewportSize({ width: 780, height: 500 });
    await checkNothingCutOff(settings.page, "dmdata-vxse53-unfolded-780x500");
    await settings.page.locator(".dmdata-detail__fold summary").nth(0).click();
    await settings.page.locator(".dmdata-detail__fold summary").nth(1).click();

    await shell.event("quorvel-dmdata", { kind: "decodeError", error: "invalid_compression" });
    const error = settings.page.locator(".dmdata-information__error");
    await expect.poll(() => error.textContent(), POLL).toContain("有电文未能解码，已记录接收异常。");
    await settings.page.setViewportSize({ width: 780, height: 500 });
    await checkNothingCutOff(settings.page, "dmdata-decode-error-780x500");
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("reads heights JMA could not give as unknown and shows every time in the page's form", async () => {
    const { main, settings, shell } = await openDisasters();
    await shell.event("quorvel-dmdata", { kind: "data", report: delivery("t41", "VTSE41", "xml", VTSE41_UNKNOWN_HEIGHTS) });
    await shell.event("quorvel-dmdata", { kind: "data", report: delivery("t43", "VXSE43", "xml", eewTelegramXml({ type: "VXSE43" })) });
    const detail = settings.page.locator(".dmdata-detail");
    const rows = (table: number) =>
      detail.locator(".dmdata-table").nth(table).locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    const pageText = () => settings.page.locator("body").innerText();

    await settings.page.locator("[data-report-id=t41]").click();
    await expect.poll(() => detail.locator(".dmdata-detail__meta").textContent(), POLL).toBe("2011/03/11 14:14:00 · VTSE41");
    expect(await rows(0)).toEqual([
      ["宮城県", "大津波警报", "10m以上", "第１波の到達を確認"],
      ["岩手県", "大津波警报", "6m", "第１波の到達を確認"],
      ["茨城県", "大津波警报", "不明", "2011/03/11 14:30:00"],
      ["千葉県九十九里・外房", "大津波警报", "不明", "2011/03/11 14:20:00"],
      ["伊豆諸島", "津波警报", "不明", "津波到達中と推測"],
      ["北海道日本海沿岸南部", "津波注意报", "不明", "2011/03/11 15:30:00"],
    ]);
    for (const [width, height] of SIZES) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `dmdata-vtse41-unknown-heights-${width}x${height}`);
    }
    // Every field unfolded: no "NaN" and no XML time anywhere on the page.
    await detail.locator(".dmdata-detail__fold summary").nth(0).click();
    await expect.poll(() => detail.locator(".dmdata-table").count(), POLL).toBe(2);
    expect((await rows(1)).map((row) => row[1])).toContain("2011/03/11 14:30:00");
    expect(await pageText()).not.toMatch(/NaN|\d{4}-\d{2}-\d{2}T\d{2}/);

    await settings.page.locator("[data-report-id=t43]").click();
    await expect.poll(() => detail.locator(".dmdata-detail__subtitle").textContent(), POLL).toBe("预估震度 · JMA");
    expect(await rows(0)).toEqual([["千葉県北西部", "5-", "未知", "2026/12/14 15:30:12"]]);
    expect(await pageText()).not.toMatch(/NaN|\d{4}-\d{2}-\d{2}T\d{2}/);
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("draws an estimated intensity grid sent in three fragments", async () => {
    const { main, settings, shell } = await openDisasters();
    const file = encodeGridFile({ meshes: manyCellMeshes(6000) });
    const third = Math.ceil(file.length / 3);
    const parts = [file.slice(0, third), file.slice(third, 2 * third), file.slice(2 * third)];
    await shell.event("quorvel-dmdata", { kind: "data", report: delivery("g1", "IXAC41", "binary", base64Of(parts[1]!), "RRA") });
    await expect.poll(() => settings.page.locator(".dmdata-detail__notice").allTextContents(), POLL).toContain(
      "推计震度图正在等待其余分片，尚未生成分布图。",
    );
    await shell.event("quorvel-dmdata", { kind: "data", report: delivery("g2", "IXAC41", "binary", base64Of(parts[2]!), "RRB") });
    await shell.event("quorvel-dmdata", { kind: "data", report: delivery("g0", "IXAC41", "binary", base64Of(parts[0]!)) });
    await settings.page.locator("[data-filter=grid]").click();
    await settings.page.locator("[data-report-id=g0]").click();
    const count = settings.page.locator("[data-testid=grid-count]");
    await expect.poll(() => count.textContent(), POLL).toContain("6,000 个网格 · ");
    // Cells were painted in their colours over the background.
    const painted = await settings.page.locator(".dmdata-grid__canvas").evaluate((canvas: HTMLCanvasElement) => {
      const context = canvas.getContext("2d")!;
      const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
      let cells = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] !== 0x20 || data[i + 1] !== 0x28 || data[i + 2] !== 0x2e) cells++;
      return { cells, width: canvas.width, height: canvas.height };
    });
    expect(painted.cells).toBeGreaterThan(1000);
    expect(painted.height).toBeGreaterThanOrEqual(250);
    const canvas = settings.page.locator(".dmdata-grid__canvas");
    await canvas.scrollIntoViewIfNeeded();
    const box = (await canvas.boundingBox())!;
    await settings.page.mouse.click(box.x + 4, box.y + box.height - 4);
    await expect.poll(() => settings.page.locator("[data-testid=grid-pick]").textContent(), POLL).toMatch(/°N，.*°E · /);
    // The drawing follows the window's width.
    const drawnWidths: number[] = [];
    for (const [width, height] of SIZES) {
      await settings.page.setViewportSize({ width, height });
      await canvas.scrollIntoViewIfNeeded();
      await expect
        .poll(() => canvas.evaluate((element: HTMLCanvasElement) => Math.abs(element.width - element.clientWidth * devicePixelRatio)), POLL)
        .toBeLessThan(1);
      drawnWidths.push(await canvas.evaluate((element: HTMLCanvasElement) => element.width));
      await checkNothingCutOff(settings.page, `dmdata-grid-${width}x${height}`);
    }
    expect(drawnWidths[1]).toBeGreaterThan(drawnWidths[0]!);
    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});
