// The replay library panel of the settings window beside the main window:
// importing synthetic packages, the resource counts, formats that cannot be
// played, export byte for byte, a failed re-import keeping the stored file,
// starting a replay and unloading through the main window, with screenshots at
// the window's sizes. The Wenchuan package, imported through the dialog,
// plays as the earthquake page's scene from the settings window and from the
// library inside the main window (Web Preview); pausing silences its cue, a
// network switch leaves it playing, and unloading ends it.

import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, checkQuakePanelNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";
import { mainScript, settingsScript, startProbePageServer } from "./settings-fixtures";
import { buildQwr, type BuilderOptions } from "../src/replay/testing/qwr-builder";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { wenchuanFixture, wenchuanFixturePackage } from "../src/pages/main/views/earthquake/wenchuan/wenchuan-fixture";

const WINDOWS_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
const MAIN_SIZES = [
  [960, 600],
  [1440, 960],
] as const;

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

// A warning off Miyagi the replay issues 3 s after its start.
const REPLAYED_AT = T0 + 3_000;
const REPLAYED_WARNING = {
  source: { id: "jma", name: "日本气象厅", kind: "jma", attributionRequired: false },
  sourceEventId: "replayed-1",
  revision: 1,
  messageType: "new",
  issuedAt: new Date(REPLAYED_AT).toISOString(),
  receivedAt: new Date(REPLAYED_AT).toISOString(),
  processedAt: new Date(REPLAYED_AT).toISOString(),
  originAt: new Date(REPLAYED_AT - 8_000).toISOString(),
  isTest: false,
  rawSourceLabel: "日本气象厅",
  epicenter: "宮城県沖",
  severity: "moderate",
  maximumIntensity: "5-",
  intensityScale: "jma",
  latitude: 38.3,
  longitude: 142.4,
  depthKm: 40,
  magnitude: 6.4,
};

// A synthetic version 2 package: one resource of each kind given, and its
// timeline; with an EEW resource it issues the warning above.
function v2(scenario: string, label: string, formats: { eew?: string; stations?: string; earthquakes?: string }): BuilderOptions {
  const kinds = Object.entries(formats) as [keyof typeof formats, string][];
  const warns = formats.eew === "quorvel-warning/1";
  return {
    scenario,
    label,
    entries: [
      ...kinds.map(([kind]) => ({ path: `${kind}/data.json`, data: kind === "eew" && warns ? [REPLAYED_WARNING] : [], encoding: "gzip" as const })),
      {
        path: "timeline.json",
        data: {
          version: 1,
          startAt: T0,
          endAt: T0 + 60_000,
          events: warns ? [{ kind: "eew", at: REPLAYED_AT, resource: "eew-1", path: "eew/data.json", record: 0 }] : [],
        },
      },
    ],
    contents: {
      ...Object.fromEntries(kinds.map(([kind, format]) => [kind, [{ id: `${kind}-1`, format, source: "合成资料", paths: [`${kind}/data.json`] }]])),
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  };
}

async function openWindows(size: [number, number], main = openMain({})) {
  const opened = await main;
  const settings = await openPage(browser, server.origin);
  await settings.page.setViewportSize({ width: size[0], height: size[1] });
  await installFakeBackend(settings.page, settingsScript());
  await settings.page.goto(`${server.origin}/settings.html#/settings?section=disasters`);
  await settings.page.waitForSelector("[data-panel=qwr-library]");
  return { main: opened.main, fake: opened.fake, settings };
}

// The desktop main window; `windowsAudio` makes its sounds go through the back end's player.
async function openMain(ui: Record<string, unknown>, windowsAudio = false, extra: FakeAnswers = {}, storage: Record<string, string> = {}) {
  const main = await openPage(browser, server.origin);
  await main.page.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  if (windowsAudio) await (await main.page.context().newCDPSession(main.page)).send("Emulation.setUserAgentOverride", { userAgent: WINDOWS_USER_AGENT });
  const fake = await installFakeBackend(
    main.page,
    mainScript(ui, { play_app_audio: { value: null }, stop_app_audio: { value: null }, compute_srev_hyp: { value: null }, ...extra }),
  );
  await main.page.goto(`${server.origin}/index.html`);
  await main.page.waitForSelector(".app-shell-frame");
  return { main, fake };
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

// The live CENC list as the hub sends it: one entry per place, in Beijing time.
const cencEnvelope = (version: number, places: string[]) => ({
  source: "catalogue",
  version,
  health: { status: "ready", reason: null, frameTime: null, partial: false },
  data: [
    {
      type: "cenc_eqlist",
      ...Object.fromEntries(
        places.map((place, index) => [`No${index + 1}`, { type: "reviewed", time: "2026-12-14 15:40:12", location: place, magnitude: "4.8", depth: "12", latitude: "29.59", longitude: "102.08", md5: `cenc-${place}` }]),
      ),
    },
  ],
});
const CATALOGUE_FEEDS: FakeAnswers = {
  subscribe_map_feeds: { value: [cencEnvelope(1, ["四川甘孜州泸定县"])] as never },
  renew_map_feed_subscription: { value: true },
  acknowledge_map_feed: { value: null },
  unsubscribe_map_feeds: { value: null },
};

// The catalogue takes CENC alone, so that its list counts as complete once CENC has delivered.
const CENC_ONLY = { "quorvel.earthquake-preferences.v1": JSON.stringify({ source: "all", enabledSources: ["cenc"] }) };

// Sends a catalogue envelope on the page's map-feed channel and waits until the page acknowledges it.
async function postCatalogue(fake: PageFakeBackend, envelope: ReturnType<typeof cencEnvelope>) {
  const subscription = async () =>
    (await fake.calls()).find((entry) => entry.name === "subscribe_map_feeds" && JSON.stringify(entry.args).includes('"catalogue"'));
  await expect.poll(async () => (await subscription()) !== undefined, POLL).toBe(true);
  const ref = String(((await subscription())!.args as { onUpdate: unknown }).onUpdate);
  await fake.post(Number(ref.slice(ref.indexOf(":") + 1)), envelope);
  const acknowledged = async () =>
    (await fake.calls()).some((call) => call.name === "acknowledge_map_feed" && (call.args as { version: number }).version === envelope.version);
  await expect.poll(acknowledged, POLL).toBe(true);
}

const item = (page: Page, scenario: string) => page.locator(`.qwr-item[data-scenario="${scenario}"]`);

describe("the replay library panel", () => {
  it("lists, exports, keeps a file through a failed re-import, starts and unloads; the replay speaks its own warning alone", async () => {
    const speech = { soundEffectsEnabled: true, globalVolume: 80, geologicalTts: { enabled: true, rate: 1 } };
    const { main, fake, settings } = await openWindows(
      [1180, 820],
      openMain(speech, false, { ...CATALOGUE_FEEDS, synthesize_cloud_tts: { value: null }, cancel_cloud_tts: { value: null } }, CENC_ONLY),
    );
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

    // During the replay a new live CENC report is not read; the replay's warning, issued long ago, is.
    await expect.poll(() => main.page.locator(".quake-page").getAttribute("data-mode"), POLL).toBe("replay");
    await postCatalogue(fake, cencEnvelope(2, ["四川雅安市芦山县", "四川甘孜州泸定县"]));
    const syntheses = async () =>
      (await fake.calls()).filter((call) => call.name === "synthesize_cloud_tts").map((call) => (call.args as { request: { text: string } }).request.text);
    await expect.poll(syntheses, POLL).toEqual([expect.stringContaining("みやぎ県おきで地震。")]);
    // "回放音效" off silences it: the synthesis under way is cancelled.
    await main.page.getByRole("button", { name: "展开回放面板" }).click();
    await main.page.locator('[data-test="replay-sound"]').uncheck();
    await expect.poll(async () => (await fake.calls()).filter((call) => call.name === "cancel_cloud_tts").length, POLL).toBe(1);
    for (const [width, height] of MAIN_SIZES) {
      await main.page.setViewportSize({ width, height });
      await checkQuakePanelNothingCutOff(main.page, `replay-library-replay-muted-${width}x${height}`);
    }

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

  it("plays the Wenchuan package as the earthquake page's scene, from the settings window and from the main window's library", async () => {
    const { main, fake, settings } = await openWindows([780, 500], openMain({ srevHypEnabled: true }, true, CATALOGUE_FEEDS, CENC_ONLY));
    const page = settings.page;
    const bytes = await wenchuanFixturePackage(await wenchuanFixture());
    expect(await importBytes(page, "wenchuan.qwr", bytes)).toBe("已保存：汶川合成测试场景");
    expect((await item(page, "wenchuan-2008").textContent())?.includes("旧版场景文件，可继续使用。")).toBe(true);
    await checkNothingCutOff(page, "settings-replay-wenchuan-780x500");
    await shotAt(page, '.qwr-item[data-scenario="wenchuan-2008"]', "settings-replay-wenchuan-item-780x500", "center");
    await item(page, "wenchuan-2008").locator("[data-action=qwr-start]").click();
    const quake = main.page;
    await expect.poll(() => new URL(quake.url()).hash, POLL).toBe("#/disasters/earthquake");
    await expectScene(quake);
    expect(await item(page, "wenchuan-2008").locator(".message").count()).toBe(0);
    for (const [width, height] of MAIN_SIZES) {
      await quake.setViewportSize({ width, height });
      await checkQuakePanelNothingCutOff(quake, `replay-library-wenchuan-main-${width}x${height}`);
    }

    // A changed live CENC list, taken in by the page, plays no "catalogue-update" in the scene:
    // the sound check below hears its own cue alone.
    await postCatalogue(fake, cencEnvelope(2, ["四川雅安市芦山县", "四川甘孜州泸定县"]));

    // A cue heard from the scene's sound check stops when the scene is paused.
    const audio = async () => (await fake.calls()).filter((call) => call.name === "play_app_audio" || call.name === "stop_app_audio");
    await quake.locator('[data-test="wenchuan-sound-check"] summary').click();
    await quake.locator('[data-test="sound-menu"]').selectOption({ label: "HYP 初报" });
    await quake.locator('[data-test="sound-listen"]').click();
    await expect.poll(async () => (await audio()).map((call) => call.name), POLL).toEqual(["play_app_audio"]);
    const played = ((await audio())[0]!.args as { id: string }).id;
    await quake.locator('[data-test="wenchuan-pause"]').click();
    await expect.poll(() => quake.locator('[data-test="wenchuan-state"]').textContent(), POLL).toBe("伪实时 · 已暂停");
    await expect.poll(async () => (await audio()).map((call) => [call.name, (call.args as { id: string }).id]), POLL).toEqual([
      ["play_app_audio", played],
      ["stop_app_audio", played],
    ]);
    await quake.locator('[data-test="wenchuan-pause"]').click();
    await expect.poll(() => quake.locator('[data-test="wenchuan-state"]').textContent(), POLL).toBe("伪实时 · 1 倍速");

    // Self-sensing is on: switching TREM off in the map settings starts it afresh and leaves the scene playing.
    await page.evaluate(() => (location.hash = "#/settings?section=map"));
    await page.locator('[data-map="geological"] [data-testid="source-summary"]').click();
    const trem = page.locator('[data-map="geological"] input[data-source="trem"]');
    expect(await trem.isChecked()).toBe(true);
    await trem.uncheck();
    const saved = async () => (await fake.calls()).some((call) => call.name === "save_app_preferences" && JSON.stringify(call.args).includes('"showTremData":false'));
    await expect.poll(saved, POLL).toBe(true);
    const before = await quake.locator('[data-test="wenchuan-time"]').textContent();
    await expect.poll(() => quake.locator('[data-test="wenchuan-time"]').textContent(), POLL).not.toBe(before);
    expect(await quake.locator('[data-test="wenchuan-state"]').textContent()).toBe("伪实时 · 1 倍速");
    expect(await quake.locator(".quake-page").getAttribute("data-mode")).toBe("wenchuan");

    // A history row of the scene names its provider and offers neither replay nor details.
    const row = quake.locator(".catalogue-row").first();
    const rowButton = row.locator(".catalogue-row__main");
    await rowButton.click();
    await expect.poll(() => rowButton.getAttribute("aria-expanded"), POLL).toBe("true");
    expect(await row.locator('[data-test="row-sources"]').textContent()).toBe("用户历史目录 · 原始来源 合成目录 · Ms");
    expect([await row.locator('[data-test="row-replay"]').isDisabled(), await row.locator('[data-test="row-details"]').isDisabled()]).toEqual([true, true]);
    for (const [width, height] of MAIN_SIZES) {
      await quake.setViewportSize({ width, height });
      await checkQuakePanelNothingCutOff(quake, `replay-library-wenchuan-row-${width}x${height}`);
    }
    // Escape closes the alignment editor and leaves the row as it was; on the row it collapses it, the focus staying there.
    await quake.locator('[data-test="wenchuan-open-editor"]').click();
    await quake.locator('[data-test="editor-close"]').focus();
    await quake.keyboard.press("Escape");
    await expect.poll(() => quake.locator('[data-test="wenchuan-editor"]').count(), POLL).toBe(0);
    expect(await rowButton.getAttribute("aria-expanded")).toBe("true");
    await rowButton.focus();
    await quake.keyboard.press("Escape");
    await expect.poll(() => rowButton.getAttribute("aria-expanded"), POLL).toBe("false");
    expect(await rowButton.evaluate((element) => element === document.activeElement)).toBe(true);

    // Unloading stops the scene first; the main window is live again.
    await page.setViewportSize({ width: 1180, height: 820 });
    await page.evaluate(() => (location.hash = "#/settings?section=disasters"));
    await page.waitForSelector('.qwr-item[data-scenario="wenchuan-2008"]', POLL);
    await recordStatusTexts(page);
    await item(page, "wenchuan-2008").locator("[data-action=qwr-unload]").click();
    await page.waitForSelector("[data-notice=wenchuan-2008]", POLL);
    expect((await page.textContent("[data-notice=wenchuan-2008]"))?.trim()).toBe("已卸载：汶川合成测试场景");
    expect(await statusTexts(page)).toContain("正在停止回放并卸载资料…");
    await expect.poll(() => quake.locator('[data-test="wenchuan-panel"]').count(), POLL).toBe(0);
    expect(await quake.locator(".quake-page").getAttribute("data-mode")).toBe("live");
    await checkNothingCutOff(page, "settings-replay-wenchuan-unloaded-1180x820");
    await checkQuakePanelNothingCutOff(quake, "replay-library-wenchuan-unloaded-1440x960");
    expect(settings.pageErrors).toEqual([]);
    expect(main.pageErrors).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);

    // Web Preview with popups blocked: the settings, and the library, show inside the main window, and start the scene there.
    const preview = await openPage(browser, server.origin);
    await preview.page.addInitScript(() => (window.open = () => null));
    await preview.page.setViewportSize({ width: 1440, height: 960 });
    await preview.page.goto(`${server.origin}/index.html#/settings?section=disasters`);
    await preview.page.waitForSelector("[data-panel=qwr-library]", POLL);
    expect(await importBytes(preview.page, "wenchuan.qwr", bytes)).toBe("已保存：汶川合成测试场景");
    await shotAt(preview.page, '.qwr-item[data-scenario="wenchuan-2008"]', "replay-library-preview-library-1440x960", "center");
    await checkNothingCutOff(preview.page, "replay-library-preview-settings-1440x960");
    await item(preview.page, "wenchuan-2008").locator("[data-action=qwr-start]").click();
    await expect.poll(() => new URL(preview.page.url()).hash, POLL).toBe("#/disasters/earthquake");
    await expectScene(preview.page);
    await checkQuakePanelNothingCutOff(preview.page, "replay-library-wenchuan-preview-1440x960");
    expect(preview.pageErrors).toEqual([]);
    await preview.page.close();
  });
});

async function expectScene(page: Page) {
  const panel = page.locator('[data-test="wenchuan-panel"]');
  await expect.poll(() => panel.locator("h3").textContent(), POLL).toBe("汶川 · 历史架空重现");
  await expect.poll(() => panel.locator(".wenchuan-panel__line").allTextContents(), POLL).toEqual([
    "伪实时 · 1 倍速",
    "真实波形 + 模型重建时间轴 + 架空定位结果",
    "目录 2 台 · 已对齐 1 台",
  ]);
  expect(await page.locator(".quake-page").getAttribute("data-mode")).toBe("wenchuan");
}

// Every text the library's status lines show from now on, however briefly.
async function recordStatusTexts(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __statusTexts: string[] }).__statusTexts = seen;
    const panel = document.querySelector("[data-panel=qwr-library]")!;
    new MutationObserver(() => {
      for (const element of panel.querySelectorAll("[role=status]")) {
        const text = element.textContent?.trim() ?? "";
        if (text && !seen.includes(text)) seen.push(text);
      }
    }).observe(panel, { subtree: true, childList: true, characterData: true });
  });
}

const statusTexts = (page: Page) => page.evaluate(() => (window as unknown as { __statusTexts: string[] }).__statusTexts);
