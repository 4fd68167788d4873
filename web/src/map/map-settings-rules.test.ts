import { describe, expect, it } from "vitest";
import { normalizeStationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { checkLocation, mapKey, sourceKey, LAYER_SOURCES, thresholdOptions } from "./map-settings-rules";

describe("location check", () => {
  it.each([
    ["181", "35", { ok: false, error: "mapSettings.longitudeInvalid" }],
    ["-180.5", "35", { ok: false, error: "mapSettings.longitudeInvalid" }],
    ["1e2", "35", { ok: false, error: "mapSettings.longitudeInvalid" }],
    ["", "35", { ok: false, error: "mapSettings.longitudeInvalid" }],
    ["139.7", "91", { ok: false, error: "mapSettings.latitudeInvalid" }],
    ["139.7", "abc", { ok: false, error: "mapSettings.latitudeInvalid" }],
    [" 139.767125 ", " 35.681236 ", { ok: true, value: { longitude: 139.767125, latitude: 35.681236 } }],
    ["-180", "-90", { ok: true, value: { longitude: -180, latitude: -90 } }],
  ])("%j, %j", (longitude, latitude, expected) => {
    expect(checkLocation(longitude, latitude)).toEqual(expected);
  });
});

describe("reaction thresholds", () => {
  const disabled = (alerts: ReturnType<typeof normalizeStationReactionAlerts>, band: Parameters<typeof thresholdOptions>[1]) =>
    thresholdOptions(alerts, band)
      .filter((option) => option.disabled)
      .map((option) => option.value);

  it("keeps each band between its neighbours of the same scale", () => {
    const alerts = normalizeStationReactionAlerts(null);
    expect(disabled(alerts, "shindo0")).toEqual([1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5]);
    expect(disabled(alerts, "shindo1")).toEqual([-1, -0.5, -0.2, 4.5, 5, 5.5, 6, 6.5]);
    expect(disabled(alerts, "shindo2")).toEqual([-1, -0.5, -0.2, 0, 0.5, 1, 1.5]);
    expect(disabled(alerts, "pga1")).toEqual([200, 300, 400, 800]);
    expect(disabled(alerts, "pga2")).toEqual([1, 2, 4, 8]);
  });

  it("loads out-of-order bands as their defaults", () => {
    const alerts = normalizeStationReactionAlerts({ bands: { shindo0: { threshold: 2 }, shindo1: { threshold: 1 }, shindo2: { threshold: 3 } } });
    expect([alerts.bands.shindo0.threshold, alerts.bands.shindo1.threshold, alerts.bands.shindo2.threshold]).toEqual([-0.2, 1.5, 4.5]);
  });

  it("clamps stored radii", () => {
    expect(normalizeStationReactionAlerts({ radiusKm: [900, 7.4, 60] }).radiusKm).toEqual([800, 10, 60]);
  });
});

describe("per-map keys", () => {
  it("writes the observation map's copies and the earthquake map's plain keys", () => {
    expect(mapKey("observation", "showFaultZones")).toBe("observationMapShowFaultZones");
    expect(mapKey("geological", "showFaultZones")).toBe("showFaultZones");
    expect(LAYER_SOURCES.map((source) => sourceKey("observation", source))).toEqual([
      "showGlobalStations",
      "observationMapShowObservationStations",
      "observationMapShowSnetData",
      "observationMapShowKmaPewsData",
      "observationMapShowTremData",
      "observationMapShowPalertData",
    ]);
  });
});
