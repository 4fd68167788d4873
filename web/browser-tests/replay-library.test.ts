// The replay library panel of the settings window beside the main window:
// importing synthetic packages, the resource counts, formats that cannot be
// played, export byte for byte, a failed re-import keeping the stored file,
// starting a replay and unloading through the main window, with screenshots at
// the window's sizes.

import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";
import { mainScript, settingsScript, startProbePageServer } from "./settings-fixtures";
import { buildQwr, type BuilderOptions } from "../src/replay/testing/qwr-builder";

const POLL = { timeout: EVENT_BUDGET_MS };
const T0 = Date.UTC(2026, 0, 1);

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

// A synthetic version 2 package: one resource of each kind given, and its timeline.
function v2(scenario: string, label: string, formats: { eew?: string; stations?: string; earthquakes?: string }): BuilderOptions {
  const kinds = Object.entries(formats) as [keyof typeof formats, string][];
  return {
    scenario,
    label,
    entries: [
      ...kinds.map(([kind]) => ({ path: `${kind}/data.json`, data: [], encoding: "gzip" as const })),
      { path: "timeline.json", data: { version: 1, startAt: T0, endAt: T0 + 60_000, events: [] } },
    ],
    contents: {
      ...Object.fromEntries(kinds.map(([kind, format]) => [kind, [{ id: `${kind}-1`, format, source: "合成资料", paths: [`${kind}/data.json`] }]])),
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  };
}

async function openWindows(size: [number, number]) {
  const main = await openPage(browser, server.origin);
  await installFakeBackend(main.page, mainScript({}));
  await main.page.goto(`${server.origin}/index.html`);
  await main.page.waitForSelector(".app-shell-frame");
  const settings = await openPage(browser, server.origin);
  await settings.page.setViewportSize({ width: size[0], height: size[1] });
  await installFakeBackend(settings.page, settingsScript());
  await settings.page.goto(`${server.origin}/settings.html#/settings?section=disasters`);
  await settings.page.waitForSelector("[data-panel=qwr-library]");
  return { main, settings };
}

async function importBytes(page: Page, name: string, bytes: Uint8Array) {
  await page.click("[data-action=qwr-import]");
  await page.setInputFiles("input[data-input=qwr-file]", { name, mimeType: "application/octet-stream", buffer: Buffer.from(bytes) });
  await page.waitForSelector("[data-import-result]", POLL);
  const text = await page.textContent("[data-import-result]");
  await page.click("[data-action=qwr-import-close]");
  return text?.trim();
}

// The section scrolled so that `selector` is in view, as a screenshot.
async function shotAt(page: Page, selector: string, name: string, block: "start" | "center" = "start") {
  await page.locator(selector).first().evaluate((element, block) => element.scrollIntoView({ block }), block);
  await saveScreenshot(page, name);
}

const item = (page: Page, scenario: string) => page.locator(`.qwr-item[data-scenario="${scenario}"]`);

describe("the replay library panel", () => {
  it("lists, exports, keeps a file through a failed re-import, starts and unloads", async () => {
    const { main, settings } = await openWindows([1180, 820]);
    const page = settings.page;
    const playable = await buildQwr(v2("synthetic-a", "合成回放 A", { eew: "quorvel-warning/1", stations: "kma/1", earthquakes: "quorvel-catalogue/1" }));
    const later = await buildQwr(v2("synthetic-b", "合成回放 B", { stations: "maker-special/9", earthquakes: "maker-list/2" }));
    expect(await importBytes(page, "a.qwr", playable)).toBe("已保存：合成回放 A");
    expect(await importBytes(page, "b.qwr", later)).toBe("已保存：合成回放 B");

    await expect.poll(() => page.locator(".qwr-item").count(), POLL).toBe(2);
    expect(await item(page, "synthetic-a").locator(".chip").allTextContents()).toEqual(["EEW 1", "台站 1", "时间轴 1", "地震列表 1"]);
    await item(page, "synthetic-a").locator("summary").click();
    await expect.poll(() => item(page, "synthetic-a").locator(".qwr-details li").allTextContents(), POLL).toEqual([
      "EEW · 合成资料 · quorvel-warning/1 · 1 个文件",
      "台站 · 合成资料 · kma/1 · 1 个文件",
      "时间轴 · synthetic · qwr-timeline/1 · 1 个文件",
      "地震列表 · 合成资料 · quorvel-catalogue/1 · 1 个文件",
    ]);
    expect(await item(page, "synthetic-b").locator("[data-action=qwr-start]").isDisabled()).toBe(true);
    expect((await item(page, "synthetic-b").locator(".qwr-unsupported").textContent())?.trim()).toBe("暂不支持播放：maker-special/9、maker-list/2。原文件已保留。");
    expect(await item(page, "synthetic-a").locator("[data-action=qwr-start]").isDisabled()).toBe(false);

    // A broken file of the same id is refused; the stored one stays and exports unchanged.
    const broken = await buildQwr({ ...v2("synthetic-a", "合成回放 A 坏", { eew: "quorvel-warning/1" }), tailAdjust: -1 });
    expect(await importBytes(page, "a.qwr", broken)).toBe("此 .qwr 文件无效、版本不支持或内容不完整。");
    const [download] = await Promise.all([page.waitForEvent("download"), item(page, "synthetic-a").locator("[data-action=qwr-export]").click()]);
    expect(download.suggestedFilename()).toBe("synthetic-a.qwr");
    expect(Buffer.compare(readFileSync((await download.path())!), Buffer.from(playable))).toBe(0);

    for (const [width, height] of [[780, 500], [1180, 820]] as const) {
      await page.setViewportSize({ width, height });
      await checkNothingCutOff(page, `settings-replay-library-${width}x${height}`);
      await shotAt(page, "[data-panel=qwr-library]", `settings-replay-panel-${width}x${height}`);
      await shotAt(page, '.qwr-item[data-scenario="synthetic-b"]', `settings-replay-unsupported-${width}x${height}`, "center");
      await page.click("[data-action=qwr-import]");
      await checkNothingCutOff(page, `settings-replay-import-${width}x${height}`);
      await page.click("[data-action=qwr-import-close]");
    }

    // Starting goes to the main window, which opens the earthquake page.
    await item(page, "synthetic-a").locator("[data-action=qwr-start]").click();
    await expect.poll(() => new URL(main.page.url()).hash, POLL).toContain("/disasters/earthquake");

    await item(page, "synthetic-b").locator("[data-action=qwr-unload]").click();
    await page.waitForSelector("[data-notice=synthetic-b]", POLL);
    expect((await page.textContent("[data-notice=synthetic-b]"))?.trim()).toBe("已卸载：合成回放 B");
    await expect.poll(() => page.locator(".qwr-item").count(), POLL).toBe(1);
    await checkNothingCutOff(page, "settings-replay-unloaded-1180x820");
    await shotAt(page, "[data-notice=synthetic-b]", "settings-replay-unloaded-notice-1180x820", "center");
    await page.setViewportSize({ width: 780, height: 500 });
    await checkNothingCutOff(page, "settings-replay-unloaded-780x500");
    await shotAt(page, "[data-notice=synthetic-b]", "settings-replay-unloaded-notice-780x500", "center");

    expect(settings.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});
