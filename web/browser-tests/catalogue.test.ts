// The earthquake catalogue in the main window (fake back end: the hub's Wolfx
// lists, USGS answered by a route) and its settings in the settings window.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { checkNothingCutOff, findCutOffText, launchBrowser, openPage, saveScreenshot, type Browser } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { installFakeBackend } from "./fake-backend";
import type { PageServer } from "./page-server";
import { mainScript, settingsScript, startProbePageServer } from "./settings-fixtures";

const POLL = { timeout: EVENT_BUDGET_MS };
const PREFERENCES_KEY = "quorvel.earthquake-preferences.v1";
const USGS_ORIGIN = "https://earthquake.usgs.gov";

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

const cencList = {
  type: "cenc_eqlist",
  No1: { type: "reviewed", time: "2026-12-14 15:40:12", location: "四川甘孜州泸定县", magnitude: "4.8", depth: "12", latitude: "29.59", longitude: "102.08", md5: "cenc-a" },
};

function usgsFeature(id: string, minutesBefore: number, magnitude: number, place: string, longitude: number) {
  return {
    id,
    geometry: { coordinates: [longitude, -15.2, 35] },
    properties: { type: "earthquake", status: "reviewed", time: Date.parse("2026-12-14T07:50:00Z") - minutesBefore * 60_000, mag: magnitude, magType: "mww", place, mmi: 4.1 },
  };
}

// The USGS feed as the test sets it; each request answers the current body.
function usgsRoute(state: { features: unknown[]; status?: number }) {
  return (route: Route) =>
    route.fulfill({
      status: state.status ?? 200,
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ type: "FeatureCollection", features: state.features }),
    });
}

async function openMain(size: [number, number], usgs: { features: unknown[]; status?: number }) {
  const watch = await openPage(browser, server.origin, { [USGS_ORIGIN]: usgsRoute(usgs) });
  const page = watch.page;
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.clock.install({ time: new Date("2026-12-14T08:00:00Z") });
  await page.addInitScript(
    ([key]) => {
      localStorage.setItem(key!, JSON.stringify({ source: "all", enabledSources: ["cenc", "usgs"] }));
      const plays: string[] = [];
      Object.defineProperty(window, "__plays", { value: plays });
      const original = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
        plays.push(this.src);
        return original.call(this).catch(() => undefined);
      };
    },
    [PREFERENCES_KEY],
  );
  const envelope = { source: "catalogue", version: 1, health: { status: "ready", reason: null, frameTime: null, partial: false }, data: [cencList] };
  const shell = await installFakeBackend(
    page,
    mainScript(
      { soundEffectsEnabled: true, globalVolume: 80 },
      {
        subscribe_map_feeds: { value: [envelope] as never },
        renew_map_feed_subscription: { value: true },
        acknowledge_map_feed: { value: null },
        unsubscribe_map_feeds: { value: null },
      },
    ),
  );
  await page.goto(`${server.origin}/index.html#/`);
  await page.waitForSelector(".app-shell-frame");
  return { watch, page, shell };
}

const plays = (page: Page) => page.evaluate(() => (window as unknown as { __plays: string[] }).__plays.length);
const rowCount = (page: Page) => page.locator(".catalogue-row").count();

// The speech case's page clock. A page's clock belongs to the browser context
// the file's pages share: once a case has installed one, every later page runs
// on it, so the case sets its own and dates its reports from it.
const SPEECH_CLOCK = Date.parse("2026-12-14T08:00:00Z");

// A CENC list entry `minutesAgo` minutes before the speech case's clock, in the list's Beijing time.
function cencEntry(md5: string, minutesAgo: number, location: string) {
  const beijing = new Date(SPEECH_CLOCK - minutesAgo * 60_000 + 8 * 3_600_000).toISOString();
  const time = `${beijing.slice(0, 10)} ${beijing.slice(11, 19)}`;
  return { type: "reviewed", time, location, magnitude: "4.6", depth: "10", latitude: "30.1", longitude: "102.9", md5 };
}
const cencEnvelope = (version: number, entries: ReturnType<typeof cencEntry>[]) => ({
  source: "catalogue",
  version,
  health: { status: "ready", reason: null, frameTime: null, partial: false },
  data: [{ type: "cenc_eqlist", ...Object.fromEntries(entries.map((entry, index) => [`No${index + 1}`, entry])) }],
});

describe("the catalogue panel", () => {
  for (const size of [[960, 600], [1440, 960]] as Array<[number, number]>) {
    it(`first load is quiet, a later change raises the indicator and plays the cue (${size.join("x")})`, async () => {
      const usgs: { features: unknown[]; status?: number } = { features: [usgsFeature("us7000a", 30, 6.1, "Fiji region", 178.1)] };
      const { page, watch } = await openMain(size, usgs);
      // The first complete load, seen from the earthquake route: no cue.
      await page.evaluate(() => (location.hash = "#/disasters/earthquake"));
      await expect.poll(() => rowCount(page), POLL).toBe(2);
      expect(await page.locator(".catalogue-row__place").allTextContents()).toEqual(["四川甘孜州泸定县", "Fiji region"]);
      expect(await plays(page)).toBe(0);
      expect(await findCutOffText(page)).toEqual([]);
      await saveScreenshot(page, `catalogue-panel-${size.join("x")}`);

      // The home page's history lists the same merged events.
      await page.evaluate(() => (location.hash = "#/"));
      const homeRows = () => page.locator(".history-card .row").evaluateAll((rows) => rows.map((row) => row.getAttribute("aria-label")));
      await expect.poll(homeRows, POLL).toEqual(["查看 四川甘孜州泸定县 地震详情", "查看 Fiji region 地震详情"]);
      expect(await page.locator(".history-card [data-testid=history-magnitude]").allTextContents()).toEqual(["M4.8", "M6.1"]);

      // Away from the route, a revised USGS report raises the indicator.
      usgs.features = [usgsFeature("us7000a", 30, 6.3, "Fiji region", 178.1)];
      await page.clock.runFor(61_000);
      const dot = page.locator('[data-nav="/disasters/earthquake"] .attention-dot');
      await dot.waitFor(POLL);
      expect(await page.getAttribute('[data-nav="/disasters/earthquake"]', "title")).toBe("有新的地震情报");
      await expect
        .poll(() => page.locator(".history-card [data-testid=history-magnitude]").allTextContents(), POLL)
        .toEqual(["M4.8", "M6.3"]);
      await page.locator(".history-card").scrollIntoViewIfNeeded();
      await checkNothingCutOff(page, `home-catalogue-${size.join("x")}`);

      // On the route, a new event changes the list and the cue plays once.
      await page.evaluate(() => (location.hash = "#/disasters/earthquake"));
      await expect.poll(() => rowCount(page), POLL).toBe(2);
      usgs.features = [usgsFeature("us7000b", 1, 5.2, "Tonga", -174.2), ...usgs.features];
      await page.clock.runFor(61_000);
      await expect.poll(() => rowCount(page), POLL).toBe(3);
      await expect.poll(() => plays(page), POLL).toBe(1);
      await saveScreenshot(page, `catalogue-panel-updated-${size.join("x")}`);
      expect(await page.locator("[data-testid=catalogue-time-status]").count()).toBe(0);

      // USGS failing: its reports stay and the time status names the catalogue.
      usgs.status = 503;
      await page.clock.runFor(61_000);
      await expect.poll(() => page.locator("[data-testid=catalogue-time-status]").textContent().catch(() => null), POLL).toBe("地震目录 · 连接或更新异常");
      expect(await rowCount(page)).toBe(3);
      expect(await findCutOffText(page)).toEqual([]);
      await saveScreenshot(page, `catalogue-panel-trouble-${size.join("x")}`);
      expect(watch.pageErrors).toEqual([]);
      await page.close();
    });
  }
});

describe("catalogue speech on the earthquake page", () => {
  it("reads a new CENC report once; paused from the map's menu it reads nothing, and resuming reads nothing stale", async () => {
    const watch = await openPage(browser, server.origin);
    const page = watch.page;
    await page.setViewportSize({ width: 960, height: 600 });
    await page.clock.install({ time: SPEECH_CLOCK });
    await page.addInitScript(([key]) => localStorage.setItem(key!, JSON.stringify({ source: "all", enabledSources: ["cenc"] })), [PREFERENCES_KEY]);
    const first = cencEntry("cenc-first", 6, "四川雅安市芦山县");
    const shell = await installFakeBackend(
      page,
      mainScript(
        { soundEffectsEnabled: true, globalVolume: 80, geologicalTts: { enabled: true, rate: 1 } },
        {
          subscribe_map_feeds: { value: [cencEnvelope(1, [first])] as never },
          renew_map_feed_subscription: { value: true },
          acknowledge_map_feed: { value: null },
          unsubscribe_map_feeds: { value: null },
          synthesize_cloud_tts: { value: null },
          cancel_cloud_tts: { value: null },
        },
      ),
    );
    await page.goto(`${server.origin}/index.html#/disasters/earthquake`);
    await expect.poll(() => rowCount(page), POLL).toBe(1);
    // Each envelope goes on the page's latest catalogue channel; the page acknowledges it.
    const send = async (envelope: ReturnType<typeof cencEnvelope>) => {
      const subscription = async () =>
        (await shell.calls()).filter((call) => call.name === "subscribe_map_feeds" && JSON.stringify(call.args).includes('"catalogue"')).at(-1);
      await expect.poll(async () => (await subscription()) !== undefined, POLL).toBe(true);
      const ref = String(((await subscription())!.args as { onUpdate: unknown }).onUpdate);
      await shell.post(Number(ref.slice(ref.indexOf(":") + 1)), envelope);
      const acknowledged = async () =>
        (await shell.calls()).some((call) => call.name === "acknowledge_map_feed" && (call.args as { version: number }).version === envelope.version);
      await expect.poll(acknowledged, POLL).toBe(true);
    };
    const spoken = async () =>
      (await shell.calls()).filter((call) => call.name === "synthesize_cloud_tts").map((call) => (call.args as { request: { text: string }; onEvent: string }));
    // Each synthesis ends at once, so the next one in the queue may start.
    const finish = async (index: number) => {
      const onEvent = (await spoken())[index]!.onEvent;
      await shell.post(Number(onEvent.slice(onEvent.indexOf(":") + 1)), { type: "done" });
    };

    // CENC was seen in the first list: its next report is read, once.
    const second = cencEntry("cenc-second", 3, "四川甘孜州康定市");
    await send(cencEnvelope(2, [second, first]));
    await expect.poll(async () => (await spoken()).map((call) => call.request.text), POLL).toEqual([expect.stringContaining("康定市")]);
    await expect.poll(() => rowCount(page), POLL).toBe(2);
    await finish(0);

    // Paused from the map's context menu: a later report is listed, not read.
    const openMenu = async () => {
      await page.locator(".quake-map").click({ button: "right", position: { x: 200, y: 160 } });
      await page.waitForSelector(".station-color-menu[role=menu]", POLL);
    };
    await openMenu();
    await page.getByRole("menuitem", { name: "暂停更新" }).click();
    await expect.poll(() => page.locator(".station-color-menu").count(), POLL).toBe(0);
    const third = cencEntry("cenc-third", 2, "四川阿坝州九寨沟县");
    await send(cencEnvelope(3, [third, second, first]));
    await expect.poll(() => rowCount(page), POLL).toBe(3);
    for (const [width, height] of [[960, 600], [1440, 960]] as const) {
      await page.setViewportSize({ width, height });
      await checkNothingCutOff(page, `catalogue-speech-paused-${width}x${height}`);
    }

    // Resumed: the report of the pause stays unread; the next new one is read after the first.
    await openMenu();
    await page.getByRole("menuitem", { name: "恢复更新" }).click();
    const fourth = cencEntry("cenc-fourth", 1, "四川宜宾市长宁县");
    await send(cencEnvelope(4, [fourth, third, second, first]));
    await expect.poll(async () => (await spoken()).length, POLL).toBe(2);
    const texts = (await spoken()).map((call) => call.request.text);
    expect(texts[1]).toContain("长宁県");
    expect(texts.some((text) => text.includes("九寨"))).toBe(false);
    expect(watch.pageErrors).toEqual([]);
    await page.close();
  });
});

describe("the earthquake settings", () => {
  for (const size of [[780, 500], [1180, 820]] as Array<[number, number]>) {
    it(`a stored floor no option offers opens on "全部事件"; "全部来源 / 自选组合" turns every agency on and the main window fetches the early-warning lists (${size.join("x")})`, async () => {
      const mainWatch = await openPage(browser, server.origin);
      await mainWatch.page.addInitScript(
        ([key]) => localStorage.setItem(key!, JSON.stringify({ source: "all", enabledSources: ["cenc"], minimumMagnitude: 2.5 })),
        [PREFERENCES_KEY],
      );
      const main = await installFakeBackend(mainWatch.page, mainScript({}));
      await mainWatch.page.goto(`${server.origin}/index.html`);
      await mainWatch.page.waitForSelector(".app-shell-frame");
      const watch = await openPage(browser, server.origin);
      const page = watch.page;
      await page.setViewportSize({ width: size[0], height: size[1] });
      await installFakeBackend(page, settingsScript());
      await page.goto(`${server.origin}/settings.html#/settings?section=disasters`);

      // A stored floor no option offers: shown as it is, the first row current.
      const magnitudeSelect = page.getByRole("combobox", { name: "最小震级" });
      await expect.poll(() => magnitudeSelect.textContent(), POLL).toBe("2.5");
      const nativeIndex = () =>
        magnitudeSelect.evaluate((trigger) => (trigger.parentElement!.querySelector("select") as HTMLSelectElement).selectedIndex);
      expect(await nativeIndex()).toBe(0);
      // Mid-window, so that the whole list fits below or above it.
      await magnitudeSelect.evaluate((trigger) => trigger.scrollIntoView({ block: "center" }));
      await magnitudeSelect.click();
      const first = page.getByRole("listbox", { name: "最小震级" }).getByRole("option").first();
      await expect.poll(() => first.evaluate((row) => row === document.activeElement), POLL).toBe(true);
      expect(await first.textContent()).toBe("全部事件");
      expect(await first.getAttribute("class")).toContain("active");
      expect(await first.getAttribute("aria-selected")).toBe("true");
      expect(await first.locator("svg").count()).toBe(1);
      expect(await page.locator("[role=listbox] [aria-selected=true]").count()).toBe(1);
      await saveScreenshot(page, `earthquake-settings-magnitude-open-${size.join("x")}`);
      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("listbox").count(), POLL).toBe(0);

      const title = page.locator(".priority-toggle .setting-label");
      await expect.poll(() => title.textContent(), POLL).toBe("来源与显示优先级 · 1 / 24");
      const sourceSelect = page.getByRole("combobox", { name: "目录来源" });
      const choose = async (label: string) => {
        await sourceSelect.click();
        await page.getByRole("option", { name: label, exact: true }).click();
      };
      await choose("美国地质调查局");
      await expect.poll(() => title.textContent(), POLL).toBe("来源与显示优先级 · 1 / 24");
      expect(await sourceSelect.textContent()).toBe("美国地质调查局");
      await choose("全部来源 / 自选组合");
      await expect.poll(() => title.textContent(), POLL).toBe("来源与显示优先级 · 24 / 24");
      await page.locator("[data-priority-row]").first().waitFor(POLL);
      expect(await page.locator("[data-priority-row] input:checked").count()).toBe(24);
      await checkNothingCutOff(page, `earthquake-settings-all-sources-${size.join("x")}`);

      // The main window picks up the change and asks the back end for both lists.
      const observed = async () =>
        (await main.calls())
          .filter((call) => call.name === "native_observation_request")
          .map((call) => new URL((call.args as { url: string }).url).pathname);
      await expect.poll(async () => (await observed()).filter((path) => path === "/v1/earlywarnings" || path === "/sc_eew_list.json").sort(), POLL).toEqual([
        "/sc_eew_list.json",
        "/v1/earlywarnings",
      ]);
      expect(watch.pageErrors).toEqual([]);
      expect(mainWatch.pageErrors).toEqual([]);
      await Promise.all([page.close(), mainWatch.page.close()]);
    });

    it(`a 3 px drag changes nothing, a longer one reorders (${size.join("x")})`, async () => {
      const mainWatch = await openPage(browser, server.origin);
      await installFakeBackend(mainWatch.page, mainScript({}));
      await mainWatch.page.goto(`${server.origin}/index.html`);
      await mainWatch.page.waitForSelector(".app-shell-frame");
      const watch = await openPage(browser, server.origin);
      const page = watch.page;
      await page.setViewportSize({ width: size[0], height: size[1] });
      await installFakeBackend(page, settingsScript());
      await page.goto(`${server.origin}/settings.html#/settings?section=disasters`);
      // The second row: the first lies within the auto-scroll band of the list's top edge.
      const handle = page.locator("[data-priority-row] .priority-handle").nth(1);
      await handle.waitFor(POLL);
      await checkNothingCutOff(page, `earthquake-settings-${size.join("x")}`);
      await handle.evaluate((element) => element.scrollIntoView({ block: "center" }));

      const stored = () => page.evaluate((key) => localStorage.getItem(key), PREFERENCES_KEY);
      // The browser context keeps storage between tests: start from what is shown.
      const order = await page.locator("[data-priority-row]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-source")));
      const before = await stored();
      const box = (await handle.boundingBox())!;
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 3);
      await page.mouse.up();
      // A sentinel: a write would land before this reply.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      expect(await stored()).toBe(before);
      expect(await page.locator("[data-priority-row]").nth(1).getAttribute("data-source")).toBe(order[1]);

      const third = (await page.locator("[data-priority-row]").nth(2).boundingBox())!;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 8);
      await page.mouse.move(x, third.y + third.height / 2 + 2);
      await page.mouse.up();
      await expect.poll(async () => JSON.parse((await stored()) ?? "{}").sourcePriority?.slice(0, 3), POLL).toEqual([order[0], order[2], order[1]]);
      expect(await page.locator("[data-priority-row]").nth(2).getAttribute("data-source")).toBe(order[1]);
      expect(watch.pageErrors).toEqual([]);
      await Promise.all([page.close(), mainWatch.page.close()]);
    });
  }
});
