import { describe, expect, it } from "vitest";
import type { CatalogueSourceHealth } from "@/catalogue/catalogue-loader";
import { fixtureReport, mergedEvents } from "./information-fixtures";
import { filterEvents, listCounters, longPeriodSummary, type ListFilter } from "./information-list";

const HOUR = 3600;

// Four earthquakes: Gyeongju by KMA and USGS, Gyeongju by USGS alone, Pohang
// by KMA alone, and one without a magnitude.
const events = mergedEvents([
  fixtureReport("kma", "k1", { place: "경북 경주시 남남서쪽 9km", latitude: 35.76, longitude: 129.19, magnitude: 5.8 }),
  fixtureReport("usgs", "us1", { place: "8 km SSW of GYEONGJU, South Korea", latitude: 35.77, longitude: 129.2, magnitude: 5.4, at: 2 }),
  fixtureReport("usgs", "us2", { place: "10 km S of Gyeongju, South Korea", latitude: 35.7, longitude: 129.2, magnitude: 4.1, at: -HOUR }),
  fixtureReport("kma", "k3", { place: "경북 포항시 북구 북쪽 7km", latitude: 36.1, longitude: 129.36, magnitude: 4.6, at: -2 * HOUR }),
  fixtureReport("cenc", "c9", { place: "四川甘孜州泸定县", latitude: 29.6, longitude: 102.1, magnitude: null, at: -3 * HOUR }),
]);

const filter = (patch: Partial<ListFilter>): ListFilter => ({ search: "", source: null, order: "newest", minimumMagnitude: -99, ...patch });
const ids = (list: ReturnType<typeof filterEvents>) => list.map((event) => event.reports.map((report) => report.id).join("+"));

describe("the information list's filters", () => {
  it("merges the KMA and USGS reports of one earthquake", () => {
    expect(ids(events)).toContain("usgs-us1+kma-k1");
  });

  it.each([
    ["KMA and a place in another letter case", { source: "kma", search: "gyeongju" }, ["usgs-us1+kma-k1"]],
    ["a place in upper case", { search: "GYEONGJU" }, ["usgs-us1+kma-k1", "usgs-us2"]],
    ["KMA alone", { source: "kma" }, ["usgs-us1+kma-k1", "kma-k3"]],
    ["an agency label", { search: "中国地震台网" }, ["cenc-c9"]],
    ["a source event id", { search: "US2" }, ["usgs-us2"]],
    ["surrounding blanks", { search: "  포항  " }, ["kma-k3"]],
    ["no match", { source: "kma", search: "泸定" }, []],
  ])("%s", (_name, patch, expected) => {
    expect(ids(filterEvents(events, filter(patch)))).toEqual(expected);
  });

  it("leaves out events below the minimum magnitude but keeps those without one", () => {
    expect(ids(filterEvents(events, filter({ minimumMagnitude: 5 })))).toEqual(["usgs-us1+kma-k1", "cenc-c9"]);
  });

  it("orders by magnitude, unknown last, else newest first", () => {
    expect(ids(filterEvents(events, filter({ order: "magnitude" })))).toEqual(["usgs-us1+kma-k1", "kma-k3", "usgs-us2", "cenc-c9"]);
    expect(ids(filterEvents(events, filter({})))).toEqual(["usgs-us1+kma-k1", "usgs-us2", "kma-k3", "cenc-c9"]);
  });

  it("counts events, merged events and ready enabled sources", () => {
    const health: CatalogueSourceHealth[] = [
      { source: "kma", status: "ready", checkedAt: null, count: 2, error: null },
      { source: "usgs", status: "stale", checkedAt: null, count: 2, error: "x" },
      { source: "cenc", status: "ready", checkedAt: null, count: 1, error: null },
      { source: "emsc", status: "ready", checkedAt: null, count: 0, error: null },
    ];
    expect(listCounters(events, health, ["kma", "usgs", "cenc"])).toEqual({ events: 4, merged: 1, ready: 2, enabled: 3 });
  });
});

describe("a JMA report's long-period ground motion", () => {
  it.each([
    [{ maximum: "3", areas: [{ name: "石狩地方北部", longPeriod: "3" }, { name: "空知地方", longPeriod: "0" }, { name: 5, longPeriod: "1" }] }, { maximum: 3, areas: [{ name: "石狩地方北部", grade: 3 }] }],
    [{ maximum: "0", areas: [] }, null],
    [{ maximum: "5" }, null],
    ["3", null],
  ])("%j", (value, expected) => {
    expect(longPeriodSummary(fixtureReport("jma", "j1", { jmaLongPeriod: value }))).toEqual(expected);
  });

  it("is read only from JMA reports", () => {
    expect(longPeriodSummary(fixtureReport("cenc", "c1", { jmaLongPeriod: { maximum: "2", areas: [] } }))).toBeNull();
  });
});
