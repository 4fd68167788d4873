// The rules that tie EEW records together: which feed family a record belongs
// to, which event it is, whether its issuer sends final reports, which sound a
// change deserves, and which changes are news for the user.

import { translateText } from "@/i18n/text-tables";
import type { EewCueId } from "./alert-sounds";
import type { WarningRevision } from "./warning-types";

// The cues a change of the live warning can play.
export type EewChangeCue = Extract<EewCueId, "eew-new" | "eew-alert" | "eew-update" | "eew-final" | "eew-cancel">;

const JMA_LABEL = "日本气象厅";
const JMA_FEEDS = new Set(["wolfx-eew", "dmdata-eew"]);

// The same JMA event is one group whether it came over Wolfx or DMDATA.
export function eewSourceGroup(record: Pick<WarningRevision, "source" | "rawSourceLabel">): string {
  const id = record.source?.id ?? "";
  return JMA_FEEDS.has(id) && record.rawSourceLabel === JMA_LABEL ? "jma-eew" : id;
}

export function eewEventKey(record: Pick<WarningRevision, "source" | "rawSourceLabel" | "sourceEventId">): string {
  return [eewSourceGroup(record), record.rawSourceLabel, record.sourceEventId].join(":");
}

const WITHOUT_FINAL_REPORTS = /cenc|sc_eew|fj_eew|cq_eew|cwa|中国地震台网|四川省地震局|福建省地震局|福建局|重庆市地震局|中央气象署/i;
const WITH_FINAL_REPORTS = /jma|日本气象厅|気象庁/i;

// Whether the issuer ends an event with a final report.
export function requiresFinalReport(record: Pick<WarningRevision, "source" | "rawSourceLabel" | "isFinal">): boolean {
  const text = `${record.source?.id ?? ""} ${record.rawSourceLabel ?? ""}`;
  if (WITHOUT_FINAL_REPORTS.test(text)) return false;
  return typeof record.isFinal === "boolean" || WITH_FINAL_REPORTS.test(text);
}

export function awaitingFinalReport(record: Pick<WarningRevision, "source" | "rawSourceLabel" | "isFinal">): boolean {
  return requiresFinalReport(record) && record.isFinal !== true;
}

export function isAlertRecord(record: Pick<WarningRevision, "severity">): boolean {
  return record.severity === "severe" || record.severity === "extreme";
}

export function isCancelRecord(record: Pick<WarningRevision, "messageType">): boolean {
  return record.messageType === "cancel" || record.messageType === "expire";
}

function sameEvent(a: WarningRevision, b: WarningRevision): boolean {
  return a.sourceEventId === b.sourceEventId && eewSourceGroup(a) === eewSourceGroup(b);
}

function sameIssue(a: WarningRevision, b: WarningRevision): boolean {
  return (
    sameEvent(a, b) &&
    a.revision === b.revision &&
    a.messageType === b.messageType &&
    (a.isFinal === true) === (b.isFinal === true) &&
    isAlertRecord(a) === isAlertRecord(b)
  );
}

// The sound a change from `previous` to `next` deserves, or null.
export function selectEewCue(previous: WarningRevision | null, next: WarningRevision | null): EewChangeCue | null {
  if (!next || next.isTest) return null;
  if (previous && sameIssue(previous, next)) return null;
  if (isCancelRecord(next)) return "eew-cancel";
  const same = previous !== null && sameEvent(previous, next);
  if (isAlertRecord(next) && (!same || !isAlertRecord(previous))) return "eew-alert";
  if (next.isFinal === true) return "eew-final";
  if (same) return next.revision > previous.revision || next.messageType === "update" ? "eew-update" : null;
  return "eew-new";
}

// A new event or a new report of one: what brings the window forward and marks the earthquake page.
export function isEewNews(previous: WarningRevision | null, next: WarningRevision | null): boolean {
  if (!next || next.isTest) return false;
  if (next.messageType !== "new" && next.messageType !== "update") return false;
  return !previous || previous.sourceEventId !== next.sourceEventId || previous.revision !== next.revision;
}

export interface EewAttention {
  tone: "critical" | "caution";
  label: string;
}

export function eewAttentionFor(record: WarningRevision): EewAttention {
  return isAlertRecord(record)
    ? { tone: "critical", label: translateText("eewCard.newAlert") }
    : { tone: "caution", label: translateText("eewCard.newForecast") };
}
