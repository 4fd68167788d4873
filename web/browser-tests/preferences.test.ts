// The app preferences in Chromium under the production policy. Web Preview:
// a record seeded under the local-storage key is loaded by the main page (at
// its two window sizes) and read back through the preference store, and the
// answer is compared as text with records written by hand from the rules. The
// desktop: the same store against the fake back end behind the shell's bridge.

import { copyFileSync, cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type * as Preferences from "../src/preferences/app-preferences";
import type * as Mirror from "../src/preferences/ui-preferences";
import { collectViolations, findCutOffText, GEOLOGICAL_GUIDE_KEY, launchBrowser, openPage, saveScreenshot, type Browser, type PageWatch } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { buildHarness } from "./harness/build";
import { distDir, startPageServer, webDir, type PageServer } from "./page-server";

type Platform = { preferences: typeof Preferences; mirror: typeof Mirror; preferenceChanges: number[] };
type WithPlatform = typeof globalThis & { __platform: Platform };

const KEY = "quorvel.app-preferences.v1";
const expectedDir = join(webDir, "browser-tests", "expected-preferences");
// The hand-written record as the program writes it: compact JSON, same key order.
const expectedText = (file: string) => JSON.stringify(JSON.parse(readFileSync(join(expectedDir, file), "utf8")));

let harnessDir: string;
let siteDir: string;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  // The built pages and the test harness page, served from one origin so that
  // they share local storage.
  harnessDir = await buildHarness();
  siteDir = mkdtempSync(join(tmpdir(), "quorvel-site-"));
  cpSync(distDir, siteDir, { recursive: true });
  cpSync(join(harnessDir, "assets"), join(siteDir, "assets"), { recursive: true });
  copyFileSync(join(harnessDir, "index.html"), join(siteDir, "preferences-harness.html"));
  server = await startPageServer(undefined, siteDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  for (const dir of [harnessDir, siteDir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openHarness(prepare?: (watch: PageWatch) => Promise<void>): Promise<PageWatch> {
  const watch = await openPage(browser, server.origin);
  await prepare?.(watch);
  await watch.page.goto(`${server.origin}/preferences-harness.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return watch;
}

async function seedStorage(entries: Record<string, string>): Promise<void> {
  const harness = await openHarness();
  await harness.page.evaluate((seed) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
  }, entries);
  await harness.page.close();
}

// The page's storage, less what the start-up keeps (the quick start's record,
// the logo's last choice) and the earthquake page's tutorial mark the harness seeds.
const readStorage = (watch: PageWatch) =>
  watch.page.evaluate(
    (guideKey) =>
      Object.fromEntries(
        Object.keys(localStorage)
          .filter((key) => !key.startsWith("quorvel.quick-start.") && !key.startsWith("quorvel.startup.") && key !== guideKey)
          .map((key) => [key, localStorage.getItem(key)]),
      ),
    GEOLOGICAL_GUIDE_KEY,
  );

// The main page started on the seeded storage, at its two window sizes.
async function showMainPage(name: string): Promise<void> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: 960, height: 600 });
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("html[data-color-mode]", { state: "attached" });
  await watch.page.waitForSelector("div#app[data-v-app]", { state: "attached" });
  for (const [width, height] of [
    [960, 600],
    [1440, 960],
  ] as const) {
    await watch.page.setViewportSize({ width, height });
    await saveScreenshot(watch.page, `preferences-${name}-${width}x${height}`);
    expect(await findCutOffText(watch.page)).toEqual([]);
  }
  expect(await collectViolations(watch)).toEqual([]);
  expect(watch.consoleErrors).toEqual([]);
  expect(watch.pageErrors).toEqual([]);
  expect(watch.strayRequests).toEqual([]);
  await watch.page.close();
}

const weather = (change: Record<string, unknown>) => ({ ...JSON.parse(expectedText("defaults.json")).weather, ...change });
const location = (id: string, isDefault: boolean, sortOrder: number) => ({
  location: { id, name: id, admin1: null, countryCode: "JP", latitude: 35, longitude: 139, timezone: "Asia/Tokyo" },
  label: null,
  isDefault,
  sortOrder,
});

interface SeedCase {
  name: string;
  record: unknown;
  expected?: string;
  error?: string;
}

const seedCases: SeedCase[] = [
  { name: "nied-kmoni-schema-2", record: { schemaVersion: 2, ui: { niedStationSource: "kmoni" } }, expected: "defaults.json" },
  { name: "nied-kmoni-schema-3", record: { schemaVersion: 3, ui: { niedStationSource: "kmoni" } }, expected: "nied-kmoni-schema-3.json" },
  { name: "nied-nerv", record: { schemaVersion: 3, ui: { niedStationSource: "nerv" } }, expected: "defaults.json" },
  { name: "nied-zzz", record: { schemaVersion: 3, ui: { niedStationSource: "zzz" } }, expected: "nied-unknown.json" },
  { name: "window-959", record: { schemaVersion: 3, ui: { mainWindowSize: { width: 959, height: 700 } } }, expected: "defaults.json" },
  {
    name: "window-959-unrestricted",
    record: { schemaVersion: 3, ui: { mainWindowSize: { width: 959, height: 700 }, unrestrictedWindowSize: true } },
    expected: "window-unrestricted.json",
  },
  { name: "pga-60-minutes", record: { schemaVersion: 3, ui: { stationMaxPgaWindowMinutes: 60 } }, expected: "defaults.json" },
  { name: "pga-5-minutes", record: { schemaVersion: 3, ui: { stationMaxPgaWindowMinutes: 5 } }, expected: "pga-window-5-minutes.json" },
  {
    name: "thresholds-not-rising",
    record: {
      schemaVersion: 3,
      ui: { stationReactionAlerts: { bands: { shindo0: { threshold: 1.5 }, shindo1: { threshold: 1.0 }, shindo2: { threshold: 4.5 } } } },
    },
    expected: "defaults.json",
  },
  { name: "array", record: [], error: "App preferences must be an object" },
  { name: "schema-4", record: { schemaVersion: 4, ui: {} }, error: "Unsupported app preferences version" },
  {
    name: "two-default-locations",
    record: {
      schemaVersion: 3,
      weather: weather({ savedLocations: [location("a", true, 0), location("b", true, 1)], lastUsedLocationId: "a" }),
    },
    error: "Weather preferences must contain exactly one default location",
  },
];

describe("Web Preview: a seeded record after a reload", () => {
  it.each(seedCases)("$name", async (seedCase) => {
    const seeded = JSON.stringify(seedCase.record);
    await seedStorage({ [KEY]: seeded });
    await showMainPage(seedCase.name);

    const harness = await openHarness();
    const loaded = await harness.page.evaluate(async () => {
      const { preferences } = (globalThis as WithPlatform).__platform;
      return preferences.getAppPreferences().then(
        (record) => ({ text: JSON.stringify(record) }),
        (error: unknown) => ({ error: error instanceof Error ? error.message : String(error) }),
      );
    });
    if (seedCase.error) {
      expect(loaded).toEqual({ error: seedCase.error });
      // A refused record is left as it was.
      expect((await readStorage(harness))[KEY]).toBe(seeded);
      await harness.page.close();
      return;
    }
    const expected = expectedText(seedCase.expected!);
    expect(loaded).toEqual({ text: expected });
    // Loading stores nothing; the first change stores the whole normalised record.
    expect((await readStorage(harness))[KEY]).toBe(seeded);
    await harness.page.evaluate(() => (globalThis as WithPlatform).__platform.preferences.updateUiPreferences({ logoStyle: "line" }));
    expect((await readStorage(harness))[KEY]).toBe(expected.replace('"logoStyle":"color"', '"logoStyle":"line"'));
    await harness.page.close();
  });
});

describe("Web Preview: the store", () => {
  it("a first start with a legacy weather record saves the record with its weather and removes the legacy keys", async () => {
    const legacy = {
      ...weather({ temperatureUnit: "fahrenheit", refreshIntervalMinutes: 30 }),
      schemaVersion: "1.1.0",
      dailyForecastDays: 7,
    };
    delete (legacy as Record<string, unknown>).weatherEffectsEnabled;
    await seedStorage({
      "quorvel.weather-preferences.v1": JSON.stringify(legacy),
      "quorvel.weather-preferences.remote.v1": "not json",
    });
    await showMainPage("first-start");
    const harness = await openHarness();
    expect(await readStorage(harness)).toEqual({ [KEY]: expectedText("legacy-weather.json") });
    await harness.page.close();
  });

  it("two pages changing different keys within a few milliseconds both survive", async () => {
    await seedStorage({ [KEY]: expectedText("defaults.json") });
    const [first, second] = await Promise.all([openHarness(), openHarness()]);
    // Both pages hold the record before either changes it.
    for (const watch of [first, second]) {
      await watch.page.evaluate(() => (globalThis as WithPlatform).__platform.preferences.getAppPreferences());
    }
    await Promise.all([
      first.page.evaluate(() => (globalThis as WithPlatform).__platform.preferences.updateUiPreferences({ sidebarDisplayMode: "compact" })),
      second.page.evaluate(() => (globalThis as WithPlatform).__platform.preferences.updateUiPreferences({ mapProjection: "flat" })),
    ]);
    const stored = JSON.parse((await readStorage(first))[KEY]!) as { ui: Record<string, unknown>; accountSyncUpdatedAt?: string };
    expect(stored.ui).toMatchObject({ sidebarDisplayMode: "compact", mapProjection: "flat" });
    expect(typeof stored.accountSyncUpdatedAt).toBe("string");
    await Promise.all([first.page.close(), second.page.close()]);
  });

  it("twenty volume changes in a row end at the last value in the mirror and the stored record", async () => {
    await seedStorage({});
    const harness = await openHarness();
    const outcome = await harness.page.evaluate(async () => {
      const { mirror } = (globalThis as WithPlatform).__platform;
      await Promise.all(Array.from({ length: 20 }, (_, index) => mirror.setGlobalVolume(index * 5 + 1)));
      const stored = JSON.parse(localStorage.getItem("quorvel.app-preferences.v1")!) as { ui: { globalVolume: number } };
      return { mirror: mirror.useUiPreferences().preferences.globalVolume, stored: stored.ui.globalVolume };
    });
    expect(outcome).toEqual({ mirror: 96, stored: 96 });
    await harness.page.close();
  });
});

describe("desktop: the store against the fake back end", () => {
  const stored = { schemaVersion: 3, ui: { colorMode: "aurora", globalVolume: 30 } };

  it("an update that changes nothing calls no store and dispatches no change event", async () => {
    let fake!: Awaited<ReturnType<typeof installFakeBackend>>;
    const harness = await openHarness(async (watch) => {
      fake = await installFakeBackend(watch.page, {
        commands: { load_app_preferences: { value: stored }, save_app_preferences: { value: null } },
      });
    });
    const changes = await harness.page.evaluate(async () => {
      const { preferences, preferenceChanges } = (globalThis as WithPlatform).__platform;
      await preferences.updateUiPreferences({ colorMode: "aurora", globalVolume: 30 });
      await preferences.updateAppPreferences((record) => record);
      return preferenceChanges.length;
    });
    expect(changes).toBe(0);
    const invoked = (await fake.calls()).filter((call) => call.kind === "invoke").map((call) => call.name);
    expect(invoked).toEqual(["load_app_preferences", "load_app_preferences", "load_app_preferences"]);
    await harness.page.close();
  });

  it("a change is saved once as the whole record and announced once; the mirror follows the stored answer", async () => {
    let fake!: Awaited<ReturnType<typeof installFakeBackend>>;
    const harness = await openHarness(async (watch) => {
      fake = await installFakeBackend(watch.page, {
        commands: {
          load_app_preferences: { value: stored },
          save_app_preferences: { value: null, delayMs: 5 },
          set_native_locale: { value: null },
        },
      });
    });
    const outcome = await harness.page.evaluate(async () => {
      const { mirror, preferenceChanges } = (globalThis as WithPlatform).__platform;
      await Promise.all(Array.from({ length: 20 }, (_, index) => mirror.setGlobalVolume(index + 50)));
      return {
        volume: mirror.useUiPreferences().preferences.globalVolume,
        changes: preferenceChanges.length,
        colorMode: document.documentElement.dataset.colorMode,
      };
    });
    expect(outcome).toEqual({ volume: 69, changes: 20, colorMode: "aurora" });
    const saves = (await fake.calls()).filter((call) => call.name === "save_app_preferences");
    expect(saves).toHaveLength(20);
    expect((saves.at(-1)!.args as { preferences: { ui: { globalVolume: number } } }).preferences.ui.globalVolume).toBe(69);
    await harness.page.close();
  });
});
