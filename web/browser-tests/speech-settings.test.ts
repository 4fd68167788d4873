// The speech settings card in the settings window beside the main page: the
// card reads the main window's speech state over the relay, "试听" makes the
// main page synthesise the sample through the back end and play the chunks,
// and Web Preview shows the card's desktop-only state.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { mainScript as mainWindowScript, PROBE_PATH, settingsScript, startProbePageServer } from "./settings-fixtures";

const SETTINGS_CHANNEL = "quorvel.settings-window.v1";
const POLL = { timeout: 15_000 };
const SAMPLE = "これはテスト放送です。緊急地震速報。みやぎ県では、強い揺れに警戒してください！";
const SIZES = [
  [780, 500],
  [1180, 820],
] as const;

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startProbePageServer();
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const mainScript = (ui: Record<string, unknown>) =>
  mainWindowScript(ui, { synthesize_cloud_tts: { value: null }, cancel_cloud_tts: { value: null } });

// `seconds` of silence as a 8 kHz mono 16-bit WAV, Base64.
function silentWav(seconds: number): string {
  const samples = 8_000 * seconds;
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + samples * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(8_000, 24);
  bytes.writeUInt32LE(16_000, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(samples * 2, 40);
  return bytes.toString("base64");
}

interface Window {
  page: Page;
  shell: PageFakeBackend | null;
  pageErrors: string[];
}

async function openMain(ui: Record<string, unknown>, desktop = true, path = "/index.html"): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  const shell = desktop ? await installFakeBackend(watch.page, mainScript(ui)) : null;
  await watch.page.goto(`${server.origin}${path}`);
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

async function openSettings(desktop = true): Promise<Window> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 1180, height: 820 });
  const shell = desktop ? await installFakeBackend(watch.page, settingsScript()) : null;
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=accessibility-performance`);
  await watch.page.waitForSelector("[data-speech-settings]");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

const statusOf = (page: Page) => page.locator("[data-speech-status]").textContent();

interface Synthesis {
  request: { id: string; provider: string; language: string; voice: string; text: string; rate: number };
  onEvent: string;
}

async function syntheses(main: Window): Promise<Synthesis[]> {
  return (await main.shell!.calls()).filter((call) => call.name === "synthesize_cloud_tts").map((call) => call.args as Synthesis);
}

// A request on the settings relay from a third page, answered by the main page.
async function rawRequest(method: string, value: unknown): Promise<Record<string, unknown>> {
  const probe = await browser.context.newPage();
  await probe.goto(`${server.origin}${PROBE_PATH}`);
  const reply = await probe.evaluate(
    ([name, request]) =>
      new Promise<Record<string, unknown>>((resolve) => {
        const channel = new BroadcastChannel(name);
        channel.onmessage = (event) => {
          if (event.data?.type === "reply" && event.data.id === request.id) resolve(event.data);
        };
        channel.postMessage(request);
      }),
    [SETTINGS_CHANNEL, { type: "request", id: "probe-speech", method, value }] as const,
  );
  await probe.close();
  return reply;
}

describe("the speech settings card", () => {
  it("shows the engine and the sample, previews through the main page's cloud speech, and refuses another engine", async () => {
    const main = await openMain({ geologicalTts: { enabled: true, rate: 1.2 } });
    const settings = await openSettings();
    const card = settings.page.locator("[data-speech-settings]");
    await expect.poll(() => statusOf(settings.page), POLL).toBe("可试听");
    expect(await card.locator("[data-speech-engine]").textContent()).toBe("Scratch · 日本語");
    expect(await card.locator("[data-speech-sample]").textContent()).toBe(SAMPLE);
    expect(await card.locator('[data-rate="1.2"]').getAttribute("aria-pressed")).toBe("true");
    expect(await card.locator("[data-speech-stop]").isDisabled()).toBe(true);
    for (const [width, height] of SIZES) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `speech-settings-${width}x${height}`);
    }

    await card.locator("[data-speech-preview]").click();
    await expect.poll(async () => (await syntheses(main)).length, POLL).toBe(1);
    const [call] = await syntheses(main);
    expect(call!.request).toMatchObject({ provider: "scratch", language: "ja-JP", voice: "female", text: SAMPLE, rate: 1.2 });
    const channel = Number(call!.onEvent.split(":")[1]);
    await main.shell!.post(channel, { type: "audio", audio: silentWav(2), mime: "audio/wav" });
    await main.shell!.post(channel, { type: "audio", audio: silentWav(1), mime: "audio/wav" });
    await main.shell!.post(channel, { type: "done" });
    await expect.poll(() => statusOf(settings.page), POLL).toBe("正在播放");
    await expect.poll(() => card.locator("[data-speech-preview]").isDisabled(), POLL).toBe(true);
    await checkNothingCutOff(settings.page, "speech-settings-playing-1180x820");
    await expect.poll(() => statusOf(settings.page), POLL).toBe("可试听");
    expect((await main.shell!.calls()).filter((entry) => entry.name === "cancel_cloud_tts")).toEqual([]);

    expect(await rawRequest("tts-settings", { provider: "system" })).toMatchObject({ error: "目前仅支持 Scratch 日语播报。", errorText: { key: "speechError.onlyScratch" } });
    expect(await rawRequest("tts-preview", "nope")).toMatchObject({ error: "无效的 TTS 试听。" });
    expect([...main.pageErrors, ...settings.pageErrors]).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it.each([
    ["zh-CN", "云端音频数据无效，请更换引擎后重试。"],
    ["en", "The cloud audio data is invalid. Choose another engine and try again."],
  ])("shows the main page's own speech failure in %s", async (locale, text) => {
    const main = await openMain({ locale, geologicalTts: { enabled: true, rate: 1.2 } });
    const settings = await openSettings();
    const card = settings.page.locator("[data-speech-settings]");
    await expect.poll(() => settings.page.evaluate(() => document.documentElement.lang), POLL).toBe(locale);
    await expect.poll(() => card.locator("[data-speech-preview]").isDisabled(), POLL).toBe(false);
    await card.locator("[data-speech-preview]").click();
    await expect.poll(async () => (await syntheses(main)).length, POLL).toBe(1);
    const [call] = await syntheses(main);
    await main.shell!.post(Number(call!.onEvent.split(":")[1]), { type: "audio", audio: "!", mime: "audio/wav" });
    await expect.poll(() => card.locator("[data-speech-error]").textContent(), POLL).toBe(text);
    await checkNothingCutOff(settings.page, `speech-settings-failure-${locale}-1180x820`);
    expect([...main.pageErrors, ...settings.pageErrors]).toEqual([]);
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("the switch saves the preference in the main window", async () => {
    const main = await openMain({});
    const settings = await openSettings();
    await expect.poll(() => statusOf(settings.page), POLL).toBe("开启语音播报后可试听");
    expect(await settings.page.locator("[data-speech-preview]").isDisabled()).toBe(true);
    await settings.page.click('.app-checkbox[name="speech-enabled"] button');
    await expect.poll(() => statusOf(settings.page), POLL).toBe("可试听");
    const saved = (await main.shell!.calls()).filter((call) => call.name === "save_app_preferences");
    const last = saved.at(-1)!.args as { preferences: { ui: Record<string, unknown> } };
    expect(last.preferences.ui.geologicalTts).toEqual({ enabled: true, rate: 1.2 });
    await Promise.all([settings.page.close(), main.page.close()]);
  });

  it("Web Preview asks for the desktop application", async () => {
    const main = await openMain({}, false);
    const settings = await openSettings(false);
    await expect.poll(() => statusOf(settings.page), POLL).toBe("请在桌面应用中使用语音播报");
    expect(await settings.page.locator("[data-speech-preview]").isDisabled()).toBe(true);
    for (const [width, height] of SIZES) {
      await settings.page.setViewportSize({ width, height });
      await checkNothingCutOff(settings.page, `speech-settings-web-preview-${width}x${height}`);
    }
    await Promise.all([settings.page.close(), main.page.close()]);
  });
});
