// The personalisation section in the settings window beside the main window:
// the interface scale field and the home layout editor, with screenshots at
// the settings window's sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { checkNothingCutOff, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, settingsScript } from "./settings-fixtures";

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

async function openBoth(
  size: [number, number],
): Promise<{ main: Page; mainShell: PageFakeBackend; settings: Page; settingsShell: PageFakeBackend }> {
  const mainWatch = await openPage(browser, server.origin);
  const mainShell = await installFakeBackend(mainWatch.page, mainScript({}));
  await mainWatch.page.goto(`${server.origin}/index.html`);
  await mainWatch.page.waitForSelector(".app-shell-frame");
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  const settingsShell = await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=personalization`);
  await watch.page.waitForSelector("[data-card=interface-scale]");
  return { main: mainWatch.page, mainShell, settings: watch.page, settingsShell };
}

describe("the personalisation section", () => {
  it.each([
    ["99", true],
    ["201", true],
    ["150.5", true],
    ["150", false],
  ])("scale %s: apply disabled, field invalid: %s", async (text, invalid) => {
    const { main, settings } = await openBoth([1180, 820]);
    try {
      await settings.fill("[data-field=scale-input]", text);
      await expect.poll(() => settings.locator("[data-field=scale-input]").getAttribute("aria-invalid")).toBe(String(invalid));
      expect(await settings.locator("[data-action=scale-apply]").isDisabled()).toBe(invalid);
    } finally {
      await settings.close();
      await main.close();
    }
  });

  it.each([
    [780, 500],
    [1180, 820],
  ])("arranges the home layout at %d×%d", async (width, height) => {
    const { main, mainShell, settings } = await openBoth([width, height]);
    try {
    await checkNothingCutOff(settings, `personalization-${width}x${height}`);
    await settings.click("[data-mode-choice=custom]");
    await settings.waitForSelector("[data-field=layout-canvas] [data-tile=weather]");
    await expect.poll(async () => JSON.stringify((await mainShell.calls()).filter((call) => call.name === "save_app_preferences").at(-1)?.args)).toContain(
      '"overviewLayout":{"mode":"custom","tiles":[{"id":"greeting","visible":true,"size":"standard","column":0,"row":0}',
    );
    // The keyboard moves the earthquake warning to the top left; the greeting goes below it.
    await settings.locator("[data-tile=eew] .move-handle").focus();
    await settings.keyboard.press("ArrowUp");
    await expect.poll(() => settings.locator("[data-field=layout-announcement]").textContent()).toBe("地震预警：第1列，第1行，占1 × 1格。");
    await expect.poll(() => settings.locator("[data-tile=greeting]").getAttribute("style")).toBe("grid-area: 2 / 1 / span 1 / span 1;");
    await checkNothingCutOff(settings, `personalization-layout-${width}x${height}`);
    } finally {
      await settings.close();
      await main.close();
    }
  });

  it("puts the stored layout back when a move cannot be saved", async () => {
    const { main, mainShell, settings } = await openBoth([1180, 820]);
    try {
      await settings.click("[data-mode-choice=custom]");
      await settings.waitForSelector("[data-field=layout-canvas] [data-tile=eew]");
      await expect.poll(() => settings.locator("[data-tile=eew]").getAttribute("style")).toBe("grid-area: 2 / 1 / span 1 / span 1;");
      // The custom layout's own save goes through first: failing it instead
      // would put the original layout back and take the tiles away.
      await expect
        .poll(async () => JSON.stringify((await mainShell.calls()).filter((call) => call.name === "save_app_preferences").at(-1)?.args))
        .toContain('"overviewLayout":{"mode":"custom"');
      await mainShell.answer("save_app_preferences", { error: "磁盘已满" });
      await settings.locator("[data-tile=eew] .move-handle").focus();
      await settings.keyboard.press("ArrowUp");
      await expect.poll(() => settings.locator(".layout-foot [role=alert]").textContent()).toBe("布局保存失败，已恢复为已保存的布局。");
      const places = () =>
        settings.evaluate(() => ["eew", "greeting"].map((id) => document.querySelector(`[data-tile=${id}]`)?.getAttribute("style")));
      await expect.poll(places).toEqual(["grid-area: 2 / 1 / span 1 / span 1;", "grid-area: 1 / 1 / span 1 / span 1;"]);
    } finally {
      await settings.close();
      await main.close();
    }
  });

  // The last stored preferences record as the settings window relayed it.
  const lastSave = async (shell: PageFakeBackend) =>
    JSON.stringify((await shell.calls()).filter((call) => call.name === "save_app_preferences").at(-1)?.args ?? null);

  // Each control and the member of the stored record it must write. (The fake
  // back end answers the first record to every load, so only the newest choice
  // is checked each time.)
  const CONTROLS: [string, string][] = [
    ["[data-logo-style=line]", '"logoStyle":"line"'],
    ["[data-arrival-style=srev]", '"eewSurfaceArrivalStyle":"srev"'],
    ["[data-card-stack=horizontal]", '"eewCardStackStyle":"horizontal"'],
    ["[data-hyp-style=subdued]", '"hypEewStyle":"subdued"'],
    ["[data-hyp-style=srev]", '"hypEewStyle":"srev"'],
    ["[data-toggle=hyp-magnitude-color]", '"hypEewMagnitudeColorEnabled":false'],
    ["[data-toggle=cat-wave]", '"catPWaveEnabled":true'],
    ["[data-toggle=santa]", '"santaTrackerMode":"off"'],
    ["[data-toggle=key-sound]", '"keySoundEnabled":true'],
    ["[data-toggle=holiday]", '"holidayEffectsEnabled":true'],
    ["[data-toggle=sound]", '"soundEffectsEnabled":false'],
  ];

  it("stores each look-and-feel choice at once", async () => {
    const { main, mainShell, settings } = await openBoth([1180, 820]);
    try {
      for (const [control, member] of CONTROLS) {
        await settings.click(control);
        await expect.poll(() => lastSave(mainShell), { message: control }).toContain(member);
        if (control === "[data-hyp-style=subdued]") {
          await expect.poll(() => settings.locator("[data-field=hyp-style-hint]").textContent()).toBe("淡化显示，避免与官方预警混淆。");
          // The magnitude colouring belongs to the SREV style only.
          expect(await settings.locator("[data-toggle=hyp-magnitude-color]").count()).toBe(0);
        }
      }
      // The volume slider follows the sound switch.
      await expect.poll(() => settings.locator("[data-field=volume]").isDisabled()).toBe(true);
      await settings.click("[data-toggle=sound]");
      await expect.poll(() => settings.locator("[data-field=volume]").isDisabled()).toBe(false);
      await settings.locator("[data-field=volume]").fill("35");
      await expect.poll(() => lastSave(mainShell)).toContain('"globalVolume":35');
      await expect.poll(() => settings.locator("[data-field=volume-value]").textContent()).toBe("35%");
    } finally {
      await settings.close();
      await main.close();
    }
  });

  // A refused save: the panel names what was not saved, and the control shows the stored value again.
  const FAILURES: [string, string, string][] = [
    ["[data-logo-style=line]", "标志样式保存失败。", "[data-logo-style=color][aria-pressed=true]"],
    ["[data-card-stack=vertical]", "样式设置保存失败。", "[data-card-stack=diagonal][aria-pressed=true]"],
    ["[data-toggle=cat-wave]", "猫咪 P 波设置保存失败。", "[data-toggle=cat-wave]:not(:checked)"],
    ["[data-toggle=santa]", "圣诞雪橇设置保存失败。", "[data-toggle=santa]:checked"],
    ["[data-toggle=sound]", "音效设置保存失败。", "[data-toggle=sound]:checked"],
    ["[data-toggle=key-sound]", "按键音设置保存失败。", "[data-toggle=key-sound]:not(:checked)"],
    ["[data-toggle=holiday]", "节日特效设置保存失败。", "[data-toggle=holiday]:not(:checked)"],
  ];

  it("names each failed save under the panel", async () => {
    const { main, mainShell, settings } = await openBoth([1180, 820]);
    try {
      await mainShell.answer("save_app_preferences", { error: "磁盘已满" });
      for (const [control, text, restored] of FAILURES) {
        await settings.click(control);
        await expect.poll(() => settings.locator("[data-field=personalization-failure]").textContent(), { message: control }).toBe(text);
        await expect.poll(() => settings.locator(restored).count(), { message: restored }).toBe(1);
      }
      await settings.locator("[data-field=volume]").fill("20");
      await expect.poll(() => settings.locator("[data-field=personalization-failure]").textContent()).toBe("音量保存失败。");
      await expect.poll(() => settings.locator("[data-field=volume-value]").textContent()).toBe("80%");
    } finally {
      await settings.close();
      await main.close();
    }
  });

  it("opens the translation site from the language box", async () => {
    const { main, settings, settingsShell } = await openBoth([1180, 820]);
    try {
      await settings.locator("[data-group=logo]").scrollIntoViewIfNeeded();
      await saveScreenshot(settings, "personalization-logo-language-1180x820");
      await settings.click("[data-action=translation-site]");
      await expect
        .poll(async () => (await settingsShell.calls()).filter((call) => call.kind === "open-url").map((call) => call.name))
        .toEqual(["https://translate.quorvel.com/"]);
      expect(await settings.locator("[data-field=santa-hint]").textContent()).toMatch(/^12月23日\s?\d\d:\d\d 至 12月26日\s?\d\d:\d\d 期间出现。$/);
    } finally {
      await settings.close();
      await main.close();
    }
  });

  it("shows sample cards in the editor and scrolls it while a tile is held near its edge", async () => {
    const { main, mainShell, settings } = await openBoth([1180, 820]);
    try {
      await settings.click("[data-mode-choice=custom]");
      await settings.waitForSelector("[data-field=layout-canvas] [data-tile=history]");
      // Each tile draws the home page's card with the sample data.
      await expect
        .poll(() => settings.locator("[data-preview]").evaluateAll((tiles) => tiles.map((tile) => tile.getAttribute("data-preview")).sort()))
        .toEqual(["alerts", "eew", "greeting", "history", "sensor", "weather"]);
      expect(await settings.locator("[data-preview=greeting]").textContent()).toContain("小雀");
      expect(await settings.locator("[data-preview=history] .home-card").count()).toBe(1);
      await expect.poll(() => settings.locator("[data-preview]:focus-within, [data-preview] [tabindex]:focus").count()).toBe(0);
      const saves = async () => (await mainShell.calls()).filter((call) => call.name === "save_app_preferences").length;
      await expect.poll(saves).toBe(1);

      const area = settings.locator("[data-field=layout-scroll]");
      await area.scrollIntoViewIfNeeded();
      const box = (await area.boundingBox())!;
      const handle = (await settings.locator("[data-tile=eew] .move-handle").boundingBox())!;
      await settings.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await settings.mouse.down();
      await settings.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 + 20);
      await settings.mouse.move(handle.x + handle.width / 2, box.y + box.height - 10);
      await expect.poll(() => area.evaluate((element) => element.scrollTop)).toBeGreaterThan(100);
      await saveScreenshot(settings, "personalization-layout-edge-scroll-1180x820");
      // Escape puts the layout back as it was before the drag; nothing is stored.
      await settings.keyboard.press("Escape");
      await expect.poll(() => settings.locator("[data-field=layout-announcement]").textContent()).toBe("已取消移动。");
      await expect.poll(() => settings.locator("[data-tile=eew]").getAttribute("style")).toBe("grid-area: 2 / 1 / span 1 / span 1;");
      await settings.mouse.up();
      expect(await saves()).toBe(1);
    } finally {
      await settings.close();
      await main.close();
    }
  });
});
