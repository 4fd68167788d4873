// Debian's Chromium driven by playwright-core, a fresh profile per launch. No
// browser is ever downloaded: the executable is the system's.

import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page, type Route } from "playwright-core";
import { expect } from "vitest";
import { unloadedDashboardSnapshot } from "../src/local-api/dashboard-snapshot";
import { DEFAULT_MAKER_API_BASE_URL } from "../src/platform/service-config";
import { EVENT_BUDGET_MS } from "./budget";
import { webDir } from "./page-server";

export const chromiumPath = "/usr/bin/chromium";
export const screenshotDir = join(webDir, "test-screenshots");

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

// `extraArgs` adds Chromium switches (for example "--disable-3d-apis");
// `timezoneId` sets the pages' time zone (else the machine's).
export async function launchBrowser(extraArgs: string[] = [], options: { timezoneId?: string } = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "quorvel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    // The users' language: a page with no stored choice follows the browser's.
    locale: "zh-CN",
    ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
  // Every wait of Playwright's own (a selector, a load state, a navigation) gets
  // the suite's event budget: its default of 30 s is met on a loaded machine.
  context.setDefaultTimeout(EVENT_BUDGET_MS);
  context.setDefaultNavigationTimeout(EVENT_BUDGET_MS);
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export type RouteHandler = (route: Route) => Promise<void> | void;

export const WOLFX_ORIGIN = "https://api.wolfx.jp";

// The Wolfx time endpoint as a good server answers it: the pages' clock asks it
// in Web Preview. A test that scripts the time routes the origin itself.
export const wolfxTimeRoute: RouteHandler = (route) =>
  new URL(route.request().url()).pathname === "/ntp.json"
    ? route.fulfill({
        status: 200,
        contentType: "application/json",
        headers: { "access-control-allow-origin": "*" },
        body: JSON.stringify({ timestamp: Date.now() }),
      })
    : route.abort("blockedbyclient");

// Web Preview's live lists that start with the main page on their own: the
// earthquake catalogue's default sources, the maker's announcements and the
// daily quote. They meet a quiet stand-in that has nothing new (204); a test
// that scripts one routes its origin itself.
export const QUIET_LIVE_SOURCES = [
  "https://api-1.exptech.dev",
  "https://api-2.exptech.dev",
  "https://data.weather.gov.hk",
  "https://earthquake.usgs.gov",
  "https://www.seismicportal.eu",
  "https://api.quorvel.com",
  "https://v1.hitokoto.cn",
] as const;

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "*",
  "access-control-allow-methods": "GET, POST, PUT, PATCH, OPTIONS",
};

const nothingNew: RouteHandler = (route) => route.fulfill({ status: 204, headers: CORS });

// The maker's service also answers the home page's dashboard, which Web Preview
// loads at start: a snapshot with every section unavailable, as the service
// gives one before it has data for the place.
const makerService: RouteHandler = (route) =>
  route.request().method() === "GET" && new URL(route.request().url()).pathname === "/v1/dashboard"
    ? route.fulfill({ status: 200, headers: CORS, contentType: "application/json", body: JSON.stringify({ ...unloadedDashboardSnapshot(), dataMode: "remote" }) })
    : nothingNew(route);

const defaultRoutes: Record<string, RouteHandler> = {
  [WOLFX_ORIGIN]: wolfxTimeRoute,
  ...Object.fromEntries(QUIET_LIVE_SOURCES.map((origin) => [origin, nothingNew])),
  [DEFAULT_MAKER_API_BASE_URL]: makerService,
};

// Pages draw at most one frame per `interval` ms. A map page re-renders its
// whole canvas in software (SwiftShader) for every animation frame, which cost
// most of the suite's CPU; the pages' animations run on the clock, not on the
// frame count, so fewer frames show the same states, only less smoothly. A
// frame asked for too early waits for the next of the browser's own frames
// (not a timer: a test may hold the page's timers on Playwright's clock).
const FRAME_INTERVAL_MS = 100;
const throttleFrames = (interval: number) => {
  const browserFrame = window.requestAnimationFrame.bind(window);
  let waiting = new Map<number, FrameRequestCallback>();
  let nextId = 1;
  let scheduled = false;
  let lastFrame = -Infinity;
  const runFrame = (now: number) => {
    if (now - lastFrame < interval - 1) {
      browserFrame(runFrame);
      return;
    }
    lastFrame = now;
    scheduled = false;
    const callbacks = waiting;
    waiting = new Map();
    for (const callback of callbacks.values()) {
      try {
        callback(now);
      } catch (error) {
        reportError(error);
      }
    }
  };
  window.requestAnimationFrame = (callback) => {
    const id = nextId++;
    waiting.set(id, callback);
    if (!scheduled) {
      scheduled = true;
      browserFrame(runFrame);
    }
    return id;
  };
  window.cancelAnimationFrame = (id) => void waiting.delete(id);
};

// What went wrong on a page while a test looked at it.
export interface PageWatch {
  page: Page;
  consoleErrors: string[];
  pageErrors: string[];
  cspViolations: string[];
  // Requests to a host other than the page server that no route of the test answered.
  strayRequests: string[];
  // Every URL the page asked for.
  requests: string[];
  // WebSocket addresses the page opened; each met a quiet stand-in server.
  webSockets: string[];
}

const recordViolations = () => {
  const violations: string[] = [];
  Object.defineProperty(window, "__cspViolations", { value: violations });
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
};

// The quick start's record: a page that finds it is an installation used before.
export const QUICK_START_RECORD_KEY = "quorvel.quick-start.completed.v1";
const USED_BEFORE_RECORD = JSON.stringify({ regionCode: "CN", region: "China", language: "zh-CN", completedAt: "2026-01-01T00:00:00.000Z" });
// The earthquake page's tutorial counts as seen too; its own test clears this.
export const GEOLOGICAL_GUIDE_KEY = "quorvel.geological-guide.completed.v1";

const seedUsedBefore = ([key, record]: [string, string]) => {
  try {
    if (localStorage.getItem(key) === null) localStorage.setItem(key, record);
  } catch {
    // A page without storage starts as it would.
  }
};

// Pages open as an installation that has been through the quick start, unless a
// test asks for a first run. The record is written again after every start-up
// script the test adds, so a test that empties storage still starts past it.
async function openAsUsedBefore(page: Page): Promise<void> {
  const addInitScript = page.addInitScript.bind(page);
  const seed = async () => {
    await addInitScript(seedUsedBefore, [QUICK_START_RECORD_KEY, USED_BEFORE_RECORD] as [string, string]);
    await addInitScript(seedUsedBefore, [GEOLOGICAL_GUIDE_KEY, "1"] as [string, string]);
  };
  page.addInitScript = (async (...args: Parameters<Page["addInitScript"]>) => {
    const added = await addInitScript(...args);
    await seed();
    return added;
  }) as unknown as Page["addInitScript"];
  await seed();
}

// A new page whose requests to other hosts go to `routes` (by origin) or are refused and recorded.
export async function openPage(
  browser: Browser,
  origin: string,
  routes: Record<string, RouteHandler> = {},
  options: { firstRun?: boolean; everyFrame?: boolean } = {},
): Promise<PageWatch> {
  const page = await browser.context.newPage();
  if (!options.firstRun) await openAsUsedBefore(page);
  const watch: PageWatch = { page, consoleErrors: [], pageErrors: [], cspViolations: [], strayRequests: [], requests: [], webSockets: [] };
  page.on("console", (message) => {
    // A request to another host that the test left unanswered is refused here
    // and recorded in `strayRequests`; the browser's note of that refusal is
    // not an error of the page (Web Preview's live sources start on their own).
    if (message.type() === "error" && !message.text().includes("net::ERR_BLOCKED_BY_CLIENT")) watch.consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => watch.pageErrors.push(String(error)));
  page.on("request", (request) => watch.requests.push(request.url()));
  await page.addInitScript(recordViolations);
  // A test of what a page does frame by frame gets every frame.
  if (!options.everyFrame) await page.addInitScript(throttleFrames, FRAME_INTERVAL_MS);
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === origin) return route.continue();
    const handler = routes[url.origin] ?? defaultRoutes[url.origin];
    if (handler) return handler(route);
    watch.strayRequests.push(url.href);
    return route.abort("blockedbyclient");
  });
  // Web Preview's live feeds (the Wolfx socket) reach no outside server: the
  // socket opens to a stand-in that stays silent.
  await page.routeWebSocket(/^wss?:\/\//, (socket) => {
    watch.webSockets.push(socket.url());
  });
  return watch;
}

export async function collectViolations(watch: PageWatch): Promise<string[]> {
  const inPage = await watch.page.evaluate(() => [...((window as unknown as { __cspViolations?: string[] }).__cspViolations ?? [])]);
  watch.cspViolations = inPage;
  return inPage;
}

export async function saveScreenshot(page: Page, name: string): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

// Text that does not fit: an element whose text is clipped by its own box
// (overflow or ellipsis), or text that runs outside the window. A
// FadeOverflowText is made to be cut off (it fades and shows a tooltip), and
// so is a scrolling heading (".is-scrolling": it moves its whole text past).
// `numbered` adds each text's place in the document ("#12"), so that the same
// text at two places stays two problems.
export function findCutOffText(page: Page, numbered = false): Promise<string[]> {
  return page.evaluate((numbered) => {
    const problems: string[] = [];
    let place = 0;
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const describe = (element: Element, text: string) =>
      `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${
        element.className && typeof element.className === "string" ? `.${element.className.split(" ").join(".")}` : ""
      } "${text.slice(0, 40)}"${numbered ? ` #${place}` : ""}`;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode(), place++) {
      const text = node.textContent?.trim() ?? "";
      const element = node.parentElement;
      if (!text || !element || element.closest(".fade-overflow-text, .is-scrolling")) continue;
      const style = getComputedStyle(element);
      if (style.display === "none" || style.visibility === "hidden") continue;
      const clips = style.overflowX !== "visible" || style.overflowY !== "visible" || style.textOverflow !== "clip";
      if (clips && (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1)) {
        problems.push(`clipped: ${describe(element, text)}`);
        continue;
      }
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) {
        if (rect.width === 0 || rect.height === 0) continue;
        if (rect.left < -0.5 || rect.top < -0.5 || rect.right > width + 0.5 || rect.bottom > height + 0.5) {
          problems.push(`outside the window: ${describe(element, text)}`);
          break;
        }
      }
    }
    return problems;
  }, numbered);
}

// Text that stays cut off at every scroll position of the content area: a
// long section scrolls, and what scrolling brings into view is not cut off.
export async function checkNothingCutOff(page: Page, name: string): Promise<void> {
  await saveScreenshot(page, name);
  const scroller = page.locator(".content-area");
  const scrollable = (await scroller.count()) > 0;
  const steps = scrollable
    ? await scroller.evaluate((element) =>
        element.scrollHeight <= element.clientHeight ? 1 : Math.ceil(element.scrollHeight / Math.max(1, element.clientHeight - 40)),
      )
    : 1;
  let stillCut: string[] | null = null;
  for (let step = 0; step < steps; step += 1) {
    if (scrollable) await scroller.evaluate((element, at) => (element.scrollTop = at * (element.clientHeight - 40)), step);
    const problems: string[] = await findCutOffText(page, true);
    stillCut = stillCut === null ? problems : stillCut.filter((problem) => problems.includes(problem));
  }
  if (scrollable && steps > 1) await saveScreenshot(page, `${name}-end`);
  if (scrollable) await scroller.evaluate((element) => (element.scrollTop = 0));
  expect(stillCut, name).toEqual([]);
}

// Text cut off anywhere in the earthquake page's side panel: what stays cut
// off at every scroll position of the panel and of its catalogue list.
export async function checkQuakePanelNothingCutOff(page: Page, name: string) {
  await saveScreenshot(page, name);
  let stillCut: string[] | null = null;
  for (const selector of [".quake-panel__body", ".catalogue-panel__list"]) {
    const scroller = page.locator(selector);
    if ((await scroller.count()) === 0) continue;
    const steps = await scroller.evaluate((element) => Math.max(1, Math.ceil(element.scrollHeight / Math.max(1, element.clientHeight - 40))));
    for (let step = 0; step < steps; step += 1) {
      await scroller.evaluate((element, at) => (element.scrollTop = at * Math.max(1, element.clientHeight - 40)), step);
      const problems = await findCutOffText(page, true);
      stillCut = stillCut === null ? problems : stillCut.filter((problem) => problems.includes(problem));
    }
    if (steps > 1 && selector === ".quake-panel__body") await saveScreenshot(page, `${name}-end`);
    await scroller.evaluate((element) => (element.scrollTop = 0));
  }
  expect(stillCut, name).toEqual([]);
}

// Chinese characters a page shows outside data values: visible text and the
// labels a reader hears (aria-label, title, alt, placeholder). Elements marked
// `data-text-value` (place names, issuer names, messages as received) are data
// and are skipped. Used to check that an English page reads English.
export function findHanText(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const han = /\p{Script=Han}/u;
    const found: string[] = [];
    const isData = (element: Element | null) => element?.closest("[data-text-value]") != null;
    const hidden = (element: Element) => {
      const style = getComputedStyle(element);
      return style.display === "none" || style.visibility === "hidden";
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim() ?? "";
      const element = node.parentElement;
      if (!text || !element || !han.test(text) || isData(element) || hidden(element)) continue;
      if (element.closest("script, style, noscript")) continue;
      found.push(text.slice(0, 60));
    }
    for (const element of document.body.querySelectorAll("[aria-label], [title], [alt], [placeholder]")) {
      if (isData(element)) continue;
      for (const name of ["aria-label", "title", "alt", "placeholder"]) {
        const value = element.getAttribute(name);
        if (value && han.test(value)) found.push(`${name}="${value.slice(0, 60)}"`);
      }
    }
    return found;
  });
}
