import { expect, it } from "vitest";
import { mergeCatalogueReports } from "./catalogue-merge";
import type { CatalogueReport } from "./catalogue-report";

// Of a repeated id only the last revision counts, the later report on equal
// revisions (an agency's list may hold one quake twice while it revises it):
// merging a list with repeats gives what merging its latest reports gives.
function latestPerId(reports: readonly CatalogueReport[]): CatalogueReport[] {
  const revision = (report: CatalogueReport) => {
    const updated = report.updatedAt ? Date.parse(report.updatedAt) : Number.NaN;
    return Number.isFinite(updated) ? updated : Date.parse(report.occurredAt);
  };
  const byId = new Map<string, CatalogueReport>();
  for (const report of reports) {
    const held = byId.get(report.id);
    if (!held || revision(report) >= revision(held)) byId.set(report.id, report);
  }
  return [...byId.values()];
}

it("merges a list with repeated ids as its latest reports", () => {
  let seed = 17;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const reports: CatalogueReport[] = [];
  for (let quake = 0; quake < 400; quake += 1) {
    const latitude = random() * 80 - 40;
    const longitude = random() * 300 - 150;
    for (const source of ["usgs", "emsc", "jma", "cenc"]) {
      const copies = random() < 0.4 ? 1 + Math.floor(random() * 3) : 1;
      const ms = 1.7e12 + quake * 30_000 + random() * 20_000;
      for (let copy = 0; copy < copies; copy += 1) {
        reports.push({
          id: `${source}-${quake}`,
          sourceEventId: String(quake),
          source,
          sourceLabel: source,
          provider: source,
          occurredAt: new Date(ms + copy * 4_000 * (random() - 0.5)).toISOString(),
          ...(source === "jma" ? { timePrecisionSeconds: 60 } : {}),
          latitude: latitude + (random() - 0.5) * (copy + 1),
          longitude,
          place: `copy ${copy}`,
          magnitude: Math.round((4 + random() * 3) * 10) / 10,
          magnitudeType: null,
          depthKm: random() < 0.2 ? null : random() * 100,
          intensity: null,
          intensityScale: "china",
          status: random() < 0.3 ? "automatic" : "reviewed",
          // Equal revisions, missing ones (the origin counts) and out-of-order ones.
          updatedAt: random() < 0.2 ? null : new Date(ms + Math.floor(random() * 3) * 60_000).toISOString(),
        });
      }
    }
  }
  for (let i = reports.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [reports[i], reports[j]] = [reports[j]!, reports[i]!];
  }
  const latest = latestPerId(reports);
  expect(latest.length).toBeLessThan(reports.length - 300);
  const first = mergeCatalogueReports(latest);
  expect(JSON.stringify(mergeCatalogueReports(reports))).toBe(JSON.stringify(first));
  const again = reports.slice(200);
  expect(JSON.stringify(mergeCatalogueReports(again, first, ["jma", "cenc"]))).toBe(JSON.stringify(mergeCatalogueReports(latestPerId(again), first, ["jma", "cenc"])));
});
