// When a report is on screen: from shortly before its report time until its
// event is superseded, expires, or (final and retracted reports) a short
// while after the report.
import { eventLocation } from "./location";
import type { HypReport } from "./report-types";

const LEAD_MS = 2_000;
const FINAL_SHOWN_MS = 5_000;
const UNLOCATED_SHOWN_MS = 300_000;
const UNLOCATED_CLOSED_SHOWN_MS = 30_000;

function publishedExpiry(report: HypReport): number {
  const expiresAt = report.event.publishedLocation?.expiresAt;
  if (typeof expiresAt === "number") return expiresAt;
  if (typeof expiresAt === "string") {
    const parsed = Date.parse(expiresAt);
    if (Number.isFinite(parsed)) return parsed;
  }
  return Number.POSITIVE_INFINITY;
}

export function isReportVisible(report: HypReport, t: number): boolean {
  const event = report.event;
  if ((event.supersededBy !== null && event.supersededBy !== undefined) || publishedExpiry(report) <= t) return false;
  const from = report.reportedAt - LEAD_MS;
  if (t < from) return false;
  const retracted = event.status === "retracted";
  if (report.localDisplayUntil !== undefined && !retracted) return t <= report.localDisplayUntil;
  const kind = eventLocation(event)?.kind ?? null;
  if (kind === "published" || kind === "estimate") {
    if (retracted) return false;
    const final = event.status === "finalized" || (kind === "published" && event.publishedLocation?.isFinal === true);
    return !final || t <= report.reportedAt + FINAL_SHOWN_MS;
  }
  const closed = retracted || event.status === "finalized";
  return t <= from + (closed ? UNLOCATED_CLOSED_SHOWN_MS : UNLOCATED_SHOWN_MS);
}
