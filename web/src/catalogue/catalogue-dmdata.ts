// DMDATA's JMA earthquake telegrams folded into the catalogue: each telegram
// entry takes the place of the one Wolfx JMA report of the same earthquake,
// unless that report is the newer of the two.

import type { DmdataCatalogueReport } from "@/dmdata/dmdata-types";
import { reportsCompatible } from "./catalogue-merge";
import { revisionMs, type CatalogueReport } from "./catalogue-report";

// JMA event ids are 14 digits; a Wolfx entry without one carries its own key.
const hasEventId = (report: CatalogueReport) => /^\d{14}$/.test(report.sourceEventId);

export function mergeDmdataReports(reports: readonly CatalogueReport[], entries: readonly DmdataCatalogueReport[]): CatalogueReport[] {
  if (entries.length === 0) return [...reports];
  const merged = [...reports];
  const fromDmdata = new Set<CatalogueReport>();
  for (const raw of entries) {
    const entry = raw as unknown as CatalogueReport;
    const matches = merged.filter(
      (report) =>
        report.source === "jma" &&
        !fromDmdata.has(report) &&
        (report.sourceEventId === entry.sourceEventId || (!hasEventId(report) && reportsCompatible(report, entry))),
    );
    if (matches.length === 1) {
      const wolfx = matches[0]!;
      const wolfxUpdated = wolfx.updatedAt ? Date.parse(wolfx.updatedAt) : Number.NaN;
      const keep = Number.isFinite(wolfxUpdated) && wolfxUpdated > revisionMs(entry);
      const replacement = keep ? wolfx : { ...entry, id: wolfx.id };
      merged[merged.indexOf(wolfx)] = replacement;
      if (!keep) fromDmdata.add(replacement);
    } else {
      merged.push(entry);
      fromDmdata.add(entry);
    }
  }
  return merged;
}
