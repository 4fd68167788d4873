import { describe, expect, it } from "vitest";
import type { CatalogueReport } from "./catalogue-report";
import { matchCost, mergeCatalogueReports, reorderCatalogueEvents } from "./catalogue-merge";

const T0 = Date.parse("2024-03-01T10:00:00Z");

function report(source: string, fields: Partial<CatalogueReport> & { at?: number; id?: string }): CatalogueReport {
  const { at = 0, ...rest } = fields;
  return {
    id: `${source}-${fields.id ?? "1"}`,
    sourceEventId: fields.id ?? "1",
    source,
    sourceLabel: source,
    provider: source,
    occurredAt: new Date(T0 + at * 1000).toISOString(),
    latitude: 35,
    longitude: 140,
    place: "x",
    magnitude: 5,
    magnitudeType: null,
    depthKm: null,
    intensity: null,
    intensityScale: "china",
    status: "reviewed",
    ...rest,
  };
}

// 1 degree of latitude is 111.19 km on the merge's sphere.
const northKm = (km: number) => 35 + km / 111.19492664455873;

describe("match cost", () => {
  it("USGS M5.0 and EMSC M5.3, 20 s and 40 km apart", () => {
    const usgs = report("usgs", { magnitude: 5.0 });
    const emsc = report("emsc", { magnitude: 5.3, at: 20, latitude: northKm(40) });
    expect(matchCost(usgs, emsc)).toBeCloseTo(1.2174, 4);
    const [event, ...rest] = mergeCatalogueReports([emsc, usgs]);
    expect(rest).toEqual([]);
    expect([event?.source, event?.reports.map((r) => r.source)]).toEqual(["usgs", ["usgs", "emsc"]]);
  });

  const chileJma = report("jma", { latitude: -33, longitude: -72, magnitude: 7.0, depthKm: 30, timePrecisionSeconds: 60 });
  const chileUsgs = report("usgs", { at: 30, latitude: -33 + 200 / 111.19492664455873, longitude: -72, magnitude: 7.2, depthKm: 50 });

  it("JMA far off Japan: the far-field rule", () => {
    expect(matchCost(chileJma, chileUsgs)).toBeCloseTo(3.4667, 4);
    expect(mergeCatalogueReports([chileJma, chileUsgs])).toHaveLength(1);
  });

  it("the far-field match gives way when another candidate group exists", () => {
    // 200 km south of the JMA epicentre, 400 km from the USGS one: its own group.
    const emsc = report("emsc", { at: 30, latitude: -33 - 200 / 111.19492664455873, longitude: -72, magnitude: 7.2, depthKm: 50 });
    const events = mergeCatalogueReports([chileJma, chileUsgs, emsc]);
    expect(events.map((e) => e.reports.map((r) => r.source).join("+")).sort()).toEqual(["emsc", "jma", "usgs"]);
  });

  it.each([
    [10, 1],
    [15, 2],
  ])("HKO minute report and a 1-s report %i s after its minute: %i event(s)", (after, count) => {
    const hko = report("hko", { timePrecisionSeconds: 60, magnitude: 4 });
    const cwa = report("cwa", { at: 60 + after, magnitude: 4 });
    expect(mergeCatalogueReports([hko, cwa])).toHaveLength(count);
  });

  it("never merges two reports of one source", () => {
    expect(mergeCatalogueReports([report("usgs", { id: "a" }), report("usgs", { id: "b", at: 1 })])).toHaveLength(2);
  });
});

describe("stable ids", () => {
  it("keeps the event id when reports arrive, change or the priority changes", () => {
    const emsc = report("emsc", { id: "e1", at: 3 });
    const first = mergeCatalogueReports([emsc]);
    const usgs = report("usgs", { id: "u1" });
    const second = mergeCatalogueReports([emsc, usgs, report("gfz", { id: "g1", at: 600 })], first);
    const joined = second.find((event) => event.reports.length === 2)!;
    expect(joined.id).toBe(first[0]!.id);
    expect(joined.source).toBe("usgs");
    const revised = mergeCatalogueReports([{ ...emsc, magnitude: 5.2, updatedAt: new Date(T0 + 9e5).toISOString() }, usgs], second);
    expect(revised.map((event) => event.id)).toEqual([joined.id]);
    const reordered = reorderCatalogueEvents(revised, ["emsc", "usgs"]);
    expect([reordered[0]?.id, reordered[0]?.source]).toEqual([joined.id, "emsc"]);
  });

  it("an unreviewed report ranks after reviewed ones", () => {
    const [event] = mergeCatalogueReports([report("cenc", { status: "automatic" }), report("usgs", {})]);
    expect(event?.source).toBe("usgs");
  });
});
