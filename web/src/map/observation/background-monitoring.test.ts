import { describe, expect, it } from "vitest";
import { normalizeStationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { keepsMonitoringInBackground, type BackgroundMonitoringInput } from "./background-monitoring";

const alerts = (band: { openWindow?: boolean; localOnly?: boolean } = {}) =>
  normalizeStationReactionAlerts({ bands: { shindo1: { threshold: 1.5, sound: true, openWindow: false, localOnly: false, ...band } } });

const running: BackgroundMonitoringInput = { mapReady: true, live: true, detectionEnabled: true, paused: false, alerts: alerts({ openWindow: true }), hasLocation: false };

describe("background reaction monitoring", () => {
  it.each([
    ["a band that opens the window", {}, true],
    ["no band opens the window", { alerts: alerts() }, false],
    ["a local-only band without a location", { alerts: alerts({ openWindow: true, localOnly: true }) }, false],
    ["a local-only band with a location", { alerts: alerts({ openWindow: true, localOnly: true }), hasLocation: true }, true],
    ["no map yet", { mapReady: false }, false],
    ["a replay", { live: false }, false],
    ["detection off", { detectionEnabled: false }, false],
    ["updates paused", { paused: true }, false],
  ] as const)("%s: %s", (_name, patch, keeps) => {
    expect(keepsMonitoringInBackground({ ...running, ...patch })).toBe(keeps);
  });
});
