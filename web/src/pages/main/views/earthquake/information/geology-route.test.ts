import { describe, expect, it } from "vitest";
import { createEventLookup, eventMatches, informationQuery, readGeologyRoute } from "./geology-route";
import { fixtureReport, mergedEvents } from "./information-fixtures";

describe("the earthquake page's address", () => {
  it.each([
    [{}, { information: false, category: "catalogue", eventId: null }],
    [{ view: "information" }, { information: true, category: "catalogue", eventId: null }],
    [{ event: "us7000abc" }, { information: true, category: "catalogue", eventId: "us7000abc" }],
    [{ view: "information", category: "world" }, { information: true, category: "world", eventId: null }],
    [{ view: "information", category: "ground-motion", event: "e1" }, { information: true, category: "ground-motion", eventId: "e1" }],
    [{ view: "information", category: "nonsense" }, { information: true, category: "catalogue", eventId: null }],
    [{ view: "other", category: "eew" }, { information: false, category: "eew", eventId: null }],
    [{ view: ["information", "x"], category: ["dmdata"] }, { information: true, category: "dmdata", eventId: null }],
    [{ event: "x".repeat(201) }, { information: true, category: "catalogue", eventId: null }],
  ])("%j reads as %j", (query, expected) => {
    expect(readGeologyRoute(query)).toEqual(expected);
  });

  it("writes the information query without the catalogue category", () => {
    expect(informationQuery("catalogue")).toEqual({ view: "information" });
    expect(informationQuery("ground-motion", "e1")).toEqual({ view: "information", category: "ground-motion", event: "e1" });
  });
});

describe("finding the address's event", () => {
  const events = mergedEvents([
    fixtureReport("usgs", "us7000abcd", { magnitude: 6.1 }),
    fixtureReport("emsc", "20261214_0000123", { magnitude: 6.0, at: 4, latitude: 35.1 }),
    fixtureReport("cenc", "cc1", { latitude: 30, longitude: 103, at: 3600 }),
  ]);
  const merged = events.find((event) => event.reports.length === 2)!;

  it("merges the two agencies' reports into one event", () => {
    expect(merged.reports.map((report) => report.id)).toEqual(["usgs-us7000abcd", "emsc-20261214_0000123"]);
  });

  it.each([
    ["the merged id", () => merged.id, true],
    ["a report id", () => "emsc-20261214_0000123", true],
    ["eq- and a USGS report id", () => "eq-usgs-us7000abcd", true],
    ["eq- and an unknown report id", () => "eq-usgs-nothing", false],
    ["a bare source event id", () => "us7000abcd", false],
  ])("by %s", (_name, id, matches) => {
    expect(eventMatches(merged, id())).toBe(matches);
    const lookup = createEventLookup();
    expect(lookup.find(events, id())?.event.id ?? null).toBe(matches ? merged.id : null);
  });

  it("keeps the last match when the event leaves the catalogue, answered as cached", () => {
    const lookup = createEventLookup();
    expect(lookup.find(events, "eq-usgs-us7000abcd")).toEqual({ event: merged, cached: false });
    const without = events.filter((event) => event !== merged);
    expect(lookup.find(without, "eq-usgs-us7000abcd")).toEqual({ event: merged, cached: true });
    expect(lookup.find(without, "emsc-20261214_0000123")).toEqual({ event: merged, cached: true });
    expect(lookup.find(without, "cenc-other")).toBeNull();
    expect(lookup.find(without, null)).toBeNull();
  });
});
