// Alert sounds, the EEW cue player, the EEW status card and the lightweight
// EEW page in Chromium under the production policy: the sounds from blob URLs,
// the cue rules on Playwright's clock, the native (Windows) audio element
// against the fake desktop, the card's variants, and the lightweight page as
// the back end opens it.

import { rmSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { collectViolations, findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { copyHarnessPage } from "./harness/copy";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { distDir, productionPolicy, startPageServer, type PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";

// What the tests use of the harness page's `__eew`.
interface HarnessAudio {
  volume: number;
  playbackRate: number;
  preservesPitch: boolean;
  readonly paused: boolean;
  readonly duration: number;
  readonly src?: string;
  // The page's audio element in Chromium: settles once the metadata is read.
  whenLoaded(): Promise<unknown>;
  play(): Promise<void>;
  pause(): void;
}
interface Harness {
  appAudio: { createAppAudio(url: string, bytes?: Uint8Array): HarnessAudio };
  sounds: {
    EEW_CUES: Record<string, { file: string; url: string }>;
    STATION_REACTION_SOUNDS: Record<string, { file: string; url: string }>;
  };
  durations: Record<string, number>;
  created: Array<{ url: string; audio: HarnessAudio; events: string[] }>;
  trackedAudio(url: string): HarnessAudio;
  setSound(enabled: boolean, volume: number): void;
  setIntensityScale(scale: string): void;
  showCards(list: unknown[], width?: number): void;
  trackedPlayer(): { play(cue: string): Promise<void>; stop(): void };
}
type WithHarness = typeof globalThis & { __eew: Harness; __player: { play(cue: string): Promise<void> } };

const WINDOWS_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

let harnessDir: string;
let harnessServer: PageServer;
let appServer: PageServer;
let browser: Browser;

beforeAll(async () => {
  harnessDir = await copyHarnessPage("eew-harness");
  harnessServer = await startPageServer(productionPolicy(), harnessDir);
  appServer = await startPageServer(productionPolicy(), distDir);
  // A warning arrives while nobody touches the window: sound without a gesture.
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
});

afterAll(async () => {
  await browser?.close();
  await harnessServer?.close();
  await appServer?.close();
  if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, timeoutMs = EVENT_BUDGET_MS): Promise<T> {
  const started = Date.now();
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() - started > timeoutMs) return value;
    await sleep(50);
  }
}

async function openHarness(prepare?: (watch: PageWatch) => Promise<void>): Promise<PageWatch> {
  const watch = await openPage(browser, harnessServer.origin);
  await watch.page.setViewportSize({ width: 480, height: 900 });
  await prepare?.(watch);
  await watch.page.goto(`${harnessServer.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return watch;
}

async function expectClean(watch: PageWatch): Promise<void> {
  expect(await collectViolations(watch)).toEqual([]);
  expect(watch.consoleErrors).toEqual([]);
  expect(watch.pageErrors).toEqual([]);
  expect(watch.strayRequests).toEqual([]);
}

describe("alert sounds", () => {
  it("every file plays from a blob URL with its generated duration", async () => {
    const watch = await openHarness();
    const loaded = await watch.page.evaluate(async () => {
      const { appAudio, sounds, durations } = (globalThis as WithHarness).__eew;
      const entries = [...Object.values(sounds.EEW_CUES), ...Object.values(sounds.STATION_REACTION_SOUNDS)];
      // The element's own word that it has read the metadata; the test's budget bounds it.
      const waitForDuration = async (audio: HarnessAudio) => {
        await audio.whenLoaded();
        return audio.duration;
      };
      return Promise.all(
        entries.map(async ({ file, url }) => {
          const audio = appAudio.createAppAudio(url);
          const duration = await waitForDuration(audio);
          return { file, blob: String(audio.src).startsWith("blob:"), error: Math.abs(duration - durations[file]!) };
        }),
      );
    });
    expect(loaded).toHaveLength(18);
    for (const sound of loaded) {
      expect(sound.blob, sound.file).toBe(true);
      expect(sound.error, sound.file).toBeLessThanOrEqual(0.05);
    }
    await expectClean(watch);
    await watch.page.close();
  });
});

describe("a sound that failed to load", () => {
  it("is fetched again by the next play", async () => {
    const watch = await openHarness();
    let refused = 0;
    await watch.page.route(/\/assets\/.*\.wav$/, async (route) => {
      // The load at creation and the one retried by the first play.
      if (refused++ < 2) return route.fulfill({ status: 503, body: "" });
      return route.continue();
    });
    const outcomes = await watch.page.evaluate(async () => {
      const { appAudio, sounds } = (globalThis as WithHarness).__eew;
      const audio = appAudio.createAppAudio(sounds.EEW_CUES["eew-final"]!.url);
      const attempt = () =>
        audio.play().then(
          () => "played",
          (reason: unknown) => (reason instanceof Error ? reason.message : String(reason)),
        );
      const first = await attempt();
      const second = await attempt();
      audio.pause();
      return [first, second, String(audio.src).slice(0, 5)];
    });
    expect(outcomes).toEqual(["Audio load failed: 503", "played", "blob:"]);
    await watch.page.close();
  });
});

describe("the EEW cue player", () => {
  async function openCues(enabled: boolean, volume: number): Promise<PageWatch> {
    const watch = await openHarness((opened) => opened.page.clock.install());
    await watch.page.evaluate(
      ([on, level]) => {
        const harness = (globalThis as WithHarness).__eew;
        harness.setSound(on, level);
        (globalThis as WithHarness).__player = harness.trackedPlayer();
      },
      [enabled, volume] as const,
    );
    // The page's time moves only as the test moves it: the cue's hold must not
    // run out while a loaded machine is slow between two calls.
    const pageNow = await watch.page.evaluate(() => Date.now());
    await watch.page.clock.pauseAt(pageNow + 1_000);
    return watch;
  }
  const play = (page: Page, cue: string) =>
    page.evaluate((id) => void (globalThis as WithHarness).__player.play(id), cue);
  const played = (page: Page) =>
    page.evaluate(() =>
      (globalThis as WithHarness).__eew.created.map((entry) => ({
        file: decodeURIComponent(entry.url).replace(/^.*\/assets\//, "").replace(/-[\w-]{8}\./, "."),
        events: entry.events,
        volume: entry.audio.volume,
      })),
    );

  it("a warning 100 ms before a new-event cue is the only one heard, at 0.9 × the volume", async () => {
    const watch = await openCues(true, 50);
    await play(watch.page, "eew-alert");
    await watch.page.clock.runFor(100);
    await play(watch.page, "eew-new");
    await watch.page.clock.runFor(1000);
    const heard = await until(() => played(watch.page), (list) => list[0]?.events.includes("playing") === true);
    expect(heard).toEqual([{ file: "EEW警报.mp3", events: ["play 0.45", "playing"], volume: 0.45 }]);
    await expectClean(watch);
    await watch.page.close();
  });

  it("an update 200 ms after a new-event cue supersedes it", async () => {
    const watch = await openCues(true, 80);
    await play(watch.page, "eew-new");
    await watch.page.clock.runFor(200);
    await play(watch.page, "eew-update");
    await watch.page.clock.runFor(1000);
    const heard = await until(() => played(watch.page), (list) => list[0]?.events.includes("playing") === true);
    expect(heard.map((entry) => entry.file)).toEqual(["更新报.wav"]);
    expect(heard[0]!.events.slice(0, 2)).toEqual([`play ${0.9 * 0.8}`, "playing"]);
    await watch.page.close();
  });

  it("plays nothing with sound off", async () => {
    const watch = await openCues(false, 80);
    for (const cue of ["eew-alert", "eew-new", "eew-update", "eew-final", "eew-cancel"]) await play(watch.page, cue);
    await watch.page.clock.runFor(2000);
    expect(await played(watch.page)).toEqual([]);
    await watch.page.close();
  });
});

describe("the native audio element (desktop on Windows)", () => {
  async function openNative(): Promise<{ watch: PageWatch; fake: PageFakeBackend }> {
    let fake: PageFakeBackend | null = null;
    const watch = await openHarness(async (opened) => {
      const session = await opened.page.context().newCDPSession(opened.page);
      await session.send("Emulation.setUserAgentOverride", { userAgent: WINDOWS_USER_AGENT });
      fake = await installFakeBackend(opened.page, { commands: { play_app_audio: { value: null }, stop_app_audio: { value: null } } });
    });
    return { watch, fake: fake! };
  }
  const audioCalls = async (fake: PageFakeBackend) =>
    (await fake.calls()).filter((call) => call.name === "play_app_audio" || call.name === "stop_app_audio");

  it("hands decoded PCM to the back end, follows its events and stops the same clip", async () => {
    const { watch, fake } = await openNative();
    await watch.page.evaluate(() => {
      const harness = (globalThis as WithHarness).__eew;
      const audio = harness.trackedAudio(harness.sounds.EEW_CUES["eew-update"]!.url);
      audio.volume = 0.5;
      (globalThis as unknown as { __playing: Promise<string> }).__playing = audio.play().then(() => "resolved");
    });
    const [first] = await until(() => audioCalls(fake), (calls) => calls.length > 0);
    const args = first!.args as { id: string; pcm: string; sampleRate: number; channels: number; onEvent: string };
    expect(args.sampleRate).toBe(48_000);
    expect(args.channels).toBe(1);
    const pcm = Buffer.from(args.pcm, "base64");
    const peak = Math.max(...Array.from(new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2), Math.abs));
    // The file peaks at −1.5 dBFS (27,571); volume 0.5 halves it.
    expect(Math.abs(peak - 13_786)).toBeLessThanOrEqual(2);
    const [channel] = await fake.channelIds();
    await fake.post(channel!, "started");
    expect(await watch.page.evaluate(() => (globalThis as unknown as { __playing: Promise<string> }).__playing)).toBe("resolved");
    await fake.post(channel!, "ended");
    const events = await until(
      () => watch.page.evaluate(() => (globalThis as WithHarness).__eew.created[0]!.events),
      (list) => list.includes("ended"),
    );
    expect(events).toEqual(["play 0.5", "playing", "ended"]);
    expect(await watch.page.evaluate(() => (globalThis as WithHarness).__eew.created[0]!.audio.paused)).toBe(true);

    await watch.page.evaluate(() => void (globalThis as WithHarness).__eew.created[0]!.audio.play().catch(() => {}));
    const calls = await until(() => audioCalls(fake), (list) => list.length >= 2);
    const secondId = (calls[1]!.args as { id: string }).id;
    expect(secondId).not.toBe(args.id);
    await watch.page.evaluate(() => (globalThis as WithHarness).__eew.created[0]!.audio.pause());
    const stopped = await until(() => audioCalls(fake), (list) => list.length >= 3);
    expect(stopped[2]).toEqual({ kind: "invoke", name: "stop_app_audio", args: { id: secondId } });
    await watch.page.close();
  });

  it("writes full-scale samples exactly and refuses a rate below 8,000 Hz", async () => {
    const { watch, fake } = await openNative();
    const wav = floatWav([-1, -0.25, 0, 0.25, 1, Number.NaN], 48_000);
    const refused = await watch.page.evaluate(async (bytes) => {
      const { appAudio } = (globalThis as WithHarness).__eew;
      const audio = appAudio.createAppAudio("samples.wav", Uint8Array.from(bytes));
      audio.volume = 1;
      void audio.play().catch(() => {});
      const slow = appAudio.createAppAudio("samples.wav", Uint8Array.from(bytes));
      slow.playbackRate = 7_999 / 48_000;
      slow.preservesPitch = false;
      return slow.play().then(
        () => "played",
        (reason: unknown) => (reason instanceof Error ? reason.message : String(reason)),
      );
    }, Array.from(wav));
    expect(refused).toBe("Invalid audio playback rate");
    const [call] = await until(() => audioCalls(fake), (calls) => calls.length > 0);
    const pcm = Buffer.from((call!.args as { pcm: string }).pcm, "base64");
    expect(Array.from(new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2))).toEqual([-32768, -8192, 0, 8192, 32767, 0]);
    expect((await audioCalls(fake)).length).toBe(1);
    await watch.page.close();
  });
});

// A mono 32-bit float WAV of `samples`.
function floatWav(samples: number[], rate: number): Uint8Array {
  const data = Buffer.alloc(samples.length * 4);
  samples.forEach((sample, i) => data.writeFloatLE(sample, i * 4));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(32, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return new Uint8Array(Buffer.concat([header, data]));
}

const ready = { status: "ready", attribution: null, sourceName: "Wolfx", isDemo: false, errorMessage: null };
const baseWarning = {
  eventId: "20241215001",
  epicenter: "石川县能登地方",
  originTime: "2024/12/15 09:00:00",
  originTimeIso: "2024-12-15T00:00:00Z",
  magnitude: 6.0,
  depthKm: 10,
  estimatedIntensity: "5+",
  estimatedIntensityScale: "jma",
  jmaLongPeriodIntensity: { from: 2, to: "over" },
  revision: 3,
  isFinal: false,
  messageMarker: "警",
  cardVariant: "alert",
};

describe("the EEW status card", () => {
  it("draws every variant and the idle states without cut-off text", async () => {
    const watch = await openHarness();
    await watch.page.evaluate(
      ([warning, section]) => {
        const harness = (globalThis as WithHarness).__eew;
        harness.setIntensityScale("csis");
        const variants = ["alert", "forecast", "plum-alert", "cancel", "unknown", "provisional", "sensor"];
        harness.showCards([
          ...variants.map((variant, i) => ({
            warning: { ...warning, epicenter: i === 0 ? "日本海中部很远很远的海域（推定）以及更多的说明文字" : warning.epicenter, hypQuality: "B" },
            section,
            variant,
            cardNumber: i === 1 ? 2 : null,
            cardCount: i === 1 ? 3 : null,
          })),
          { warning: { ...warning, magnitude: 5.9, isFinal: true }, section: { ...section, isDemo: true }, subdued: true },
          { warning: null, section: { ...section, status: "empty" } },
          { warning: null, section: { ...section, status: "unavailable", errorMessage: "正在连接 Wolfx 地震预警服务" } },
        ]);
      },
      [baseWarning, ready] as const,
    );
    await watch.page.setViewportSize({ width: 480, height: 2200 });
    // The long epicenter is measured after the resize: wait until it scrolls.
    await expect
      .poll(() => watch.page.locator(".eew-status-card").first().evaluate((node) => node.querySelector(".eew-status-card__epicenter")!.className), { timeout: EVENT_BUDGET_MS })
      .toContain("is-scrolling");
    // A card's intensity block is filled with the intensity's colour; a subdued
    // card keeps only a tint of it and draws the figure in that colour.
    const values = await watch.page.$$eval(".eew-status-card__intensity", (nodes) =>
      nodes.map((node) => {
        const figure = node.querySelector(".eew-status-card__intensity-value");
        return [figure?.textContent?.trim(), getComputedStyle(node).backgroundColor, figure ? getComputedStyle(figure).color : null];
      }),
    );
    expect(values[0]).toEqual(["8", "rgb(230, 0, 0)", "rgb(255, 255, 255)"]);
    expect(values.at(-1)?.[0]).toBe("7");
    expect(values.at(-1)?.[2]).toBe("rgb(230, 157, 28)");
    expect(await watch.page.locator(".eew-status-card").first().evaluate((node) => node.querySelector(".eew-status-card__epicenter")!.className)).toContain("is-scrolling");
    expect(await watch.page.textContent(".eew-status-card--cancel")).toContain("该EEW已取消发表");
    expect(await watch.page.locator(".eew-status-card--cancel .long-period-badge").count()).toBe(0);
    expect(await watch.page.textContent(".eew-status-card--forecast .eew-status-card__badges")).toBe("2/3");
    expect(await watch.page.textContent(".eew-status-card--empty")).toContain("当前无地震预警");
    expect(await watch.page.textContent(".eew-status-card--empty")).toContain("等待预警数据源接入");
    await saveScreenshot(watch.page, "eew-status-cards-480");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await expectClean(watch);
    await watch.page.close();
  });
});

// ---------------------------------------------------------------- lightweight page

const encode = (record: unknown) =>
  Buffer.from(JSON.stringify(record), "utf8").toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

async function openLightweight(
  payload: string,
  startAt: number,
  prepare?: (page: Page) => Promise<void>,
): Promise<{ watch: PageWatch; fake: PageFakeBackend }> {
  const watch = await openPage(browser, appServer.origin);
  await watch.page.setViewportSize({ width: 420, height: 224 });
  // The clock runs freely while the page loads, then stands at `startAt` until the test moves it.
  await watch.page.clock.install({ time: startAt - 30_000 });
  // The desktop's fake back end, unless the test prepares a Web Preview page itself.
  const fake = prepare ? (null as unknown as PageFakeBackend) : await installFakeBackend(watch.page);
  await prepare?.(watch.page);
  await watch.page.goto(`${appServer.origin}/lightweight-eew.html?payload=${payload}`);
  await watch.page.waitForSelector('main#lightweight-eew[data-ready="true"]', { state: "attached" });
  await watch.page.clock.pauseAt(startAt);
  return { watch, fake };
}

const closeCalls = async (fake: PageFakeBackend) => (await fake.calls()).filter((call) => call.kind === "window" && call.name === "close");

describe("the lightweight EEW page", () => {
  const origin = "2024-12-15T00:00:00Z";
  const originMs = Date.parse(origin);

  it("shows a cancel, plays 取消报.wav and closes 10 s after its report", async () => {
    const reportedAt = originMs + 12_000;
    const payload = encode({
      messageType: "cancel",
      audioCue: "eew-alert",
      originAt: origin,
      reportedAt: new Date(reportedAt).toISOString(),
      finalReport: true,
      epicenter: "千叶县东方海域",
      maximumIntensity: "4",
      magnitude: 5.1,
      depthKm: 40,
      severity: "severe",
      revision: 5,
    });
    const { watch, fake } = await openLightweight(payload, reportedAt);
    expect(await watch.page.textContent(".lw-intensity-label")).toBe("EEW");
    expect(await watch.page.getAttribute(".lw-intensity-icon", "alt")).toBe("EEW ---");
    expect(await watch.page.textContent(".lw-advice")).toBe("请注意后续信息");
    expect(await watch.page.locator(".lw-summary").count()).toBe(0);
    expect(await watch.page.textContent(".lw-arrival")).toBe("预警取消");
    expect(await watch.page.getAttribute(".lw-card", "class")).toContain("is-cancelled");
    const sound = await until(
      async () => watch.requests.filter((url) => decodeURIComponent(url).includes("/assets/") && /\.(wav|ogg|mp3)$/.test(url)),
      (list) => list.length > 0,
    );
    expect(sound.map((url) => decodeURIComponent(url).replace(/^.*\/assets\//, "").replace(/-[\w-]{8}\./, "."))).toEqual(["取消报.wav"]);
    await saveScreenshot(watch.page, "lightweight-cancel-420x224");
    expect(await findCutOffText(watch.page)).toEqual([]);
    // The page checks its closing time on a 1 s tick, read from its network
    // clock: the close comes on the first tick at or after the 10 s.
    await watch.page.clock.runFor(9_000);
    expect(await closeCalls(fake)).toEqual([]);
    await watch.page.clock.runFor(2_000);
    expect((await until(() => closeCalls(fake), (calls) => calls.length > 0)).length).toBe(1);
    await expectClean(watch);
    await watch.page.close();
  });

  it("keeps a JMA M 4.0 forecast awaiting its final report until origin + 330 s", async () => {
    const payload = encode({
      messageType: "new",
      audioCue: "eew-new",
      originAt: origin,
      reportedAt: new Date(originMs + 8_000).toISOString(),
      epicenter: "茨城县南部",
      magnitude: 4.0,
      depthKm: 50,
      latitude: 36.1,
      longitude: 140.1,
      maximumIntensity: "3",
      sourceIntensityScale: "jma",
      severity: "minor",
      revision: 2.5,
    });
    const { watch, fake } = await openLightweight(payload, originMs + 10_000);
    expect(await watch.page.textContent(".lw-report-revision")).toBe("#—");
    expect(await watch.page.textContent(".lw-intensity-label")).toBe("预估最大震度");
    expect(await watch.page.textContent(".lw-magnitude")).toBe("M4.0");
    expect(await watch.page.textContent(".lw-advice")).toBe("请注意摇晃合理避险 注意安全");
    await saveScreenshot(watch.page, "lightweight-forecast-420x224");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await watch.page.clock.runFor(319_000);
    expect(await closeCalls(fake)).toEqual([]);
    await watch.page.clock.runFor(2_000);
    expect((await until(() => closeCalls(fake), (calls) => calls.length > 0)).length).toBe(1);
    await watch.page.close();
  });

  it("shows a preview without a countdown, and a manual-close card never closes by itself", async () => {
    const payload = encode({ preview: true, manualClose: true, epicenter: "轻量模式预览", magnitude: 4.8, maximumIntensity: "4", expiresAt: origin, qualityGrade: "A", latitude: 35, longitude: 139, originAt: origin });
    const { watch, fake } = await openLightweight(payload, originMs + 5_000);
    expect(await watch.page.textContent(".lw-arrival")).toBe("预览 · 无实际地震");
    expect(await watch.page.getAttribute(".lw-card", "class")).toContain("is-preview");
    expect(await watch.page.textContent(".lw-quality")).toBe("精度A");
    await saveScreenshot(watch.page, "lightweight-preview-420x224");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await watch.page.clock.runFor(3_600_000);
    expect(await watch.page.textContent(".lw-arrival")).toBe("预览 · 无实际地震");
    expect(await closeCalls(fake)).toEqual([]);
    await watch.page.close();
  });

  it("sets an epicentre as text, scrolls it when too long, and Escape closes", async () => {
    const epicenter = "<img src=x onerror=alert(1)> 一个非常非常长的震中名称用来检查滚动";
    const { watch, fake } = await openLightweight(encode({ epicenter, originAt: origin, magnitude: 7.1, maximumIntensity: "6+", severity: "severe", audioCue: "eew-alert" }), originMs + 3_000);
    let dialogs = 0;
    watch.page.on("dialog", (dialog) => {
      dialogs++;
      void dialog.dismiss();
    });
    expect(await watch.page.textContent(".lw-epicenter-text")).toBe(epicenter);
    expect(await watch.page.locator(".lw-epicenter img").count()).toBe(0);
    const scroll = await watch.page.evaluate(() => {
      const box = document.querySelector<HTMLElement>(".lw-epicenter")!;
      return { scrolling: box.classList.contains("is-scrolling"), distance: box.style.getPropertyValue("--epicenter-scroll-distance") };
    });
    expect(scroll.scrolling).toBe(true);
    expect(await watch.page.getAttribute(".lw-report", "class")).toContain("is-alert");
    await saveScreenshot(watch.page, "lightweight-alert-420x224");
    await watch.page.keyboard.press("Escape");
    expect((await until(() => closeCalls(fake), (calls) => calls.length > 0)).length).toBe(1);
    expect(dialogs).toBe(0);
    await watch.page.close();
  });

  it("counts down to the S wave at the user's location (Web Preview, where the page may read the preferences)", async () => {
    const payload = encode({
      messageType: "new",
      audioCue: "eew-alert",
      severity: "severe",
      originAt: origin,
      reportedAt: new Date(originMs + 6_000).toISOString(),
      epicenter: "东京湾",
      magnitude: 7.0,
      depthKm: 30,
      latitude: 35.6,
      longitude: 139.8,
      maximumIntensity: "6-",
      revision: 1,
    });
    const { watch } = await openLightweight(payload, originMs + 8_000, async (page) => {
      await page.addInitScript(() => {
        localStorage.setItem(
          "quorvel.app-preferences.v1",
          JSON.stringify({ schemaVersion: 3, ui: { userMapLocation: { latitude: 35.0, longitude: 135.8 } } }),
        );
      });
    });
    // The page ticks each second; the preferences and the travel-time tables arrive meanwhile.
    const counting = await until(
      async () => {
        await watch.page.clock.runFor(1_000);
        return watch.page.textContent(".lw-arrival");
      },
      (text) => /秒后抵达$/.test(text ?? ""),
    );
    const seconds = Number(/^S 波预计 (\d+) 秒后抵达$/.exec(counting ?? "")?.[1]);
    // About 370 km away: the S wave takes a good minute and a half.
    expect(seconds).toBeGreaterThan(60);
    expect(seconds).toBeLessThan(120);
    await saveScreenshot(watch.page, "lightweight-countdown-420x224");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await watch.page.clock.runFor(5_000);
    expect(await watch.page.textContent(".lw-arrival")).toBe(`S 波预计 ${seconds - 5} 秒后抵达`);
    await watch.page.clock.runFor(seconds * 1_000);
    expect(await watch.page.textContent(".lw-arrival")).toBe("S 波预计已抵达");
    // The estimate asks J-SHIS for the site's amplification, which this page's policy
    // does not admit in Web Preview: the estimate goes on without it.
    const jshis = (text: string) => text.includes("https://www.j-shis.bosai.go.jp/");
    expect((await collectViolations(watch)).filter((text) => !jshis(text))).toEqual([]);
    expect(watch.consoleErrors.filter((text) => !jshis(text))).toEqual([]);
    expect(watch.pageErrors).toEqual([]);
    expect(watch.strayRequests).toEqual([]);
    await watch.page.close();
  });

  it("lays the desktop wallpaper under a custom-theme card, and not under an animated one", async () => {
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
    const background = async (record: Record<string, unknown>) => {
      const watch = await openPage(browser, appServer.origin);
      await watch.page.setViewportSize({ width: 420, height: 224 });
      const fake = await installFakeBackend(watch.page, {
        commands: { get_desktop_wallpaper: { value: { path: pixel, kind: "image", dynamic: false } } },
      });
      await watch.page.goto(`${appServer.origin}/lightweight-eew.html?payload=${encode({ epicenter: "台湾东部海域", ...record })}`);
      await watch.page.waitForSelector('main#lightweight-eew[data-ready="true"]', { state: "attached" });
      await until(() => fake.calls(), (calls) => calls.some((call) => call.name === "get_desktop_wallpaper"), 2_000);
      await sleep(200);
      const shown = await watch.page.evaluate(() => ({
        image: document.querySelector<HTMLElement>(".lw-card")!.style.backgroundImage,
        mode: document.documentElement.dataset.colorMode,
      }));
      expect(await collectViolations(watch)).toEqual([]);
      await watch.page.close();
      return shown;
    };
    expect(await background({ theme: "custom", wallpaperSource: "desktop" })).toEqual({ image: `url("${pixel}")`, mode: "custom" });
    expect(await background({ theme: "custom", wallpaperSource: "desktop", wallpaperDynamic: true })).toEqual({ image: "", mode: "color" });
  });

  it("shows the default card for a broken payload, and the failure text when returning fails", async () => {
    const { watch } = await openLightweight("%%%not-base64", originMs);
    expect(await watch.page.textContent(".lw-epicenter-text")).toBe("震源位置待定");
    expect(await watch.page.getAttribute(".lw-report", "title")).toBe("收到地震预警 · 实时监测中 · EEW 实时源");
    await watch.page.click(".lw-open");
    await watch.page.waitForSelector(".lw-alert-line:not(:empty)");
    expect(await watch.page.textContent(".lw-alert-line")).toBe("返回应用失败，请重试");
    expect(await watch.page.isEnabled(".lw-open")).toBe(true);
    await saveScreenshot(watch.page, "lightweight-default-420x224");
    expect(await findCutOffText(watch.page)).toEqual([]);
    await watch.page.close();
  });
});
