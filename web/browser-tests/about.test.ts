// The settings section "about": its layout at the window's sizes with the
// advanced part and every dialog open, the logo confetti, and clearing the
// local data from the settings window (the main window does the work), on the
// desktop and in Web Preview.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { EVENT_BUDGET_MS } from "./budget";
import { mainScript, runtime, settingsScript, startProbePageServer } from "./settings-fixtures";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";

const POLL = { timeout: EVENT_BUDGET_MS };
const CLEARED = ["quorvel-account-avatars", "quorvel-custom-wallpaper", "quorvel-replay-packages", "quorvel-storage-handoff"];
const RECORDER = "quorvel-earthquake-replay";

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

interface Opened {
  page: Page;
  shell: PageFakeBackend | null;
  pageErrors: string[];
}

async function openMain(extra: FakeAnswers = {}, options: { desktop?: boolean; ui?: Record<string, unknown> } = {}): Promise<Opened> {
  const watch = await openPage(browser, server.origin);
  const shell = options.desktop === false ? null : await installFakeBackend(watch.page, mainScript(options.ui ?? {}, extra));
  await watch.page.goto(`${server.origin}/index.html`);
  // Started through: the main window answers every relayed request from here on.
  await watch.page.waitForSelector('.app-root[data-app-state="shell"], .app-root[data-app-state="first-run"]');
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

async function openAbout(options: { size?: [number, number]; desktop?: boolean; fakeClock?: boolean; extra?: FakeAnswers } = {}): Promise<Opened> {
  const watch = await openPage(browser, server.origin);
  const [width, height] = options.size ?? [1180, 820];
  await watch.page.setViewportSize({ width, height });
  if (options.fakeClock) {
    // Time stands still but for the test's own steps: clicks on a loaded machine take their time.
    await watch.page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
    await watch.page.clock.pauseAt(new Date("2026-12-14T08:00:01Z"));
  }
  const script = settingsScript();
  const shell = options.desktop === false ? null : await installFakeBackend(watch.page, { ...script, commands: { ...script.commands, ...options.extra } });
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=about`);
  await watch.page.waitForSelector(".about-section");
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

const names = (calls: Array<{ name: string }>) => calls.map((call) => call.name);
const backendCalls = async (opened: Opened, wanted: string[]) =>
  names(await opened.shell!.calls()).filter((name) => wanted.includes(name));

// Databases of the page, and the page's own storage, as text.
const databaseNames = (page: Page) =>
  page.evaluate(async () => (await indexedDB.databases()).map((database) => database.name ?? "").sort());

// Every database clearing touches or keeps, each with a record; the wallpaper's
// connection stays open the way the wallpaper layer's does while it reads.
async function seedStorage(page: Page) {
  await page.evaluate(
    async (names) => {
      // A database the page made already gets the test's store in a new version.
      const openVersion = (name: string, version?: number) =>
        new Promise<IDBDatabase>((resolve, reject) => {
          const request = indexedDB.open(name, version);
          request.onupgradeneeded = () => request.result.createObjectStore("s");
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
      const open = async (name: string) => {
        const database = await openVersion(name);
        if (database.objectStoreNames.contains("s")) return database;
        database.close();
        return openVersion(name, database.version + 1);
      };
      for (const name of names) {
        const database = await open(name);
        await new Promise<void>((resolve) => {
          const transaction = database.transaction("s", "readwrite");
          transaction.objectStore("s").put("value", "key");
          transaction.oncomplete = () => resolve();
        });
        if (name === "quorvel-custom-wallpaper") {
          database.onversionchange = () => database.close();
          (window as unknown as { heldWallpaper: IDBDatabase }).heldWallpaper = database;
        } else database.close();
      }
      localStorage.setItem("quorvel.hitokoto.v1", "{}");
      sessionStorage.setItem("quorvel.account.session-token.v1", "preview-token");
    },
    [...CLEARED, "quorvel-earthquake-replay"],
  );
}

async function openAdvanced(page: Page) {
  if ((await page.getAttribute('[data-action="advanced"]', "aria-expanded")) !== "true") await page.click('[data-action="advanced"]');
  await page.waitForSelector("#about-advanced", { state: "visible" });
}

async function openClearDialog(page: Page) {
  await openAdvanced(page);
  await page.click('[data-action="clear"]');
  await page.waitForSelector('[role="alertdialog"] [data-action="continue"]');
}

const activeAction = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("data-action") ?? document.activeElement?.id ?? "");

describe("the about section", () => {
  it("fits at 780×500 and 1180×820 with the advanced part and every dialog open", async () => {
    const main = await openMain();
    for (const size of [
      [780, 500],
      [1180, 820],
    ] as const) {
      const about = await openAbout({ size: [...size] });
      const name = `about-${size[0]}x${size[1]}`;
      await expect.poll(() => about.page.textContent('[data-fact="platform"]'), POLL).toBe("linux");
      expect(await about.page.textContent('[data-fact="mode"]')).toBe("Desktop");
      expect(await about.page.textContent('[data-action="version"]')).toBe("Beta 1.0.12");
      await checkNothingCutOff(about.page, name);
      await openAdvanced(about.page);
      await about.page.locator("#about-advanced").scrollIntoViewIfNeeded();
      await checkNothingCutOff(about.page, `${name}-advanced`);

      await openClearDialog(about.page);
      expect(await activeAction(about.page)).toBe("cancel");
      await checkNothingCutOff(about.page, `${name}-clear-step-1`);
      await about.page.click('[data-action="continue"]');
      await expect.poll(() => activeAction(about.page), POLL).toBe("clear-data-word");
      await checkNothingCutOff(about.page, `${name}-clear-step-2`);
      await about.page.keyboard.press("Escape");
      await about.page.waitForSelector('[role="alertdialog"]', { state: "detached" });

      await about.page.click('[data-action="version"]');
      await about.page.waitForSelector(".version-details .hydrogen");
      expect(await about.page.textContent(".version-details .version-line")).toBe("QuorvelWeather Beta 1.0.12 · linux");
      expect(await about.page.locator('[data-row="test-update-key"]').count()).toBe(0);
      await checkNothingCutOff(about.page, `${name}-version`);
      await about.page.click('[aria-label="关闭版本详细信息"]');
      await about.page.waitForSelector(".version-details", { state: "detached" });
      expect(about.pageErrors).toEqual([]);
      await about.page.close();
    }
    await main.page.close();
  });

  it("says in the version details when the build trusts the throw-away update key", async () => {
    const main = await openMain();
    const about = await openAbout({ extra: { get_runtime_info: { value: { ...runtime, testUpdateKey: true } } } });
    await expect.poll(() => about.page.textContent('[data-fact="platform"]'), POLL).toBe("linux");
    await about.page.click('[data-action="version"]');
    const row = about.page.locator('.version-details [data-row="test-update-key"]');
    await expect.poll(() => row.locator("dt").textContent(), POLL).toBe("更新签名");
    expect(await row.locator("dd").textContent()).toBe("测试用临时密钥：此构建仅供测试，请勿发布或日常使用");
    await checkNothingCutOff(about.page, "about-1180x820-version-test-update-key");
    // In the small window the dialog scrolls within itself; the row stays whole.
    await about.page.setViewportSize({ width: 780, height: 500 });
    await row.scrollIntoViewIfNeeded();
    const box = (await row.boundingBox())!;
    expect([box.x >= 0, box.y >= 0, box.x + box.width <= 780, box.y + box.height <= 500]).toEqual([true, true, true, true]);
    await saveScreenshot(about.page, "about-780x500-version-test-update-key");
    expect(about.pageErrors).toEqual([]);
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("enables the confirmation only for the exact word, resets on Escape, cancel and the backdrop, and keeps Tab inside", async () => {
    const main = await openMain();
    const about = await openAbout();
    await openClearDialog(about.page);
    await about.page.click('[data-action="continue"]');
    const confirm = about.page.locator('[data-action="confirm"]');
    for (const [typed, enabled] of [
      ["清除 ", false],
      [" 清除", false],
      ["清", false],
      ["CLEAR", false],
      ["清除", true],
    ] as const) {
      await about.page.fill("#clear-data-word", typed);
      await expect.poll(() => confirm.isEnabled(), POLL).toBe(enabled);
    }
    // Tab and Shift+Tab cycle through the field and the two buttons only.
    const visited: string[] = [];
    for (let step = 0; step < 3; step += 1) {
      await about.page.keyboard.press("Tab");
      visited.push(await activeAction(about.page));
    }
    expect(visited).toEqual(["cancel", "confirm", "clear-data-word"]);
    await about.page.keyboard.press("Shift+Tab");
    expect(await activeAction(about.page)).toBe("confirm");

    for (const close of [
      () => about.page.keyboard.press("Escape"),
      () => about.page.click('[data-action="cancel"]'),
      () => about.page.mouse.click(5, 5),
    ]) {
      await close();
      await about.page.waitForSelector('[role="alertdialog"]', { state: "detached" });
      await about.page.click('[data-action="clear"]');
      await expect.poll(() => about.page.getAttribute(".clear-data", "data-step"), POLL).toBe("1");
      await about.page.click('[data-action="continue"]');
      await expect.poll(() => about.page.inputValue("#clear-data-word"), POLL).toBe("");
    }
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("asks for CLEAR in English", async () => {
    const main = await openMain({}, { ui: { locale: "en" } });
    const about = await openAbout();
    await expect.poll(() => about.page.textContent(".about-title"), POLL).toBe("About");
    await openClearDialog(about.page);
    await about.page.click('[data-action="continue"]');
    await about.page.fill("#clear-data-word", "CLEAR");
    await expect.poll(() => about.page.locator('[data-action="confirm"]').isEnabled(), POLL).toBe(true);
    await about.page.fill("#clear-data-word", "清除");
    await expect.poll(() => about.page.locator('[data-action="confirm"]').isEnabled(), POLL).toBe(false);
    await Promise.all([about.page.close(), main.page.close()]);
  });
});

describe("clearing the local data", () => {
  const CLEAR_COMMANDS = ["clear_local_app_data", "restart_application"];

  it("runs in the main window from the settings window: storage, the back end's data, then the restart", async () => {
    const main = await openMain({ clear_local_app_data: { value: null }, restart_application: { value: null } });
    await seedStorage(main.page);
    expect(await databaseNames(main.page)).toEqual([...CLEARED, RECORDER].sort());
    const about = await openAbout();
    await openClearDialog(about.page);
    await about.page.click('[data-action="continue"]');
    await about.page.fill("#clear-data-word", "清除");
    await about.page.click('[data-action="confirm"]');
    await expect.poll(() => about.page.textContent('[data-action="confirm"]'), POLL).toBe("正在清除…");
    expect(await about.page.locator('[data-action="cancel"]').isDisabled()).toBe(true);

    await expect.poll(() => backendCalls(main, CLEAR_COMMANDS), POLL).toEqual(CLEAR_COMMANDS);
    expect(await backendCalls(about, CLEAR_COMMANDS)).toEqual([]);
    expect(await main.page.evaluate(() => [localStorage.length, sessionStorage.length])).toEqual([0, 0]);
    expect(await databaseNames(main.page)).toEqual([RECORDER]);
    // Escape does not close the dialog while clearing.
    await about.page.keyboard.press("Escape");
    expect(await about.page.locator('[role="alertdialog"]').count()).toBe(1);
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("stops before the restart when the back end fails, and says why on the row", async () => {
    const main = await openMain({ clear_local_app_data: { error: "x" }, restart_application: { value: null } });
    const about = await openAbout();
    await openClearDialog(about.page);
    await about.page.click('[data-action="continue"]');
    await about.page.fill("#clear-data-word", "清除");
    await about.page.click('[data-action="confirm"]');
    await expect.poll(() => about.page.textContent('[data-error="clear"]'), POLL).toBe("x");
    expect(await about.page.locator('[role="alertdialog"]').count()).toBe(0);
    expect(await activeAction(about.page)).toBe("clear");
    expect(await backendCalls(main, CLEAR_COMMANDS)).toEqual(["clear_local_app_data"]);
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("shows a failed restart and disables both rows while restarting", async () => {
    const main = await openMain({ restart_application: { error: "", delayMs: 400 } });
    const about = await openAbout();
    await openAdvanced(about.page);
    // Clicked and read in one turn of the page: the failed answer comes 400 ms
    // after the request, sooner than a loaded machine reads the page from outside.
    const disabledWhileRestarting = await about.page.evaluate(async () => {
      document.querySelector<HTMLButtonElement>('[data-action="restart"]')!.click();
      await Promise.resolve();
      await Promise.resolve();
      return document.querySelector<HTMLButtonElement>('[data-action="clear"]')!.disabled;
    });
    expect(disabledWhileRestarting).toBe(true);
    await expect.poll(() => about.page.textContent('[data-error="restart"]'), POLL).toBe("软件重启失败");
    expect(await about.page.locator('[data-action="clear"]').isEnabled()).toBe(true);
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("in Web Preview empties both storages, deletes the databases, keeps the recorder's and reloads", async () => {
    const main = await openMain({}, { desktop: false });
    await seedStorage(main.page);
    await main.page.evaluate(() => ((window as unknown as { beforeClearing: boolean }).beforeClearing = true));
    const about = await openAbout({ desktop: false });
    await expect.poll(() => about.page.textContent('[data-fact="platform"]'), POLL).toBe("Web Preview");
    expect(await about.page.textContent('[data-fact="mode"]')).toBe("Web Preview");
    await openClearDialog(about.page);
    await about.page.click('[data-action="continue"]');
    await about.page.fill("#clear-data-word", "清除");
    await about.page.click('[data-action="confirm"]');
    // The reload leaves a new document without the mark.
    await expect
      .poll(() => main.page.evaluate(() => (window as unknown as { beforeClearing?: boolean }).beforeClearing ?? false).catch(() => true), POLL)
      .toBe(false);
    await main.page.waitForSelector(".app-shell-frame");
    expect(await main.page.evaluate(() => [sessionStorage.getItem("quorvel.account.session-token.v1"), localStorage.getItem("quorvel.hitokoto.v1")])).toEqual([
      null,
      null,
    ]);
    const left = await databaseNames(main.page);
    expect(left).toContain(RECORDER);
    for (const name of ["quorvel-account-avatars", "quorvel-custom-wallpaper", "quorvel-replay-packages"]) expect(left).not.toContain(name);
    await Promise.all([about.page.close(), main.page.close()]);
  });
});

describe("the logo and the advanced part", () => {
  const pieces = (page: Page) => page.locator(".logo-confetti .confetti-piece").count();

  async function press(page: Page, times: number, gapMs: number) {
    for (let index = 0; index < times; index += 1) {
      if (index > 0) await page.clock.runFor(gapMs);
      await page.click('[data-action="logo"]');
    }
  }

  it("rains 100 pieces on the seventh press within 3 s, for 6,400 ms", async () => {
    const main = await openMain();
    const about = await openAbout({ fakeClock: true });
    await press(about.page, 6, 100);
    expect(await pieces(about.page)).toBe(0);
    await about.page.clock.runFor(100);
    await about.page.click('[data-action="logo"]');
    await expect.poll(() => pieces(about.page), POLL).toBe(100);
    expect(await about.page.locator('.confetti-piece[data-shape="triangle"]').count()).toBe(20);
    expect(await about.page.locator('.confetti-piece[data-shape="round"]').count()).toBe(27);
    await about.page.clock.runFor(6_400);
    await expect.poll(() => pieces(about.page), POLL).toBe(0);

    // A seventh press 3.5 s after the first: nothing.
    await press(about.page, 6, 100);
    await about.page.clock.runFor(3_500 - 500);
    await about.page.click('[data-action="logo"]');
    expect(await pieces(about.page)).toBe(0);
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("rains nothing for a person who asked for reduced motion", async () => {
    const main = await openMain();
    const about = await openAbout({ fakeClock: true });
    await about.page.emulateMedia({ reducedMotion: "reduce" });
    await press(about.page, 7, 100);
    await about.page.clock.runFor(50);
    expect(await pieces(about.page)).toBe(0);
    await Promise.all([about.page.close(), main.page.close()]);
  });

  it("keeps the diagnostics result while the advanced part closes and opens, and drops it with the section", async () => {
    const main = await openMain({
      export_preview_diagnostics: { value: "/home/user/Downloads/quorvel-preview-diagnostics-1.json" },
      get_app_memory_usage: { value: { privateWorkingSetBytes: 150 * 1024 * 1024, privateCommitBytes: 200 * 1024 * 1024, workingSetBytes: 300 * 1024 * 1024 } },
    });
    const about = await openAbout();
    await openAdvanced(about.page);
    await about.page.click('[data-action="export-diagnostics"]');
    await about.page.waitForSelector('[data-result="diagnostics"], #about-advanced .message.error');
    const result = '[data-result="diagnostics"]';
    await expect.poll(() => about.page.textContent(result), POLL).toBe("诊断信息已保存至：/home/user/Downloads/quorvel-preview-diagnostics-1.json");
    await about.page.click('[data-action="advanced"]');
    await about.page.waitForSelector("#about-advanced", { state: "hidden" });
    await about.page.click('[data-action="advanced"]');
    await about.page.waitForSelector(result, { state: "visible" });

    await about.page.evaluate(() => (location.hash = "#/settings?section=account"));
    await expect.poll(() => about.page.getAttribute(".settings-view", "data-section"), POLL).toBe("account");
    await about.page.evaluate(() => (location.hash = "#/settings?section=about"));
    await about.page.waitForSelector(".about-section");
    await openAdvanced(about.page);
    expect(await about.page.locator(result).count()).toBe(0);
    await Promise.all([about.page.close(), main.page.close()]);
  });
});
