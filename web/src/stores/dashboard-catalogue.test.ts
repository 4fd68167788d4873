import { describe, expect, it } from "vitest";
import { mergeDmdataReports } from "@/catalogue/catalogue-dmdata";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import type { DmdataCatalogueReport } from "@/dmdata/dmdata-types";
import { hasNewCatalogueReports } from "./dashboard-catalogue";

function report(source: string, id: string, fields: Partial<CatalogueReport> = {}): CatalogueReport {
  return {
    id: `${source}-${id}`, sourceEventId: id, source, sourceLabel: source, provider: source,
    occurredAt: "2026-12-14T07:40:00.000Z", latitude: 35, longitude: 139, place: "p", magnitude: 4,
    magnitudeType: null, depthKm: 10, intensity: "3", intensityScale: "jma", status: "reviewed", ...fields,
  };
}

describe("the new-report indicator", () => {
  const held = [report("usgs", "a"), report("jma", "20261214164000")];
  it.each([
    ["the first reports of a source", [], [report("usgs", "a")], false, false],
    ["the same reports again, received later", held, held.map((r) => ({ ...r, receivedAt: "x" })), false, false],
    ["a revised magnitude", held, [report("usgs", "a", { magnitude: 4.2 }), held[1]!], false, true],
    ["a new report of a source that had some", held, [...held, report("usgs", "b")], false, true],
    ["a JMA change while DMDATA delivers JMA", held, [held[0]!, report("jma", "20261214164000", { magnitude: 5 })], true, false],
  ])("%s", (_name, previous, next, skipJma, raised) => {
    expect(hasNewCatalogueReports(previous, next, skipJma)).toBe(raised);
  });
});

describe("DMDATA JMA entries", () => {
  const entry = { ...report("jma", "20261214164000", { magnitude: 4.4, updatedAt: "2026-12-14T07:45:00.000Z" }), id: "dmdata-1" } as unknown as DmdataCatalogueReport;
  it.each([
    ["replaces the older Wolfx report under its id", report("jma", "20261214164000"), "jma-20261214164000", 4.4],
    ["gives way to a Wolfx report revised later", report("jma", "20261214164000", { magnitude: 4.1, updatedAt: "2026-12-14T07:50:00.000Z" }), "jma-20261214164000", 4.1],
    ["stands beside a Wolfx report of another quake", report("jma", "20261201000000", { latitude: 20 }), null, null],
  ])("%s", (_name, wolfx, id, magnitude) => {
    const merged = mergeDmdataReports([wolfx], [entry]);
    if (id === null) {
      expect(merged.map((r) => r.id)).toEqual([wolfx.id, "dmdata-1"]);
      return;
    }
    expect(merged.map((r) => [r.id, r.magnitude])).toEqual([[id, magnitude]]);
  });
});
