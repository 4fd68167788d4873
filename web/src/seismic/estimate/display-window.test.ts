import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import { levelRecord, jmaRecord } from "../intensity-scales";
import {
  DEFAULT_ARRIVAL_THRESHOLDS,
  loadArrivalThresholds,
  meetsArrivalThreshold,
  readArrivalThresholds,
  type ArrivalThresholds,
} from "./arrival-thresholds";
import { eventDisplayUntil, isEventActive } from "./display-window";
import type { EstimateEvent } from "./estimate-event";
import { EARTH_RADIUS_KM, type GeoPoint } from "./geodesy";
import { estimateLocalArrival } from "./local-arrival";
import { localArrivalDisplayUntil, pickArrivalCardEvent, withLocalDisplayWindow } from "./local-display";
import { setSiteAmplificationSource } from "./site-factors";
import { loadTravelTimeTables } from "./travel-time-loader";

// Loading and parsing the tables takes a while on a busy machine.
const TABLE_LOAD_TIMEOUT_MS = 60_000;

const ORIGIN = "2026-03-01T00:00:00Z";
const T0 = Date.parse(ORIGIN);
const seconds = (s: number) => T0 + s * 1000;

describe("display window", () => {
  it.each([
    ["M 4.0 awaiting its final report", { magnitude: 4.0, awaitingFinal: true }, seconds(330)],
    ["a CENC M 6.0 (no final report expected)", { magnitude: 6.0 }, seconds(220)],
    ["a cancel", { magnitude: 6.0, cancelled: true, receivedAt: seconds(40) }, seconds(50)],
    ["a final report within the nominal window", { magnitude: 5.0, isFinal: true, receivedAt: seconds(60) }, seconds(205)],
    ["a final report after it", { magnitude: 3.0, isFinal: true, receivedAt: seconds(200) }, seconds(215)],
    ["an unknown magnitude", { magnitude: null }, seconds(240)],
    ["a large event's nominal end", { magnitude: 8.0 }, seconds(250)],
    ["a very large one awaiting its final report, held to the latest end", { magnitude: 9.5, awaitingFinal: true }, seconds(330)],
    ["a late final report, held to the latest end", { magnitude: 8.0, isFinal: true, receivedAt: seconds(320) }, seconds(330)],
  ])("%s", (_case, input, end) => {
    expect(eventDisplayUntil({ originAt: T0, ...input })).toBe(end);
  });

  it("reads date texts and refuses an origin it cannot read", () => {
    expect(eventDisplayUntil({ originAt: ORIGIN, magnitude: 6, receivedAt: "garbage" })).toBe(seconds(220));
    expect(eventDisplayUntil({ originAt: "garbage", magnitude: 6 })).toBeNull();
  });

  const base: EstimateEvent = { id: "a", latitude: 35, longitude: 140, depthKm: 10, magnitude: 4, originAt: ORIGIN };

  it.each([
    ["before the origin", {}, -1, false],
    ["awaiting a final report", {}, 329, true],
    ["past the latest end", {}, 331, false],
    ["final, after its nominal end", { isFinal: true, finalReportedAt: ORIGIN }, 191, false],
    ["needing no final report", { requiresFinalReport: false }, 191, false],
    ["with a local display window", { localDisplayUntil: seconds(500) }, 499, true],
    ["managed by its own lifecycle", { lifecycleManaged: true }, 10_000, true],
    ["with an observation duration", { observationDurationSeconds: 60 }, 60, false],
  ] as const)("is judged %s", (_case, extra, at, active) => {
    expect(isEventActive({ ...base, ...extra }, seconds(at))).toBe(active);
  });
});

describe("arrival thresholds", () => {
  afterEach(() => localStorage.clear());

  it("compares JMA classes in order and levels by number", () => {
    expect(meetsArrivalThreshold(jmaRecord("5-", false), "5-")).toBe(true);
    expect(meetsArrivalThreshold(jmaRecord("4", false), "5-")).toBe(false);
    expect(meetsArrivalThreshold(jmaRecord("6+", false), "5+")).toBe(true);
    expect(meetsArrivalThreshold(levelRecord(5, "csis", false), "5")).toBe(true);
    expect(meetsArrivalThreshold(levelRecord(4, "mmi", false), "5")).toBe(false);
    expect(meetsArrivalThreshold(null, "none")).toBe(true);
    expect(meetsArrivalThreshold(jmaRecord("0", false), "none")).toBe(true);
    expect(meetsArrivalThreshold(null, "1")).toBe(false);
  });

  it("reads unknown stored values as none", () => {
    expect(readArrivalThresholds({ arrivalThresholdJma: "5+", arrivalThresholdCsis: "11", arrivalThresholdMmi: 3 })).toEqual({
      arrivalThresholdJma: "5+",
      arrivalThresholdCsis: "none",
      arrivalThresholdMmi: "none",
    });
    localStorage.setItem(LOCAL_STORAGE.earthquakePreferences, JSON.stringify({ arrivalThresholdMmi: "7", showDepth: false }));
    expect(loadArrivalThresholds()).toEqual({ ...DEFAULT_ARRIVAL_THRESHOLDS, arrivalThresholdMmi: "7" });
    localStorage.setItem(LOCAL_STORAGE.earthquakePreferences, "{not json");
    expect(loadArrivalThresholds()).toEqual(DEFAULT_ARRIVAL_THRESHOLDS);
  });
});

describe("local display and the arrival card", () => {
  beforeAll(async () => {
    // No site factors: the estimates here are the plain relations.
    setSiteAmplificationSource(null);
    expect(await loadTravelTimeTables()).toBe(true);
  }, TABLE_LOAD_TIMEOUT_MS);

  const user: GeoPoint = { latitude: 35 + (100 / EARTH_RADIUS_KM) * (180 / Math.PI), longitude: 140 };
  const strong: EstimateEvent = { id: "b", latitude: 35, longitude: 140, depthKm: 10, magnitude: 7, originAt: ORIGIN, isFinal: true, finalReportedAt: ORIGIN };
  const thresholds = (jma: ArrivalThresholds["arrivalThresholdJma"]): ArrivalThresholds => ({ ...DEFAULT_ARRIVAL_THRESHOLDS, arrivalThresholdJma: jma });

  it("extends to S arrival + 15 s only for a threshold that is met", () => {
    const arrival = estimateLocalArrival(strong, user, "jma")!;
    expect(arrival.intensity!.value).toBe("4");
    expect(localArrivalDisplayUntil(arrival, "4")).toBe(arrival.sArrivalAt + 15_000);
    expect(localArrivalDisplayUntil(arrival, "5-")).toBeNull();
    expect(localArrivalDisplayUntil(arrival, "none")).toBeNull();
    expect(localArrivalDisplayUntil({ ...arrival, event: { ...strong, isTest: true } }, "1")).toBeNull();
  });

  it("keeps the later of the display window and the extension", () => {
    // An M 5 1,000 km away: its window (205 s) ends before the S wave has passed the user.
    const moderate: EstimateEvent = { ...strong, magnitude: 5, id: "moderate" };
    const target: GeoPoint = { latitude: 35 + (1000 / EARTH_RADIUS_KM) * (180 / Math.PI), longitude: 140 };
    const arrival = estimateLocalArrival(moderate, target, "csis")!;
    expect(arrival.sArrivalAt + 15_000).toBeGreaterThan(seconds(205));
    expect(withLocalDisplayWindow(moderate, target, "csis", "1").localDisplayUntil).toBe(arrival.sArrivalAt + 15_000);
    expect(withLocalDisplayWindow(moderate, target, "csis", "none").localDisplayUntil).toBe(seconds(205));
    expect(withLocalDisplayWindow({ ...moderate, isTest: true }, target, "csis", "1").localDisplayUntil).toBe(seconds(205));
    expect(withLocalDisplayWindow(moderate, null, "csis", "1").localDisplayUntil).toBe(seconds(205));
    // Near the epicentre the window outlasts the S wave.
    expect(withLocalDisplayWindow(moderate, user, "csis", "1").localDisplayUntil).toBe(seconds(205));
  });

  it("picks the next S wave to come, then the one that passed last, ties by id", () => {
    const near = { ...strong, id: "near" };
    const later = { ...strong, id: "later", originAt: new Date(seconds(30)).toISOString() };
    const twin = { ...strong, id: "a-twin" };
    const pick = (events: EstimateEvent[], at: number, jma: ArrivalThresholds["arrivalThresholdJma"] = "none") =>
      pickArrivalCardEvent(events, user, "jma", thresholds(jma), seconds(at))?.event.id ?? null;
    expect(pick([later, near], 5)).toBe("near");
    expect(pick([later, near], 40)).toBe("later");
    expect(pick([later, near], 100)).toBe("later");
    expect(pick([near, twin], 5)).toBe("a-twin");
    expect(pick([near], 5, "5-")).toBeNull();
    expect(pick([near], 5, "4")).toBe("near");
    expect(pick([{ ...near, isFinal: true, finalReportedAt: ORIGIN }], 400)).toBeNull();
    expect(pickArrivalCardEvent([near], null, "jma", thresholds("none"), seconds(5))).toBeNull();
  });
});
