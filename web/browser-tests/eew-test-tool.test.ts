// The EEW test tool: the test window and the main window's earthquake page in
// one browser context, talking over the relay channel (fake back end).

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { installFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { mainScript, startProbePageServer } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };
const SIZES: Array<[number, number]> = [
  [400, 500],
  [640, 860],
];

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startProbePageServer();
  browser = await launchBrowser();
});

// Every page a test opened is closed after it, passed or failed: a main
// window left open would answer the next test's window.
const opened: Page[] = [];
afterEach(async () => {
  await Promise.all(opened.splice(0).map((page) => (page.isClosed() ? undefined : page.close())));
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// The main window on the earthquake page; sounds it starts are logged, and a
// relay request can be held back unanswered.
// The panel takes input only while the main map answers and no request is out;
// on a loaded machine it can go inert for a moment between two steps.
async function untilIdle(page: Page) {
  await expect.poll(() => page.locator("section.eew-test-panel:not([inert])").count(), POLL).toBe(1);
}

async function openMain(enabled: boolean) {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  opened.push(page);
  await page.addInitScript(() => {
    const plays: string[] = [];
    const held: unknown[] = [];
    Object.defineProperty(window, "__plays", { value: plays });
    Object.defineProperty(window, "__held", { value: held });
    // A sound the page readied plays from an object URL: the play is named by its
    // bytes' size, which the test matches against the sound files.
    const blobSizes = new Map<string, number>();
    const createObjectURL = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (object: Blob | MediaSource) => {
      const url = createObjectURL(object);
      if (object instanceof Blob) blobSizes.set(url, object.size);
      return url;
    };
    const original = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
      const size = blobSizes.get(this.src);
      plays.push(size === undefined ? decodeURIComponent(this.src) : `bytes:${size}`);
      return original.call(this).catch(() => undefined);
    };
    const handler = Object.getOwnPropertyDescriptor(BroadcastChannel.prototype, "onmessage")!;
    Object.defineProperty(BroadcastChannel.prototype, "onmessage", {
      configurable: true,
      get() {
        return handler.get!.call(this);
      },
      set(listener: (event: MessageEvent) => void) {
        handler.set!.call(this, (event: MessageEvent) => {
          const data = event.data as { type?: string } | null;
          if ((window as unknown as { __holdRequests?: boolean }).__holdRequests && data?.type === "request") {
            held.push(data);
            return;
          }
          listener.call(this, event);
        });
      },
    });
  });
  const shell = await installFakeBackend(page, mainScript({ eewTestToolEnabled: enabled, soundEffectsEnabled: true, globalVolume: 80 }));
  await page.goto(`${server.origin}/index.html#/disasters/earthquake`);
  await page.waitForSelector(".earthquake-route");
  return { watch, page, shell };
}

async function openTool(size: [number, number]) {
  const watch = await openPage(browser, server.origin);
  opened.push(watch.page);
  await watch.page.addInitScript(() =>
    Object.defineProperty(Navigator.prototype, "languages", { get: () => ["zh-CN", "zh"], configurable: true }),
  );
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await watch.page.goto(`${server.origin}/eew-test.html`);
  await watch.page.waitForSelector("#app[data-v-app]");
  return watch;
}

const statusOf = (page: Page) => page.locator('[data-test="status"]').textContent();
const plays = (page: Page) => page.evaluate(() => [...(window as unknown as { __plays: string[] }).__plays]);

// The sound files behind `played`: a play from an object URL ("bytes:<size>") is the
// fetched sound file of that size.
async function soundsOf(main: { watch: PageWatch }, played: string[]): Promise<string[]> {
  const files = [...new Set(main.watch.requests.filter((url) => /\.(ogg|mp3|wav)$/.test(url)))];
  const sizes = new Map<number, string>();
  for (const url of files) sizes.set((await (await fetch(url)).arrayBuffer()).byteLength, decodeURIComponent(url));
  return played.map((play) => (play.startsWith("bytes:") ? (sizes.get(Number(play.slice(6))) ?? play) : play));
}

describe("the EEW test tool", () => {
  for (const size of SIZES) {
    const name = size.join("x");

    it(`asks to enable the tool while the main window has it off (${name})`, async () => {
      await openMain(false);
      const tool = await openTool(size);
      await expect.poll(() => statusOf(tool.page), POLL).toBe("请在主窗口中启用 EEW 测试工具。");
      expect(await tool.page.locator("section.eew-test-panel[inert]").count()).toBe(1);
      await checkNothingCutOff(tool.page, `eew-test-disabled-${name}`);
      expect(tool.pageErrors).toEqual([]);
    });

    it(`generates a test EEW that the main window shows with its cue (${name})`, async () => {
      const main = await openMain(true);
      const tool = await openTool(size);
      await expect.poll(() => statusOf(tool.page), POLL).toBe("已连接主地图 · 本地模拟");
      await expect.poll(() => tool.page.locator("section.eew-test-panel[inert]").count(), POLL).toBe(0);
      await checkNothingCutOff(tool.page, `eew-test-connected-${name}`);

      await tool.page.locator('[data-test="source-count"]').selectOption("3");
      await tool.page.locator('[data-test="submit"]').click();
      // The event shows once, on the map's card stack, as a test whose source line names its issuers.
      await expect.poll(() => main.page.locator(".eew-card-stack .eew-status-card").count(), POLL).toBe(1);
      expect(await main.page.locator(".eew-status-card").count()).toBe(1);
      expect(await main.page.locator(".eew-card-stack .eew-status-card__badge--demo").getAttribute("title")).toBe(
        "日本气象厅（JMA） + 日本气象厅（JMA） · 模拟来源 2 + 日本气象厅（JMA） · 模拟来源 3 · 本地模拟",
      );
      // One cue played: the new-event sound ("EEW预报"). The main page fetches every
      // alert sound ahead of a warning, so the fetches say nothing about the plays.
      await expect.poll(async () => (await plays(main.page)).length, POLL).toBe(1);
      expect(await soundsOf(main, await plays(main.page))).toEqual([expect.stringContaining("EEW预报")]);
      await expect.poll(() => tool.page.locator('[data-test="test-event"]').count(), POLL).toBe(1);
      expect(await tool.page.locator('[data-test="event-line"]').textContent()).toMatch(/^M\d\.\d · 10 km · 第 1 报$/);

      // An edit whose number is not higher is refused by the main window.
      await untilIdle(tool.page);
      await tool.page.locator('[data-test="edit"]').click();
      await expect.poll(() => tool.page.locator('[data-test="back-to-new"]').count(), POLL).toBe(1);
      await untilIdle(tool.page);
      await tool.page.locator('[data-test="advanced"] summary').click();
      const serial = tool.page.locator('[data-test="field-Serial"]');
      // The edit form shows the next number ("2"); typing over it must hold.
      // On a loaded machine the form can still be redrawn from the edited
      // event just after it opens, so the number is typed until it stays.
      await expect
        .poll(async () => {
          await serial.fill("1");
          await serial.dispatchEvent("change");
          await untilIdle(tool.page);
          return serial.inputValue();
        }, POLL)
        .toBe("1");
      await untilIdle(tool.page);
      await tool.page.locator('[data-test="submit"]').click();
      await expect.poll(() => tool.page.locator('[data-test="request-error"]').textContent(), POLL).toBe("更新报序号必须大于上一报");

      // The form checks WarnArea before anything is sent.
      await untilIdle(tool.page);
      await tool.page.locator('[data-test="field-WarnArea"]').fill("{}");
      await tool.page.locator('[data-test="submit"]').click();
      await expect.poll(() => tool.page.locator('[data-test="form-error"]').textContent(), POLL).toBe("警报地区 WarnArea格式无效");

      await saveScreenshot(tool.page, `eew-test-event-${name}`);
      await main.page.setViewportSize({ width: 1280, height: 800 });
      await saveScreenshot(main.page, `eew-test-main-card-${name}`);

      // A cancelled event shows its cancellation on the same card, and still only there.
      await untilIdle(tool.page);
      await tool.page.locator('[data-test="cancel"]').click();
      await expect.poll(() => main.page.locator(".eew-card-stack .eew-status-card").getAttribute("data-variant"), POLL).toBe("cancel");
      expect(await main.page.locator(".eew-status-card").count()).toBe(1);
      expect(main.shell).toBeDefined();
      const calls = await main.shell.calls();
      expect(calls.map((call) => call.name).filter((command) => /notif|eew_history|record/i.test(command))).toEqual([]);
      expect([tool.pageErrors, main.watch.pageErrors]).toEqual([[], []]);
    });

    it(`reports the main map gone when it closes during a request (${name})`, async () => {
      const main = await openMain(true);
      const tool = await openTool(size);
      await expect.poll(() => statusOf(tool.page), POLL).toBe("已连接主地图 · 本地模拟");
      await main.page.evaluate(() => ((window as unknown as { __holdRequests: boolean }).__holdRequests = true));
      await tool.page.locator('[data-test="submit"]').click();
      await expect.poll(() => main.page.evaluate(() => (window as unknown as { __held: unknown[] }).__held.length), POLL).toBe(1);
      await main.page.close({ runBeforeUnload: true });
      await expect.poll(() => tool.page.locator('[data-test="request-error"]').textContent(), POLL).toBe("主地图已断开，请回到主窗口的地震页面。");
      await expect.poll(() => statusOf(tool.page), POLL).toBe("等待主地图连接，请保持主窗口停留在地震页面。");
      await checkNothingCutOff(tool.page, `eew-test-disconnected-${name}`);
      expect(tool.pageErrors).toEqual([]);
    });
  }
});
