// The observation route of the built main page in Chromium, drawing on the
// local fixture style named in the front-end record, with the fake back end
// answering the hub and the global-station receiver. Switches are flipped in
// the quick settings as a user does, and the checks read what the map has
// rendered (the view's data marks come from the map's rendered features).
// A shake sent as hub frames goes through the real station worker, and the
// reaction alerts decide whether the main window is brought forward.

import { describe, expect, it, onTestFinished } from "vitest";
import type { Page } from "playwright-core";
import { findCutOffText, saveScreenshot } from "./browser";
import type { PageFakeBackend } from "./fake-backend";
import { mapRouteSuite, openMainRoute, type MainRoutePage } from "./map-route";
import { committedNiedList } from "./station-fixtures/station-fixture";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";

const suite = mapRouteSuite();

// Japan in view, so that the stations below are drawn.
const JAPAN_VIEW = { longitude: 138, latitude: 37, zoom: 4.2, bearing: 0, pitch: 0 };
// One K-NET station of the program's own list.
const knet = committedNiedList().find((r) => r.type === "k_NET" && r.location && r.point && !r.is_suspended)!;
const KNET_ID = `intensity-station-${knet.code}`;

async function openObservations(size: { width: number; height: number }, ui: Record<string, unknown>, commands: FakeAnswers = {}): Promise<MainRoutePage> {
  const opened = await openMainRoute(suite, "/observations", { size, ui: { mapDefaultView: JAPAN_VIEW, ...ui }, commands });
  await opened.page.waitForSelector(".observation-map-canvas canvas.mapboxgl-canvas", { timeout: EVENT_BUDGET_MS });
  return opened;
}

// The update channel the page subscribed to the hub with.
async function hubChannel(shell: PageFakeBackend): Promise<number> {
  await expect.poll(async () => (await shell.calls()).some((call) => call.name === "subscribe_map_feeds"), { timeout: EVENT_BUDGET_MS }).toBe(true);
  const subscribed = (await shell.calls()).filter((call) => call.name === "subscribe_map_feeds").at(-1)!;
  const ref = String((subscribed.args as { onUpdate: unknown }).onUpdate);
  return Number(ref.slice(ref.indexOf(":") + 1));
}

// The hub's NIED frame on the page's update channel: the station at 3.2 with a PGA of 20 gal.
async function sendNiedFrame(shell: PageFakeBackend): Promise<void> {
  const channel = await hubChannel(shell);
  const at = new Date().toISOString();
  await shell.post(channel, {
    source: "nied",
    version: 1,
    health: { status: "ready", reason: null, frameTime: at, partial: false },
    data: {
      layerStatuses: [
        { layer: "surface", failed: false, frameTime: at },
        { layer: "pga-surface", failed: false, frameTime: at },
      ],
      receivedNewFrame: true,
      readings: [
        { id: KNET_ID, layer: "surface", intensity: 3.2, color: "#ffdd00", frameTime: at },
        { id: KNET_ID, layer: "pga-surface", intensity: null, color: null, pgaGal: 20, frameTime: at },
      ],
      latestFrameTime: at,
    },
  });
}

const marks = async (page: Page, name: "dots" | "icons" | "places" | "engine-stations") => (await page.locator(".observation-map-canvas").getAttribute(`data-rendered-${name}`)) ?? "";

async function openQuickSettings(page: Page): Promise<void> {
  await page.getByRole("button", { name: "打开地图快捷设置" }).click();
}
const flip = (page: Page, name: string) => page.getByRole("switch", { name, exact: true }).click();

describe("the observation route's stations", () => {
  it(
    "shows a station's icon, hides stations without data, and follows the icon, no-data and colour switches",
    async () => {
      const { page, shell, pageErrors } = await openObservations({ width: 1440, height: 960 }, { userMapLocation: { longitude: 139.7, latitude: 35.7 } });
      await sendNiedFrame(shell);
      await expect.poll(() => marks(page, "icons"), { timeout: EVENT_BUDGET_MS }).toBe("shindo-3");
      expect(await marks(page, "dots")).toBe("k_NET:1");
      // The saved place is drawn as its dot.
      expect(await marks(page, "places")).toBe("user-location");

      await openQuickSettings(page);
      await flip(page, "显示无数据台站");
      await expect.poll(async () => Number((await marks(page, "dots")).match(/k_NET:(\d+)/)?.[1] ?? 0), { timeout: EVENT_BUDGET_MS }).toBeGreaterThan(100);
      await flip(page, "显示无数据台站");
      await expect.poll(() => marks(page, "dots"), { timeout: EVENT_BUDGET_MS }).toBe("k_NET:1");

      await flip(page, "自动解析震动强度图标");
      await expect.poll(() => marks(page, "icons"), { timeout: EVENT_BUDGET_MS }).toBe("");
      await flip(page, "自动解析震动强度图标");
      await page.getByRole("radio", { name: "计测烈度" }).check();
      await expect.poll(() => marks(page, "icons"), { timeout: EVENT_BUDGET_MS }).toBe("csis-4");
      expect(pageErrors).toEqual([]);
      await page.close();
    },
    TEST_BUDGET_MS,
  );

  it(
    "draws the own station merged with the user's place as one marker, with self-sensing on the engine's dot for it, and names a failing style source in the time status",
    async () => {
      suite.fixture.control.rasterStatus = 503;
      onTestFinished(() => void (suite.fixture.control.rasterStatus = 200));
      const metadata = {
        fileName: "R1234.xml",
        networkCode: "AM",
        stationCode: "R1234",
        locationCode: "00",
        channels: ["EHZ", "EHE", "EHN"],
        sensorModel: "AnyShake Explorer",
        sampleRateHz: 100,
        latitude: 35.68,
        longitude: 139.69,
        elevationM: 12,
      };
      const reading = {
        connectionState: "online",
        transportConnected: true,
        pgaGal: 1.2,
        intensity: 1.4,
        sampleRateHz: 100,
        lastSeenAtMs: Date.now(),
        errorMessage: null,
        measurement: { source: "geophone", state: "ready", geophoneState: "ready", accelerometerState: "ready", rangeSwitchingEnabled: false },
      };
      const { page, pageErrors } = await openObservations(
        { width: 960, height: 600 },
        {
          userMapLocation: { longitude: 139.7, latitude: 35.7 },
          stationMapSettings: { hiddenWolfx: [], bindings: {}, mergedIdentity: "AM.R1234.00" },
          srevHypEnabled: true,
        },
        { get_station_metadata: { value: metadata }, get_station_reading: { value: reading as never } },
      );
      await expect.poll(() => marks(page, "places"), { timeout: EVENT_BUDGET_MS }).toBe("own-station");
      // The automatic engine reads the same station and draws it as its one live station.
      await expect.poll(() => marks(page, "engine-stations"), { timeout: EVENT_BUDGET_MS }).toBe("1");
      await page.getByRole("img", { name: "台站数据更新受阻" }).focus();
      await expect.poll(async () => (await page.getByRole("tooltip").textContent()) ?? "", { timeout: EVENT_BUDGET_MS }).toContain("relief-raster: ");
      expect(pageErrors).toEqual([]);
      await page.close();
    },
    TEST_BUDGET_MS,
  );
});

// A SYNTHETIC shake under 36° N, 139.8° E over the K-NET stations of the program's own list
// within 30 km: it reaches each at 6 km/s, rises for 3 s to a peak that falls off with distance,
// then decays. Before it every station reads -1 for 8 s, long enough for the smart station
// selection (on by default) to have judged the stations quiet and let them into detection.
const SHAKE = { latitude: 36, longitude: 139.8, originS: 8 };
const KM_PER_DEGREE = 111.19;
const shakenStations = committedNiedList()
  .filter((r) => r.type === "k_NET" && r.location && r.point && !r.is_suspended)
  .map((r) => {
    const { latitude, longitude } = r.location!;
    const km = Math.hypot((latitude - SHAKE.latitude) * KM_PER_DEGREE, (longitude - SHAKE.longitude) * KM_PER_DEGREE * Math.cos((SHAKE.latitude * Math.PI) / 180));
    return { id: `intensity-station-${r.code}`, region: r.region ?? "", km };
  })
  .filter((station) => station.km < 30);

function shakenIntensity(km: number, second: number): number {
  const since = second - (SHAKE.originS + km / 6);
  const peak = 3.8 - 0.02 * km;
  if (since < 0) return -1;
  // The shake dies away slowly: a page slowed by a loaded machine still finds
  // every shaken place on the card when its rounds catch up.
  const value = since < 3 ? -1 + ((peak + 1) * (since + 1)) / 4 : Math.max(-1, peak - 0.02 * (since - 3));
  return Number(value.toFixed(1));
}

// Sends the shake's NIED frames once a second, stamped when sent, as the hub does; answers the stop.
async function sendShake(shell: PageFakeBackend): Promise<() => void> {
  const channel = await hubChannel(shell);
  let second = 0;
  const send = () => {
    const at = new Date().toISOString();
    const readings = shakenStations.map((station) => ({ id: station.id, layer: "surface", intensity: shakenIntensity(station.km, second), color: "#ffffff", frameTime: at }));
    second += 1;
    return shell.post(channel, {
      source: "nied",
      version: second,
      health: { status: "ready", reason: null, frameTime: at, partial: false },
      data: { layerStatuses: [{ layer: "surface", failed: false, frameTime: at }], receivedNewFrame: true, readings, latestFrameTime: at },
    });
  };
  await send();
  const timer = setInterval(() => void send().catch(() => undefined), 1_000);
  return () => clearInterval(timer);
}

describe("the observation route's reaction alerts", () => {
  // "唤起窗口" on the lowest intensity band, every other alert setting at its default.
  for (const openWindow of [true, false]) it(
    `${openWindow ? "brings the window forward once" : "leaves the window alone"} for a reaction detected from the station frames when the band's "唤起窗口" is ${openWindow ? "ticked" : "not ticked"}`,
    async () => {
      const { page, shell, pageErrors } = await openObservations(
        { width: 960, height: 600 },
        { stationReactionAlerts: { bands: { shindo0: { openWindow } } } },
        { reveal_main_window_for_alert: { value: true } },
      );
      const stop = await sendShake(shell);
      onTestFinished(stop);
      const reveals = async () => (await shell.calls()).filter((call) => call.name === "reveal_main_window_for_alert").length;
      const card = page.locator(".station-reaction-card");
      await card.waitFor({ timeout: EVENT_BUDGET_MS });
      // Once every place the shake reaches is on the card, later rounds have judged the grown event too.
      const regions = [...new Set(shakenStations.map((station) => station.region))].sort();
      await expect.poll(async () => (await card.locator("li").allInnerTexts()).sort(), { timeout: EVENT_BUDGET_MS }).toEqual(regions);
      expect(await reveals()).toBe(openWindow ? 1 : 0);
      if (openWindow) await saveScreenshot(page, "observation-reaction-alert-960x600");
      expect(pageErrors).toEqual([]);
      await page.close();
    },
    TEST_BUDGET_MS,
  );
});

// Two fresh stations with verified amplitudes near Japan, and a provider still subscribing.
function globalSnapshot() {
  const now = Date.now();
  const station = (physicalId: string, longitude: number, latitude: number, pga: number) => ({
    physicalId,
    nslc: `${physicalId}.00.BHZ`,
    provider: "iris",
    providerName: "IRIS",
    label: physicalId,
    latitude,
    longitude,
    sampleEndAt: now - 1_000,
    receivedAt: now - 500,
    sampleRate: 40,
    responseStatus: "verified",
    status: "fresh",
    verticalPgaGal: pga,
    amplitudeAt: now - 1_000,
    product: "waveform",
  });
  return {
    schemaVersion: 1,
    generatedAt: now,
    stations: [station("IU.MAJO", 138.2, 36.5, 2.4), station("II.ERM", 143.2, 42.0, 0.6)],
    providers: [{ id: "iris", name: "IRIS", status: "subscribing", error: null, subscribed: 3, selected: 5 }],
  };
}

describe("the observation route's global stations", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) it(
    `draws them while "全球公开台站" is on and stops the receiver when it is off (${size.width}×${size.height})`,
    async () => {
      const { page, shell, pageErrors } = await openObservations(size, { stationColorMode: "pga" });
      // The receiver's snapshot is generated afresh for every read, as the real one is.
      const answerFresh = () => shell.answer("get_direct_global_stations", { value: globalSnapshot() as never });
      await answerFresh();
      const keepFresh = setInterval(() => void answerFresh().catch(() => undefined), 1_000);
      onTestFinished(() => clearInterval(keepFresh));
      await openQuickSettings(page);
      await flip(page, "全球公开台站");
      await expect.poll(() => marks(page, "dots"), { timeout: EVENT_BUDGET_MS }).toBe("GLOBAL_SEISMIC:2");
      // The providers' progress leads the time status.
      const light = page.getByRole("img", { name: "台站数据更新受阻" });
      await light.focus();
      await expect.poll(async () => (await page.getByRole("tooltip").textContent()) ?? "", { timeout: EVENT_BUDGET_MS }).toMatch(/^IRIS · 已发送订阅请求 3\/5/);
      await saveScreenshot(page, `observation-global-stations-${size.width}x${size.height}`);
      expect(await findCutOffText(page)).toEqual([]);

      await flip(page, "全球公开台站");
      await expect.poll(() => marks(page, "dots"), { timeout: EVENT_BUDGET_MS }).not.toContain("GLOBAL_SEISMIC");
      await expect.poll(async () => (await shell.calls()).some((call) => call.name === "stop_direct_global_stations"), { timeout: EVENT_BUDGET_MS }).toBe(true);
      expect(pageErrors).toEqual([]);
      await page.close();
    },
    TEST_BUDGET_MS,
  );
});
