// What the real-time earthquake page hands its announcer besides the official
// warning: the live self-sensing reports as warning records, and the catalogue
// as the flat list of every agency's reports.

import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { SELF_SENSING_LABEL, type SpeechCatalogueReport, type SpeechWarning } from "@/eew/speech/speech-messages";
import { eventLocation } from "@/self-sensing/reports/location";
import { reportCardModel } from "@/self-sensing/reports/presentation";
import type { HypReport } from "@/self-sensing/reports/report-types";

const SELF_DETECTED_SOURCE = { id: "quorvel-self-detected", name: SELF_SENSING_LABEL, kind: "self-detected", homepageUrl: null, attributionRequired: false };
const LOCAL_ESTIMATE_SOURCE = { id: "local-hyp", name: SELF_SENSING_LABEL, kind: "local-hyp", homepageUrl: null, attributionRequired: false };

// Whether a report is spoken: a live event, neither superseded nor timed out, with a location.
function speaks(report: HypReport): boolean {
  const event = report.event;
  return event.mode === "live" && !event.supersededBy && event.hypTimedOut !== true && eventLocation(event) !== null;
}

// The spoken form of one report; `placeName` names its coordinates (null when unknown).
function selfSensingSpeechWarning(report: HypReport, placeName: (report: HypReport) => string | null): SpeechWarning {
  const event = report.event;
  const location = eventLocation(event)!;
  const card = reportCardModel(report, placeName(report), null);
  const reportedAt = new Date(report.reportedAt).toISOString();
  const scale = card.estimatedIntensity !== null && card.estimatedIntensityScale === "jma" ? "jma" : "china";
  return {
    source: event.publishedLocation ? SELF_DETECTED_SOURCE : LOCAL_ESTIMATE_SOURCE,
    sourceEventId: event.id,
    revision: report.reportNumber,
    messageType: event.status === "retracted" ? "cancel" : "update",
    issuedAt: reportedAt,
    receivedAt: reportedAt,
    processedAt: reportedAt,
    originAt: new Date(location.originAt).toISOString(),
    severity: "moderate",
    isTest: false,
    rawSourceLabel: SELF_SENSING_LABEL,
    epicenter: card.epicenter,
    latitude: location.latitude,
    longitude: location.longitude,
    depthKm: card.depthKm,
    magnitude: card.magnitude,
    maximumIntensity: card.estimatedIntensity ?? null,
    intensityScale: scale,
    calculationMethod: "normal",
    localEstimate: true,
    resolvePlace: async () => placeName(report),
  };
}

export function selfSensingSpeechWarnings(reports: readonly HypReport[], placeName: (report: HypReport) => string | null): SpeechWarning[] {
  return reports.filter(speaks).map((report) => selfSensingSpeechWarning(report, placeName));
}

const speechReportOf = (report: CatalogueReport): SpeechCatalogueReport => ({
  ...report,
  jmaLongPeriod: typeof report.jmaLongPeriod === "number" ? report.jmaLongPeriod : null,
});

// Every agency's report of every event, so a second agency's report is read too.
export function catalogueSpeechReports(events: readonly CatalogueEvent[]): SpeechCatalogueReport[] {
  return events.flatMap((event) => (event.reports.length > 0 ? event.reports : [event])).map(speechReportOf);
}
