// Web Preview's merge of Wolfx EEW messages into one current warning, as the
// back end's store does on the desktop: one state per event, revisions only
// forward, nothing after a cancel, nothing but a cancel after a final report,
// and each delivery taken once.
//
// Times are Unix ms passed in by the caller; the store reads no clock.

import { awaitingFinalReport, eewEventKey, isCancelRecord } from "./eew-rules";
import type { WarningRevision } from "./warning-types";

const BROWSER_EEW_EXPIRY_MS = 300_000;
const SETTLED_RETENTION_MS = 86_400_000;

interface EventState {
  revision: number;
  cancelled: boolean;
  final: boolean;
  // The event's issuer ends it with a final report (fixed by its first record).
  awaitsFinal: boolean;
  touchedAt: number;
}

function receivedMs(record: WarningRevision): number {
  const ms = Date.parse(record.receivedAt);
  return Number.isFinite(ms) ? ms : 0;
}

function issuedMs(record: WarningRevision): number {
  const ms = Date.parse(record.issuedAt);
  return Number.isFinite(ms) ? ms : Number.NEGATIVE_INFINITY;
}

export class BrowserEewStore {
  readonly expiryMs: number;
  readonly historyRetentionMs: number;
  private readonly deliveries = new Map<string, number>();
  private readonly events = new Map<string, EventState>();
  private readonly active = new Map<string, WarningRevision>();

  constructor(expiryMs = BROWSER_EEW_EXPIRY_MS) {
    this.expiryMs = expiryMs;
    this.historyRetentionMs = Math.max(3_600_000, 2 * expiryMs);
  }

  // How long a record stays current after it arrived; Infinity while its final report is awaited.
  retentionOf(record: WarningRevision): number {
    if (isCancelRecord(record)) return this.expiryMs;
    if (awaitingFinalReport(record)) return Number.POSITIVE_INFINITY;
    return SETTLED_RETENTION_MS;
  }

  // Whether the event of `record` is known here and still waits for its final
  // report. Asked of the stored event, not of `record`: a late final report
  // must still reach an event that waits for it.
  isAwaitingFinalReport(record: WarningRevision): boolean {
    const state = this.events.get(eewEventKey(record));
    return state !== undefined && state.awaitsFinal && !state.cancelled && !state.final;
  }

  // A record issued more than the expiry before `nowMs` is old news, unless
  // its event still waits here for its final report (a reconnect's query
  // brings the final report late).
  isStale(record: WarningRevision, nowMs: number): boolean {
    return nowMs - issuedMs(record) > this.expiryMs && !this.isAwaitingFinalReport(record);
  }

  hasDelivery(deliveryKey: string): boolean {
    return this.deliveries.has(deliveryKey);
  }

  // Takes a record; answers the record made active, or null when refused.
  ingest(deliveryKey: string, record: WarningRevision, nowMs: number): WarningRevision | null {
    this.prune(nowMs);
    if (this.deliveries.has(deliveryKey)) return null;
    this.deliveries.set(deliveryKey, nowMs);

    const key = eewEventKey(record);
    const state = this.events.get(key);
    const cancels = isCancelRecord(record);
    const final = record.isFinal === true;
    const terminalNews = (cancels && !state?.cancelled) || (final && !state?.final && !state?.cancelled);
    if (state) {
      if (record.revision < state.revision) return null;
      if (state.cancelled && !cancels) return null;
      if (state.final && !cancels && !final) return null;
      if (record.revision === state.revision && !terminalNews) return null;
    }
    this.events.set(key, {
      revision: record.revision,
      cancelled: cancels || (state?.cancelled ?? false),
      final: final || (state?.final ?? false),
      awaitsFinal: state?.awaitsFinal ?? awaitingFinalReport(record),
      touchedAt: nowMs,
    });
    const activeRecord: WarningRevision =
      cancels || record.messageType === "test" ? record : { ...record, messageType: state ? "update" : "new" };
    this.active.set(key, activeRecord);
    return activeRecord;
  }

  // The active record issued last, after dropping those past their retention.
  current(nowMs: number): WarningRevision | null {
    for (const [key, record] of this.active) {
      if (nowMs - receivedMs(record) <= this.retentionOf(record)) continue;
      this.active.delete(key);
      const state = this.events.get(key);
      if (state) state.cancelled = true;
    }
    this.prune(nowMs);
    let latest: WarningRevision | null = null;
    for (const record of this.active.values()) {
      if (!latest || issuedMs(record) > issuedMs(latest)) latest = record;
    }
    return latest;
  }

  private prune(nowMs: number): void {
    for (const [key, seenAt] of this.deliveries) {
      if (nowMs - seenAt > this.historyRetentionMs) this.deliveries.delete(key);
    }
    for (const [key, state] of this.events) {
      if (nowMs - state.touchedAt > this.historyRetentionMs && !this.active.has(key)) this.events.delete(key);
    }
  }
}
