// How the panel shows an event: its intensity badge (converted to the user's
// scale), its depth and its sources.

import { translateText } from "@/i18n/text-tables";
import { estimateIntensityAt } from "@/seismic/eew-intensity-estimate";
import { convertReportedIntensity, type DisplayScale, type IntensityRecord, type SourceScale } from "@/seismic/intensity-scales";
import type { CatalogueEvent } from "./catalogue-merge";
import type { CatalogueReport } from "./catalogue-report";

export const NO_INTENSITY_COLOR = "#3F3F3F";

// CWA grades read as the JMA classes they correspond to.
export const CWA_AS_JMA: Readonly<Record<string, string>> = { "5弱": "5-", "5强": "5+", "6弱": "6-", "6强": "6+" };

interface IntensityPresentation {
  record: IntensityRecord | null;
  estimated: boolean;
  description: string;
}

function hasIntensity(report: CatalogueReport): boolean {
  return Boolean(report.reportedIntensity?.value) || Boolean(report.intensity);
}

// The model's intensity at the epicentre of a quake with known magnitude,
// depth and epicentre (null otherwise): the class on the user's scale and the
// model's continuous value.
interface EpicentreEstimate {
  record: IntensityRecord;
  modelScale: string;
  continuous: number;
  extrapolated: boolean;
}

export function epicentreModelEstimate(
  event: { id: string; latitude: number | null; longitude: number | null; magnitude: number | null; depthKm: number | null; occurredAt: string | null },
  scale: DisplayScale,
): EpicentreEstimate | null {
  const { latitude, longitude, magnitude, depthKm } = event;
  if (typeof latitude !== "number" || typeof longitude !== "number" || typeof magnitude !== "number" || typeof depthKm !== "number") return null;
  const estimate = estimateIntensityAt({ id: event.id, latitude, longitude, depthKm, magnitude, originAt: event.occurredAt ?? "" }, 0, null, scale);
  if (!estimate.intensity || !estimate.continuousIntensity) return null;
  return {
    record: estimate.intensity,
    modelScale: estimate.continuousIntensity.scale.toUpperCase(),
    continuous: estimate.continuousIntensity.value,
    extrapolated: estimate.extrapolated,
  };
}

// "（震中模型估算，<SCALE> 连续值 <value>[，模型外推]）"
function epicentreModelNote(estimate: EpicentreEstimate): string {
  return translateText("home.modelNote", {
    scale: estimate.modelScale,
    value: estimate.continuous.toFixed(2),
    extra: estimate.extrapolated ? translateText("home.extrapolated") : "",
  });
}

function modelPresentation(event: CatalogueEvent, scale: DisplayScale): IntensityPresentation {
  const estimate = epicentreModelEstimate(event, scale);
  if (!estimate) return { record: null, estimated: false, description: translateText("catalogue.intensityUnknown") };
  const maximum = translateText("catalogue.intensityEstimatedMaximum", { scale: estimate.record.scaleLabel, value: estimate.record.value });
  return { record: { ...estimate.record, approximate: true }, estimated: true, description: `${maximum}${epicentreModelNote(estimate)}` };
}

export function intensityPresentation(event: CatalogueEvent, scale: DisplayScale): IntensityPresentation {
  const report = hasIntensity(event) ? event : event.reports.find(hasIntensity);
  if (!report) return modelPresentation(event, scale);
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
