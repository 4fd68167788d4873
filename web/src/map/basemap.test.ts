import { describe, expect, it } from "vitest";
import { translateText } from "@/i18n/text-tables";
import { appLabelColors, BASEMAP_PALETTES, scaledOpacity, themeColors } from "./basemap-theme";
import {
  configuredMapSettings,
  defaultMapOptions,
  deviceMapProfile,
  getMapConfiguration,
  MISSING_TOKEN_ERROR,
  SECRET_TOKEN_ERROR,
} from "./map-configuration";
import { chineseTextField, chineseWorldviewFilter } from "./style-patches";
import { isRetryableTileFailure, TileRetryPolicy } from "./tile-retry";

describe("map configuration", () => {
  it("trims the settings and refuses missing and secret tokens", () => {
    expect(getMapConfiguration({ accessToken: "  pk.abc  ", styleUrl: " ", complianceGeoJsonUrl: " /b.geojson " })).toEqual({
      accessToken: "pk.abc",
      styleUrl: "mapbox://styles/mapbox/dark-v11",
      complianceGeoJsonUrl: "/b.geojson",
      configurationError: null,
    });
    expect(getMapConfiguration({ accessToken: "   " }).configurationError).toBe(translateText(MISSING_TOKEN_ERROR));
    const secret = getMapConfiguration({ accessToken: "sk.secret" });
    expect([secret.accessToken, secret.configurationError]).toEqual([null, translateText(SECRET_TOKEN_ERROR)]);
  });

  it("takes the run-time record's settings over the build's", () => {
    const build = { accessToken: "pk.build", styleUrl: "mapbox://styles/build", complianceGeoJsonUrl: "/build.geojson" };
    const table = [
      ["no record: the build's", null, { ...build, accessTokenRefused: false, styleUrlRefused: false }],
      [
        "the record's token and style, the build's overlay",
        { "map-access-token": " pk.run ", "map-access-token-refused": false, "map-style-url": "http://127.0.0.1:5/style.json", "map-compliance-geojson-url": null },
        { accessToken: "pk.run", accessTokenRefused: false, styleUrl: "http://127.0.0.1:5/style.json", styleUrlRefused: false, complianceGeoJsonUrl: "/build.geojson" },
      ],
      ["blank members count as absent", { "map-access-token": "  ", "map-style-url": "" }, { ...build, accessTokenRefused: false, styleUrlRefused: false }],
      ["a refused token hides the build's", { "map-access-token": null, "map-access-token-refused": true }, { ...build, accessToken: undefined, accessTokenRefused: true, styleUrlRefused: false }],
    ] as const;
    for (const [name, record, expected] of table) {
      expect(configuredMapSettings(record, build), name).toEqual(expected);
    }
    const refused = getMapConfiguration(configuredMapSettings({ "map-access-token-refused": true }, build));
    expect([refused.accessToken, refused.configurationError]).toEqual([null, translateText(SECRET_TOKEN_ERROR)]);
    // A style on a host the page may not reach is a configuration error before any map.
    const unreachable = getMapConfiguration(configuredMapSettings({ "map-access-token": "pk.run", "map-style-url-refused": true }, build));
    expect([unreachable.accessToken, unreachable.configurationError]).toEqual([null, translateText("mapPage.styleHostRefused")]);
    const fromRecord = getMapConfiguration(configuredMapSettings({ "map-access-token": "pk.run" }, {}));
    expect([fromRecord.accessToken, fromRecord.configurationError]).toEqual(["pk.run", null]);
  });

  it("sizes the device profile", () => {
    const table = [
      [true, { hardwareConcurrency: 16, deviceMemory: 16 }, { constrained: true, maxTileCacheSize: 8, observationFeatureBatchSize: 72 }],
      [false, { hardwareConcurrency: 4, deviceMemory: 16 }, { constrained: true, maxTileCacheSize: 16, observationFeatureBatchSize: 72 }],
      [false, { hardwareConcurrency: 8, deviceMemory: 4 }, { constrained: true, maxTileCacheSize: 16, observationFeatureBatchSize: 72 }],
      [false, {}, { constrained: true, maxTileCacheSize: 16, observationFeatureBatchSize: 72 }],
      [false, { hardwareConcurrency: 8 }, { constrained: false, maxTileCacheSize: 32, observationFeatureBatchSize: 180 }],
    ] as const;
    for (const [lowPerformance, facts, expected] of table) {
      expect(deviceMapProfile(lowPerformance, facts)).toEqual({ workerCount: 1, ...expected });
    }
  });

  it("starts over China, closer on the flat map", () => {
    expect([defaultMapOptions("globe").zoom, defaultMapOptions("flat").zoom, defaultMapOptions("flat").projection]).toEqual([2.55, 3.25, "mercator"]);
    expect(defaultMapOptions("globe", { center: [139, 36], zoom: 4.4 }).center).toEqual([139, 36]);
  });
});

describe("style patches", () => {
  it("reads Chinese names first", () => {
    expect(chineseTextField("{name_en}")).toEqual(["coalesce", ["get", "name_zh-Hans"], ["get", "name_zh"], ["get", "name_en"], ["get", "name"]]);
    expect(chineseTextField(["get", "name"])).toEqual(["coalesce", ["get", "name_zh-Hans"], ["get", "name_zh"], ["get", "name"]]);
    expect(chineseTextField(["get", "ref"])).toBeNull();
  });

  it("turns every worldview but all into China's, inside nested filters too", () => {
    const filter = ["all", ["==", ["get", "admin_level"], 0], ["match", ["get", "worldview"], ["all", "US", "IN"], true, false]];
    expect(chineseWorldviewFilter(filter)).toEqual({
      filter: ["all", ["==", ["get", "admin_level"], 0], ["match", ["get", "worldview"], ["all", "CN"], true, false]],
      changed: true,
    });
    expect(chineseWorldviewFilter(["==", ["get", "worldview"], "JP"]).filter).toEqual(["==", ["get", "worldview"], "CN"]);
    expect(chineseWorldviewFilter(["==", ["get", "class"], "x"]).changed).toBe(false);
  });
});

describe("basemap theme", () => {
  it("colours layers by kind and words", () => {
    const dark = BASEMAP_PALETTES.dark;
    const table = [
      [{ id: "land", type: "background" }, { "background-color": dark.land }],
      [{ id: "water", type: "fill" }, { "fill-color": dark.water, "fill-outline-color": dark.water }],
      [{ id: "landcover", type: "fill" }, { "fill-color": dark.park }],
      [{ id: "x", type: "fill", "source-layer": "landuse" }, { "fill-color": dark.landuse }],
      [{ id: "admin-0-boundary-bg", type: "line" }, { "line-color": dark.land }],
      [{ id: "admin-0-boundary", type: "line" }, { "line-color": dark.boundary }],
      [{ id: "road-primary", type: "line" }, { "line-color": dark.road }],
      [{ id: "poi-label", type: "symbol" }, { "text-color": dark.text, "text-halo-color": dark.halo }],
      [{ id: "building-3d", type: "fill-extrusion" }, { "fill-extrusion-color": dark.building }],
    ] as const;
    for (const [layer, colours] of table) expect(themeColors(layer, dark)).toEqual(colours);
  });

  it("scales road opacity, curve outputs included", () => {
    expect([scaledOpacity(undefined), scaledOpacity(0.5)]).toEqual([0.6, 0.3]);
    expect(scaledOpacity(["interpolate", ["linear"], ["zoom"], 5, 0.5, 10, 1])).toEqual(["interpolate", ["linear"], ["zoom"], 5, 0.3, 10, 0.6]);
    expect(scaledOpacity(["step", ["zoom"], 0, 8, 1])).toEqual(["step", ["zoom"], 0, 8, 0.6]);
  });

  it("gives the application's labels their scheme colours", () => {
    expect(appLabelColors("observation-wolfx-seis-label", "dark")).toEqual({ text: "#f0f4f7", halo: "rgba(12, 18, 24, 0.95)" });
    expect(appLabelColors("observation-station-label", "light")).toEqual({ text: "#20242b", halo: "#ffffff" });
    expect(appLabelColors("road-label", "dark")).toBeNull();
  });
});

describe("tile retry rule", () => {
  it("retries server failures after 1, 3 and 10 s, then waits a minute", () => {
    const policy = new TileRetryPolicy();
    const failure = { status: 503 };
    expect([0, 1000, 4000, 14000, 30000].map((at) => policy.onFailure("tiles", failure, at))).toEqual([1000, 3000, 10000, null, null]);
    expect(policy.onFailure("tiles", failure, 90_000)).toBe(1000);
    policy.reset();
    expect(policy.onFailure("tiles", failure, 90_500)).toBe(1000);
  });

  it("never retries aborts and client errors other than 408 and 429", () => {
    const table = [[{ status: 404 }, false], [{ status: 403 }, false], [{ status: 408 }, true], [{ status: 429 }, true], [{ aborted: true }, false], [{}, true]] as const;
    for (const [failure, retried] of table) expect(isRetryableTileFailure(failure)).toBe(retried);
  });
});
