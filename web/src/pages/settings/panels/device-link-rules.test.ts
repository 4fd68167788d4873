import { describe, expect, it } from "vitest";
import { checkStationCard, deviceStep, isXmlFileName, stationErrorKey } from "./device-link-rules";

describe("the device link section's rules", () => {
  it.each([
    ["online", false, false, false, 3],
    ["offline", true, true, false, 1],
    [null, true, false, false, 1],
    ["connecting", true, false, false, 2],
    ["connecting", false, true, false, 2],
    ["connecting", false, false, false, 1],
    ["connecting", true, false, true, 1],
  ] as const)("%s (selected %s, reached 3 %s, timed out %s) shows step %i", (state, stationSelected, reachedDone, timedOut, step) => {
    expect(deviceStep(state, { stationSelected, reachedDone, timedOut })).toBe(step);
  });

  it.each([
    ["failed to connect: connection refused", "device.errorConnect"],
    ["failed to read from 127.0.0.1:18000", "device.errorRead"],
    ["station connection timed out", "station.connectionFailed"],
    ["station address is not configured", "device.errorAddress"],
    ["station metadata is not configured", "device.errorMetadata"],
    ["invalid station address", "device.errorInvalidAddress"],
    ["station IPC unavailable", "device.errorIpc"],
    ["station sample time is outside freshness window", "device.errorFreshness"],
    ["something else", null],
  ])("maps %j to %s", (message, key) => expect(stationErrorKey(message)).toBe(key));

  it.each([
    ["station.xml", true],
    ["STATION.XML", true],
    ["station.xml.txt", false],
    ["xml", false],
  ])("takes %s as XML: %s", (name, ok) => expect(isXmlFileName(name)).toBe(ok));

  it.each([
    ["家", 1, { ok: true, name: "家", seconds: 1 }],
    ["x".repeat(80), "604800", { ok: true, name: "x".repeat(80), seconds: 604_800 }],
    ["x".repeat(81), 60, { ok: false, key: "device.cardNameTooLong" }],
    ["", 0, { ok: false, key: "device.cardWindowInvalid" }],
    ["", 604_801, { ok: false, key: "device.cardWindowInvalid" }],
    ["", 1.5, { ok: false, key: "device.cardWindowInvalid" }],
    ["", "1e3", { ok: false, key: "device.cardWindowInvalid" }],
  ])("checks the card %j / %j", (name, seconds, result) => expect(checkStationCard(name, seconds)).toEqual(result));
});
