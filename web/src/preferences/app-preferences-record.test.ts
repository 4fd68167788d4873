import { Value } from "@sinclair/typebox/value";
import { describe, expect, it } from "vitest";
import { accountSyncFingerprint, AppPreferencesSchema, defaultAppPreferences, normalizeAppPreferences } from "./app-preferences-record";
import { OverviewLayoutSchema } from "./overview-layout";
import { StationReactionAlertsSchema } from "./station-reaction-alerts";
import { normalizeSeedLinkHost } from "./seedlink-host";
import { normalizeUiPreferences } from "./ui-preferences-record";
import { defaultWeatherPreferences, normalizeWeatherPreferences } from "./weather-preferences";
import { normalizeDeviceOverview } from "./device-overview";
import { normalizeOverviewLayout } from "./overview-layout";
import { normalizeStationReactionAlerts } from "./station-reaction-alerts";

const ui = (stored: Record<string, unknown>, schemaVersion = 3) => normalizeUiPreferences(stored, schemaVersion);

describe("the three boolean rules", () => {
  // [stored value, true only, not false, bool default false, bool default true]
  it.each([
    [true, true, true, true, true],
    [false, false, false, false, false],
    [undefined, false, true, false, true],
    ["true", false, true, false, true],
    [1, false, true, false, true],
    [null, false, true, false, true],
  ])("stored %s", (value, onlyTrue, notFalse, defaultFalse, defaultTrue) => {
    const read = ui({
      streamDoNotDisturb: value,
      pageTransitionsEnabled: value,
      automaticUpdatesEnabled: value,
      mapFocusFollowEnabled: value,
    });
    expect([read.streamDoNotDisturb, read.pageTransitionsEnabled, read.automaticUpdatesEnabled, read.mapFocusFollowEnabled]).toEqual([
      onlyTrue,
      notFalse,
      defaultFalse,
      defaultTrue,
    ]);
  });

  it("the Wolfx station-network switches are always off", () => {
    const read = ui({ showWolfxSeisNetData: true, observationMapShowWolfxSeisNetData: true });
    expect([read.showWolfxSeisNetData, read.observationMapShowWolfxSeisNetData]).toEqual([false, false]);
  });
});

describe("keys that fall back on others", () => {
  it("an observation-map copy keeps its own boolean, else the general key's stored boolean, else the general default", () => {
    expect(ui({ observationMapShowSnetData: false, showSnetData: true }).observationMapShowSnetData).toBe(false);
    expect(ui({ showSnetData: false }).observationMapShowSnetData).toBe(false);
    expect(ui({ showSnetData: "no" }).observationMapShowSnetData).toBe(true);
    expect(ui({ showFaultZones: true }).observationMapShowFaultZones).toBe(true);
    expect(ui({}).observationMapShowObservationStationsWithoutData).toBe(false);
  });

  it.each([
    [{ niedStationSource: "kmoni" }, 2, "auto", "auto"],
    [{ niedStationSource: "kmoni" }, 1, "auto", "auto"],
    [{ niedStationSource: "kmoni" }, 3, "kmoni", "kmoni"],
    [{ niedStationSource: "nerv" }, 3, "auto", "auto"],
    [{ niedStationSource: "zzz" }, 3, "lmoni", "auto"],
    [{}, 3, "auto", "auto"],
    [{ niedStationSource: "yahoo", observationMapNiedStationSource: "zzz" }, 3, "yahoo", "yahoo"],
    [{ niedStationSource: "yahoo", observationMapNiedStationSource: "nerv" }, 3, "yahoo", "auto"],
    [{ niedStationSource: "yahoo", observationMapNiedStationSource: "lmoni" }, 2, "auto", "auto"],
  ])("NIED source %j under schema %i", (stored, schema, general, observation) => {
    const read = ui(stored, schema);
    expect([read.niedStationSource, read.observationMapNiedStationSource]).toEqual([general, observation]);
  });

  it("value and EQ level modes fall back on their legacy switches", () => {
    expect(ui({ realtimeIntensityValueMode: "x", realtimeIntensityPreciseValues: true }).realtimeIntensityValueMode).toBe("instrumental");
    expect(ui({ realtimeIntensityValueMode: "x" }).realtimeIntensityValueMode).toBe("discrete");
    expect(ui({ realtimeIntensityValueMode: "both" }).realtimeIntensityValueMode).toBe("both");
    expect(ui({ eqLevelEnabled: false }).eqLevelDisplayMode).toBe("off");
    expect(ui({ eqLevelEnabled: true }).eqLevelDisplayMode).toBe("on");
    expect(ui({ eqLevelDisplayMode: "smart", eqLevelEnabled: false }).eqLevelDisplayMode).toBe("smart");
  });

  it("observation-map intensity copies come from the general values unless stored themselves", () => {
    const read = ui({
      intensityAreaRadiusKm: 500,
      realtimeIntensityDisplayMode: "off",
      realtimeIntensityValueMode: "both",
      realtimeIntensityStationNames: true,
      eqLevelEnabled: false,
      observationMapIntensityAreaRadiusKm: 0,
    });
    expect([
      read.observationMapIntensityAreaRadiusKm,
      read.observationMapRealtimeIntensityDisplayMode,
      read.observationMapRealtimeIntensityValueMode,
      read.observationMapRealtimeIntensityStationNames,
      read.observationMapEqLevelDisplayMode,
    ]).toEqual([0, "off", "both", true, "off"]);
  });

  it.each([
    [{ stationMaxPgaWindowMinutes: 60 }, 180],
    [{ stationMaxPgaWindowMinutes: 5 }, 300],
    [{ stationMaxPgaWindowMinutes: 10080 }, 604800],
    [{ stationMaxPgaWindowMinutes: 10081 }, 180],
    [{ stationMaxPgaWindowMinutes: 2.5 }, 180],
    [{ stationMaxPgaWindowSeconds: 42, stationMaxPgaWindowMinutes: 5 }, 42],
    [{ stationMaxPgaWindowSeconds: 604801, stationMaxPgaWindowMinutes: 5 }, 300],
  ])("PGA window %j gives %i s", (stored, seconds) => {
    expect(ui(stored).stationMaxPgaWindowSeconds).toBe(seconds);
  });

  it("window sizes follow the unrestricted switch", () => {
    expect(ui({ mainWindowSize: { width: 959, height: 700 } }).mainWindowSize).toBeNull();
    expect(ui({ mainWindowSize: { width: 959, height: 700 }, unrestrictedWindowSize: true }).mainWindowSize).toEqual({ width: 959, height: 700 });
    expect(ui({ mainWindowSize: { width: 960, height: 600.5 } }).mainWindowSize).toBeNull();
    expect(ui({ mainWindowSize: { width: 16384, height: 16384 } }).mainWindowSize).toEqual({ width: 16384, height: 16384 });
  });
});

describe("values with their own shapes", () => {
  it("colour modes: monochrome becomes high contrast and keeps the mode before it", () => {
    expect(ui({ colorMode: "monochrome", colorModeBeforeHighContrast: "forest" })).toMatchObject({
      colorMode: "high-contrast",
      colorModeBeforeHighContrast: "forest",
    });
    expect(ui({ colorMode: "sakura", colorModeBeforeHighContrast: "forest" })).toMatchObject({
      colorMode: "sakura",
      colorModeBeforeHighContrast: "sakura",
    });
    expect(ui({ colorMode: "high-contrast", colorModeBeforeHighContrast: "high-contrast" }).colorModeBeforeHighContrast).toBe("color");
    expect(ui({ colorMode: "neon" })).toMatchObject({ colorMode: "color", colorModeBeforeHighContrast: "color" });
  });

  it("map default view: wrapped angles, refused out-of-range values", () => {
    const view = { longitude: 190, latitude: 35, zoom: 5, bearing: -200, pitch: 30 };
    expect(ui({ mapDefaultView: view }).mapDefaultView).toEqual({ longitude: -170, latitude: 35, zoom: 5, bearing: 160, pitch: 30 });
    expect(ui({ mapDefaultView: { ...view, longitude: 180 } }).mapDefaultView?.longitude).toBe(180);
    expect(ui({ mapDefaultView: { ...view, latitude: 85.06 } }).mapDefaultView).toBeNull();
    expect(ui({ mapDefaultView: { ...view, zoom: 0.5 } }).mapDefaultView).toBeNull();
    expect(ui({ mapDefaultView: { ...view, pitch: Number.NaN } }).mapDefaultView).toBeNull();
  });

  it("numbers, lists and small records", () => {
    const read = ui({
      globalVolume: 100.6,
      interfaceScale: 150.5,
      customWallpaperFrameRate: "120",
      pinnedLongTermGroups: ["weather", "x", "weather", "ocean"],
      eewNotifications: { enabled: "yes", sources: ["hyp", "jma", "other"] },
      geologicalTts: { enabled: true, rate: 2.5 },
      stationDisplayName: `  ${"站".repeat(90)}  `,
      locale: "fr",
      userMapLocation: { longitude: 181, latitude: 0 },
      stationMapSettings: { hiddenWolfx: ["wolfx-seis-a", "x", "wolfx-seis-a"], bindings: { "": "wolfx-seis-b", "JP.A.00": "wolfx-seis-c", k: "x" }, mergedIdentity: 3 },
    });
    expect(read).toMatchObject({
      globalVolume: 100,
      interfaceScale: 100,
      customWallpaperFrameRate: 120,
      pinnedLongTermGroups: ["weather", "ocean"],
      eewNotifications: { enabled: false, sources: ["jma", "hyp"] },
      geologicalTts: { enabled: true, rate: 1.2 },
      stationDisplayName: "站".repeat(80),
      locale: null,
      userMapLocation: null,
      stationMapSettings: { hiddenWolfx: ["wolfx-seis-a"], bindings: { "JP.A.00": "wolfx-seis-c" }, mergedIdentity: null },
    });
    expect(ui({ eewNotifications: {} }).eewNotifications.sources).toEqual(["jma", "cenc"]);
    expect(ui({ eewNotifications: { sources: [] } }).eewNotifications.sources).toEqual([]);
  });

  it.each([
    ["  [2001:DB8:0:0:0:0:0:1]  ", "2001:db8::1"],
    ["::ffff:192.168.0.1", "::ffff:c0a8:1"],
    ["192.168.1.20", "192.168.1.20"],
    ["192.168.01.20", null],
    ["256.1.1.1", null],
    ["1.2.3", null],
    ["Station.Example.ORG.", "station.example.org"],
    ["-bad.example", null],
    ["a".repeat(64) + ".example", null],
    ["host name", null],
    ["user@host", null],
    ["host/path", null],
    ["fe80::1%eth0", null],
    ["", null],
    ["[]", null],
    ["1:2:3", null],
  ])("SeedLink host %j gives %j", (host, expected) => {
    expect(normalizeSeedLinkHost(host)).toBe(expected);
    const source = ui({ stationSeedLinkSource: { host, port: 18000 } }).stationSeedLinkSource;
    expect(source).toEqual(expected === null ? null : { host: expected, port: 18000 });
  });

  it("SeedLink port must be 1-65535", () => {
    expect(ui({ stationSeedLinkSource: { host: "a.example", port: 0 } }).stationSeedLinkSource).toBeNull();
    expect(ui({ stationSeedLinkSource: { host: "a.example", port: 65536 } }).stationSeedLinkSource).toBeNull();
  });
});

describe("nested records", () => {
  it("overview layout: drops unknown and repeated tiles, appends missing ones, shows the greeting when all are hidden", () => {
    const layout = normalizeOverviewLayout({
      mode: "custom",
      tiles: [
        { id: "weather", visible: false, size: "standard", column: 5, row: 30 },
        { id: "nope", visible: true },
        { id: "weather", visible: true },
        { id: "eew", visible: false, size: "large", column: 1 },
        { id: "greeting", visible: false, size: "wide", column: 0, row: 2 },
        { id: "sensor", visible: false },
        { id: "alerts", visible: false },
        { id: "history", visible: false },
      ],
    });
    expect(layout).toEqual({
      mode: "custom",
      tiles: [
        { id: "weather", visible: false, size: "wide", column: 2, row: 24 },
        { id: "eew", visible: false, size: "large" },
        { id: "greeting", visible: true, size: "wide", column: 0, row: 2 },
        { id: "sensor", visible: false, size: "standard" },
        { id: "alerts", visible: false, size: "standard" },
        { id: "history", visible: false, size: "standard" },
      ].map((tile) => (tile.id === "alerts" || tile.id === "history" ? { ...tile, size: "tall" } : tile)),
    });
    expect(normalizeOverviewLayout({ mode: "other" }).mode).toBe("original");
  });

  it("reaction alerts: not rising thresholds return to their defaults, radii are rounded and clamped", () => {
    const alerts = normalizeStationReactionAlerts({
      bands: {
        shindo0: { threshold: 1.5, sound: false },
        shindo1: { threshold: 1.0, openWindow: true },
        shindo2: { threshold: 4.5 },
        pga1: { threshold: 7 },
        pga2: { threshold: 400, localOnly: true },
      },
      radiusKm: [4, 60.6, "x"],
    });
    expect(Object.values(alerts.bands).map((band) => band.threshold)).toEqual([-0.2, 1.5, 8, 4.5, 400]);
    expect(alerts.bands.shindo0.sound).toBe(false);
    expect(alerts.bands.shindo1.openWindow).toBe(true);
    expect(alerts.bands.pga2.localOnly).toBe(true);
    expect(alerts.radiusKm).toEqual([10, 61, 115]);
    const pga = normalizeStationReactionAlerts({ bands: { pga1: { threshold: 300 }, pga2: { threshold: 200 } } });
    expect([pga.bands.pga1.threshold, pga.bands.pga2.threshold]).toEqual([8, 200]);
  });

  it("device overview: clamps, defaults and the filter-version upgrade", () => {
    const old = normalizeDeviceOverview({ filterDefaultsVersion: 1, highPassHz: 0.1, lowPassHz: 10, notchHz: "off", smoothingSamples: 1 });
    expect(old.highPassHz).toBe(0);
    expect(normalizeDeviceOverview({ highPassHz: 0.1, lowPassHz: 10 }).highPassHz).toBe(0);
    expect(normalizeDeviceOverview({ highPassHz: 0.1, lowPassHz: 12 }).highPassHz).toBe(0.1);
    expect(normalizeDeviceOverview({ filterDefaultsVersion: 2, highPassHz: 0.1, lowPassHz: 10 }).highPassHz).toBe(0.1);
    const read = normalizeDeviceOverview({
      highPassHz: 9,
      smoothingSamples: 3.6,
      waveformGain: "x",
      spectrogramMinDb: 250,
      spectrogramMaxDb: 100,
      spectrogramOverlapPercent: 99,
      spectrogramColormap: "plasma",
      channelEnabled: { eastWest: false, northSouth: 0 },
    });
    expect(read).toMatchObject({
      filterDefaultsVersion: 2,
      highPassHz: 5,
      smoothingSamples: 4,
      waveformGain: 1,
      spectrogramMinDb: 240,
      spectrogramMaxDb: 241,
      spectrogramOverlapPercent: 95,
      spectrogramColormap: "jet",
      channelEnabled: { vertical: true, eastWest: false, northSouth: true },
    });
  });
});

const location = (id: string, isDefault: boolean, sortOrder: number) => ({
  location: { id, name: id, admin1: null, countryCode: "JP", latitude: 35, longitude: 139, timezone: "Asia/Tokyo" },
  label: null,
  isDefault,
  sortOrder,
});

describe("weather preferences", () => {
  it.each([
    [{ savedLocations: [location("a", true, 0), location("a", false, 1)] }, "Weather preferences contain duplicate saved locations"],
    [{ savedLocations: [location("a", true, 0), location("b", false, 2)] }, "Weather preferences saved-location order must be contiguous"],
    [{ savedLocations: [location("a", true, 0), location("b", true, 1)], lastUsedLocationId: "a" }, "Weather preferences must contain exactly one default location"],
    [{ savedLocations: [location("a", true, 0)], lastUsedLocationId: "z" }, "Weather preferences last-used location must be saved"],
    [{ savedLocations: [] }, "Weather preferences do not match schema version 1.3.0"],
    [{ extra: 1 }, "Weather preferences do not match schema version 1.3.0"],
    [{ refreshIntervalMinutes: 4 }, "Weather preferences do not match schema version 1.3.0"],
  ])("%j is refused", (change, error) => {
    const weather = { ...defaultWeatherPreferences(), lastUsedLocationId: null, ...change };
    expect(() => normalizeWeatherPreferences(weather)).toThrow(error);
  });

  it("records of 1.0.0 to 1.2.0 are upgraded", () => {
    const { weatherEffectsEnabled: _effects, lastUsedLocationId: _last, ...rest } = defaultWeatherPreferences();
    const saved = [location("a", false, 0), location("b", true, 1)];
    const v100 = normalizeWeatherPreferences({ ...rest, schemaVersion: "1.0.0", savedLocations: saved, dailyForecastDays: 7 });
    expect(v100).toMatchObject({ schemaVersion: "1.3.0", lastUsedLocationId: "b", weatherEffectsEnabled: true });
    expect("dailyForecastDays" in v100).toBe(false);
    const v110 = normalizeWeatherPreferences({ ...rest, schemaVersion: "1.1.0", savedLocations: saved, lastUsedLocationId: "a", weatherEffectsEnabled: false });
    expect(v110).toMatchObject({ lastUsedLocationId: "a", weatherEffectsEnabled: true });
    const v120 = normalizeWeatherPreferences({ ...rest, schemaVersion: "1.2.0", savedLocations: saved, lastUsedLocationId: null, weatherEffectsEnabled: false });
    expect(v120).toMatchObject({ lastUsedLocationId: null, weatherEffectsEnabled: false });
    expect(() => normalizeWeatherPreferences({ ...rest, schemaVersion: "0.9.0", savedLocations: saved })).toThrow(
      "Weather preferences do not match schema version 1.3.0",
    );
  });
});

describe("the record", () => {
  it.each([
    [[], "App preferences must be an object"],
    [null, "App preferences must be an object"],
    ["{}", "App preferences must be an object"],
    [{ schemaVersion: 4 }, "Unsupported app preferences version"],
    [{ schemaVersion: "3" }, "Unsupported app preferences version"],
    [{}, "Unsupported app preferences version"],
  ])("%j is refused", (stored, error) => {
    expect(() => normalizeAppPreferences(stored)).toThrow(error);
  });

  it("keeps dates that parse and weatherLocationChosen only when true, in a fixed key order", () => {
    const read = normalizeAppPreferences({
      ui: {},
      weatherUpdatedAt: "2026-12-01T00:00:00Z",
      weatherLocationChosen: true,
      accountSyncUpdatedAt: "not a date",
      schemaVersion: 2,
    });
    expect(Object.keys(read)).toEqual(["schemaVersion", "weather", "weatherLocationChosen", "weatherUpdatedAt", "ui"]);
    expect(read.schemaVersion).toBe(3);
    expect(normalizeAppPreferences({ schemaVersion: 3, weatherLocationChosen: false }).weatherLocationChosen).toBeUndefined();
  });

  it("whatever was stored, the record read matches its data contract", () => {
    for (const stored of [
      { schemaVersion: 1 },
      { schemaVersion: 3, ui: { overviewLayout: "x", stationReactionAlerts: { bands: 5, radiusKm: {} } }, accountSyncUpdatedAt: "2026-01-01" },
      { schemaVersion: 2, weatherLocationChosen: true, ui: { overviewLayout: { mode: "custom", tiles: [{ id: "eew", column: 9, row: 99 }] } } },
    ]) {
      const record = normalizeAppPreferences(stored);
      expect(Value.Check(AppPreferencesSchema, record)).toBe(true);
      expect(Value.Check(OverviewLayoutSchema, record.ui.overviewLayout)).toBe(true);
      expect(Value.Check(StationReactionAlertsSchema, record.ui.stationReactionAlerts)).toBe(true);
    }
  });

  it("the same record read twice, or in another key order, has the same text", () => {
    const once = normalizeAppPreferences({ schemaVersion: 3, ui: { colorMode: "ocean", globalVolume: 5 } });
    const sorted = JSON.parse(JSON.stringify(once, (_k, v: unknown) =>
      v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => a.localeCompare(b))) : v,
    ));
    expect(JSON.stringify(normalizeAppPreferences(sorted))).toBe(JSON.stringify(once));
  });

  it("the account-sync fingerprint sees the synced keys only", () => {
    const base = defaultAppPreferences();
    const changed = (ui: Record<string, unknown>) => accountSyncFingerprint({ ...base, ui: { ...base.ui, ...ui } });
    expect(changed({ logoStyle: "line" })).toBe(accountSyncFingerprint(base));
    expect(changed({ mapProjection: "flat" })).not.toBe(accountSyncFingerprint(base));
    expect(accountSyncFingerprint(base)).toContain('"stationDataCustomizationEnabled":false');
  });
});
