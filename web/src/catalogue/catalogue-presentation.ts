// How the panel shows an event: its intensity badge (converted to the user's
// scale), its depth and its sources.

import { translateText } from "@/i18n/text-tables";
import { convertReportedIntensity, type DisplayScale, type IntensityRecord, type SourceScale } from "@/seismic/intensity-scales";
import type { CatalogueEvent } from "./catalogue-merge";
import type { CatalogueReport } from "./catalogue-report";

export const NO_INTENSITY_COLOR = "#3F3F3F";

// CWA grades read as the JMA classes they correspond to.
const CWA_AS_JMA: Readonly<Record<string, string>> = { "5弱": "5-", "5强": "5+", "6弱": "6-", "6强": "6+" };

export interface IntensityPresentation {
  record: IntensityRecord | null;
  estimated: boolean;
  description: string;
}

function hasIntensity(report: CatalogueReport): boolean {
  return Boolean(report.reportedIntensity?.value) || Boolean(report.intensity);
}

export function intensityPresentation(event: CatalogueEvent, scale: DisplayScale): IntensityPresentation {
  const report = hasIntensity(event) ? event : event.reports.find(hasIntensity);
  if (!report) return { record: null, estimated: false, description: translateText("catalogue.intensityUnknown") };
  const reported = report.reportedIntensity;
  const estimated = reported?.kind === "estimated" || report.intensityEstimated === true;
  let record: IntensityRecord | null;
  let sourceText = "";
  let prefix = "";
  if (reported) {
    const cwa = reported.scale === "CWA";
    const sourceScale: SourceScale = cwa ? "jma" : "mmi";
    const value = cwa ? CWA_AS_JMA[reported.value] ?? reported.value : reported.value;
    record = convertReportedIntensity(value, sourceScale, scale, report.magnitude);
    if (record && cwa) record = { ...record, approximate: true };
    sourceText = translateText("catalogue.intensitySource", { scale: reported.scale, value: reported.value });
    if (cwa) prefix = translateText("catalogue.intensityCwa", { value: reported.value });
  } else {
    record = convertReportedIntensity(report.intensity, report.intensityScale === "jma" ? "jma" : "china", scale, report.magnitude);
  }
  if (!record) return { record: null, estimated, description: translateText("catalogue.intensityUnknown") };
  const maximum = translateText(estimated ? "catalogue.intensityEstimatedMaximum" : "catalogue.intensityMaximum", {
    scale: record.scaleLabel,
    value: record.value,
  });
  return { record, estimated, description: `${prefix}${maximum}${sourceText}` };
}

export function depthText(event: Pick<CatalogueReport, "depthKm" | "depthCondition">): string {
  if (event.depthCondition === "very-shallow") return translateText("catalogue.veryShallow");
  if (event.depthKm === null) return translateText("catalogue.depthUnknown");
  return translateText("catalogue.depth", { depth: Number(event.depthKm.toFixed(2)) });
}

export function magnitudeText(magnitude: number | null): string {
  return magnitude === null ? "M–" : `M${magnitude.toFixed(1)}`;
}

export function sourcesText(event: CatalogueEvent): string {
  return event.reports.length > 1 ? translateText("catalogue.sourceCount", { count: event.reports.length }) : event.source.toUpperCase();
}
