// The earthquake reports the received telegrams add to the multi-source
// catalogue: one entry per event, built up over its telegrams.

import type { DmdataCatalogueReport, DmdataReportRecord } from "./dmdata-types";

interface EventState {
  entry: DmdataCatalogueReport | null;
  intensity: string | null;
  intensityAreas: DmdataCatalogueReport["intensityAreas"];
  jmaLongPeriod: DmdataCatalogueReport["jmaLongPeriod"];
}

function issuedMsOf(report: DmdataReportRecord): number {
  return report.issuedAt ? Date.parse(report.issuedAt) : Number.NaN;
}

// The newest telegram per event and type, without tests, failed or undated
// ones; a newest one that was cancelled takes its pair out.
function newestPerEventAndType(reports: readonly DmdataReportRecord[]): DmdataReportRecord[] {
  const newest = new Map<string, DmdataReportRecord>();
  for (const report of reports) {
    if (report.test || report.error !== null || !report.eventId || !Number.isFinite(issuedMsOf(report))) continue;
    const key = `${report.eventId}\u0000${report.type}`;
    const known = newest.get(key);
    if (!known || issuedMsOf(report) > issuedMsOf(known)) newest.set(key, report);
  }
  return [...newest.values()].filter((report) => !report.cancelled).sort((a, b) => issuedMsOf(a) - issuedMsOf(b));
}

export function buildDmdataCatalogue(reports: readonly DmdataReportRecord[]): DmdataCatalogueReport[] {
  const events = new Map<string, EventState>();
  for (const report of newestPerEventAndType(reports)) {
    const eventId = report.eventId!;
    let state = events.get(eventId);
    if (!state) {
      state = { entry: null, intensity: null, intensityAreas: [], jmaLongPeriod: undefined };
      events.set(eventId, state);
    }
    if (report.catalogue) {
      const next: DmdataCatalogueReport = { ...report.catalogue };
      if (next.intensity === null) next.intensity = state.intensity;
      if (next.intensityAreas.length === 0) next.intensityAreas = state.intensityAreas;
      if (!next.jmaLongPeriod && state.jmaLongPeriod) next.jmaLongPeriod = state.jmaLongPeriod;
      state.entry = next;
    }
    const summary = report.intensitySummary;
    if (summary?.mode === "observed" && summary.maximum !== "未知") {
      state.intensity = summary.maximum;
      state.intensityAreas = summary.areas.map((area) => ({ name: area.name, intensity: area.intensity }));
      if (state.entry) {
        state.entry = { ...state.entry, intensity: state.intensity, intensityEstimated: false, intensityAreas: state.intensityAreas };
      }
    }
    if (state.entry) {
      state.intensity = state.entry.intensity;
      state.intensityAreas = state.entry.intensityAreas;
      state.jmaLongPeriod = state.entry.jmaLongPeriod;
    }
  }
  const entries = [...events.values()].flatMap((state) => (state.entry ? [state.entry] : []));
  return entries.sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt));
}

// Merges the telegrams' entries into the JMA catalogue: a JMA report of the
// same event gives way unless it was updated later, and lends its id.
export function mergeWithJmaCatalogue<Report extends { id: string; sourceEventId: string; updatedAt?: string | null }>(
  jmaReports: readonly Report[],
  entries: readonly DmdataCatalogueReport[],
): Array<Report | DmdataCatalogueReport> {
  const byEvent = new Map(entries.map((entry) => [entry.sourceEventId, entry]));
  const used = new Set<string>();
  const merged: Array<Report | DmdataCatalogueReport> = jmaReports.map((report) => {
    const entry = byEvent.get(report.sourceEventId);
    if (!entry) return report;
    used.add(entry.sourceEventId);
    const reportMs = report.updatedAt ? Date.parse(report.updatedAt) : Number.NaN;
    const entryMs = entry.updatedAt ? Date.parse(entry.updatedAt) : Number.NaN;
    if (Number.isFinite(reportMs) && (!Number.isFinite(entryMs) || reportMs > entryMs)) return report;
    return { ...entry, id: report.id };
  });
  for (const entry of entries) if (!used.has(entry.sourceEventId)) merged.push(entry);
  return merged;
}
