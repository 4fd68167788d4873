import { createHash } from "node:crypto";
import { expect, it } from "vitest";
import { mergeCatalogueReports } from "./catalogue-merge";
import type { CatalogueReport } from "./catalogue-report";

// Six agencies (two of them minute-precision) report 3,000 quakes with gaps,
// unknown magnitudes and depths, automatic reports and repeated ids: the
// merge must give the same events, in the same order and with the same text,
// first and on a refresh with a priority, as the merge gave when these
// digests of its answers were recorded.
const FIRST_MERGE_DIGEST = "c9a02406877b4c38e06d2ee25acb1d1d45c14f0bad0357a4557ba7528570f4e8";
const REFRESH_DIGEST = "04400b67196e38f68eca56ada32523ba8a062451e7d3c6a3a337ac56fe610e38";
const digest = (value: unknown) => createHash("sha256").update(JSON.stringify(value)).digest("hex");
function syntheticReports(): CatalogueReport[] {
  const sources = ["usgs", "emsc", "jma", "hko", "cwa", "cenc"];
  let seed = 3;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const reports: CatalogueReport[] = [];
  for (let quake = 0; quake < 3000; quake += 1) {
    const latitude = random() * 80 - 40;
    const longitude = random() * 300 - 150;
    const magnitude = 3 + random() * 4;
    for (const source of sources) {
      if (random() < 0.3) continue;
      const minute = source === "jma" || source === "hko";
      const ms = 1.7e12 + quake * 25_000 + random() * 30_000;
      reports.push({
        id: `${source}-${quake}-${Math.floor(random() * 3)}`,
        sourceEventId: "x",
        source,
        sourceLabel: source,
        provider: source,
        occurredAt: new Date(minute ? Math.floor(ms / 60_000) * 60_000 : ms).toISOString(),
        ...(minute ? { timePrecisionSeconds: 60 } : {}),
        latitude: latitude + (random() - 0.5) * 2,
        longitude: longitude + (random() - 0.5) * 2,
        place: "p",
        magnitude: random() < 0.1 ? null : Math.round((magnitude + (random() - 0.5)) * 10) / 10,
        magnitudeType: null,
        depthKm: random() < 0.2 ? null : random() * 100,
        intensity: null,
        intensityScale: "china",
        status: random() < 0.2 ? "automatic" : "reviewed",
        updatedAt: new Date(ms + random() * 1e6).toISOString(),
      });
    }
  }
  return reports;
}

it("merges a large synthetic set as it did when its answers were recorded", () => {
  const reports = syntheticReports();
  const events = mergeCatalogueReports(reports);
  expect(events.filter((event) => event.reports.length > 1).length).toBeGreaterThan(1000);
  expect(digest(events)).toBe(FIRST_MERGE_DIGEST);

  const refreshed = reports.filter((_, index) => index % 5 !== 0).map((report) => ({ ...report }));
  expect(digest(mergeCatalogueReports(refreshed, events, ["cwa", "jma"]))).toBe(REFRESH_DIGEST);
});
