// FadeOverflowText in Chromium: its fade and tab stop, the tooltip's timing
// and where the tooltip goes near the window's edges.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { buildHarness } from "./harness/build";
import { closeHarness } from "./harness/harness-suite";
import { startPageServer, type PageServer } from "./page-server";
import { BUILD_BUDGET_MS } from "./budget";

let harnessDir: string;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harnessDir = await buildHarness();
  server = await startPageServer(undefined, harnessDir);
  browser = await launchBrowser();
}, BUILD_BUDGET_MS);

afterAll(() => closeHarness({ browser, server, harnessDir }));

const LONG = "北海道东方冲 深度 40 公里 震级 6.8 最大震度 5 强 北海道钏路地方中南部";

async function openWithText(text: string, box: Record<string, string>, size = { width: 800, height: 600 }): Promise<Page> {
  const watch = await openPage(browser, server.origin);
  const page = watch.page;
  await page.setViewportSize(size);
  await page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  await page.clock.pauseAt(new Date("2026-12-14T08:00:01Z"));
  await page.goto(`${server.origin}/index.html`);
  await page.waitForSelector("body[data-ready=true]", { state: "attached" });
  await page.evaluate(
    ([t, b]) => (window as unknown as { __platform: { mountFadeText(t: string, b: Record<string, string>): void } }).__platform.mountFadeText(t, b),
    [text, box] as const,
  );
  await page.waitForSelector(".fade-overflow-text");
  return page;
}

const tooltip = (page: Page) => page.locator('[role="tooltip"]');

describe("FadeOverflowText", () => {
  it("a text that fits has no tab stop and no tooltip; a narrower box turns both on", async () => {
    const page = await openWithText("东京", { left: "40px", top: "40px", width: "200px" });
    const text = page.locator(".fade-overflow-text");
    expect(await text.getAttribute("tabindex")).toBeNull();
    expect(await text.getAttribute("aria-label")).toBe("东京");
    await text.hover();
    await page.clock.runFor(800);
    expect(await tooltip(page).count()).toBe(0);
    await page.evaluate(() => (document.getElementById("fade-text")!.style.width = "12px"));
    await expect.poll(() => text.getAttribute("tabindex")).toBe("0");
    expect(await text.getAttribute("class")).toContain("overflowing");
    await page.close();
  });

  it("leaving after 400 ms shows nothing; 500 ms of hover shows it; keyboard focus shows it at once", async () => {
    const page = await openWithText(LONG, { left: "40px", top: "40px", width: "160px" });
    const text = page.locator(".fade-overflow-text");
    await expect.poll(() => text.getAttribute("tabindex")).toBe("0");
    await text.hover();
    await page.clock.runFor(400);
    await page.mouse.move(700, 500);
    await page.clock.runFor(400);
    expect(await tooltip(page).count()).toBe(0);

    await text.hover();
    await page.clock.runFor(500);
    await tooltip(page).waitFor();
    expect(await tooltip(page).textContent()).toContain(LONG);
    await page.mouse.move(700, 500);
    await page.clock.runFor(300);
    await expect.poll(() => tooltip(page).count()).toBe(0);

    await page.keyboard.press("Tab");
    await tooltip(page).waitFor();
    // The fade-in runs on animation frames of the test's clock.
    await page.clock.runFor(300);
    await saveScreenshot(page, "fade-overflow-text-focus-800x600");
    const box = await tooltip(page).boundingBox();
    const element = await text.boundingBox();
    // Below the element, 8 px away.
    expect(Math.round(box!.y)).toBe(Math.round(element!.y + element!.height + 8));
    await page.close();
  });

  it("80 px above the bottom it shows above the element; at the right edge it keeps 12 px inside", async () => {
    const page = await openWithText(LONG, { right: "0px", bottom: "80px", width: "140px" }, { width: 800, height: 600 });
    const text = page.locator(".fade-overflow-text");
    await expect.poll(() => text.getAttribute("tabindex")).toBe("0");
    await text.focus();
    await tooltip(page).waitFor();
    await page.clock.runFor(300);
    const box = (await tooltip(page).boundingBox())!;
    const element = (await text.boundingBox())!;
    expect(Math.round(box.y + box.height)).toBe(Math.round(element.y - 8));
    expect(Math.round(box.x + box.width)).toBeLessThanOrEqual(800 - 12);
    expect(box.width).toBeLessThanOrEqual(420);
    await page.close();
  });
});
