// Fetches the latest tsunami telegrams from the DMDATA history whenever the
// connection (re)starts, so that no warning is missed across a gap.
//
// A change of the sync key opens a gap at the time of the change. Each run
// lists VTSE41, then VTSE51 and VTSE52 of the warnings' events, newest first:
// everything received during the gap is read, and of the older telegrams only
// the newest of each title. Success closes the gap; a failure is kept as the
// sync error and retried after a minute unless it is a key or permission
// problem. A newer run makes older ones stop quietly.

import { shallowRef, type ShallowRef } from "vue";
import type { DmdataDelivery, DmdataReportRecord } from "./dmdata-types";

export const TSUNAMI_SYNC_RETRY_MS = 60_000;
const SYNC_TYPES = ["VTSE41", "VTSE51", "VTSE52"] as const;
const NOT_RETRIED = new Set(["http_401", "http_402", "http_403", "missing_key"]);
// Bounds on one run: pages per type and telegrams read.
const MAX_PAGES = 50;
const MAX_READS = 200;

export type TsunamiSyncKey = readonly [number, number | null, string | null];

export interface TsunamiSyncDeps {
  request(action: "history_list" | "history_read", input: unknown): Promise<unknown>;
  // Reads a historical telegram into the store; null when it was not read.
  ingest(delivery: DmdataDelivery): DmdataReportRecord | null;
  isRead(id: string): boolean;
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface TsunamiHistorySync {
  setKey(key: TsunamiSyncKey | null): void;
  error: ShallowRef<string | null>;
  // The running sync, for tests and the self-test.
  idle(): Promise<void>;
  dispose(): void;
}

class SyncFailure extends Error {}
class Superseded extends Error {}

interface ListedItem {
  id: string;
  type: string;
  test: boolean;
  title: string;
  eventIds: string[];
  receivedAt: number;
}

function listedItem(value: unknown): ListedItem | null {
  if (!value || typeof value !== "object") return null;
  const item = value as { id?: unknown; head?: { type?: unknown; test?: unknown }; xmlReport?: unknown; receivedAt?: unknown };
  if (typeof item.id !== "string" || item.id === "") return null;
  const head = (item.xmlReport as { head?: { title?: unknown; eventId?: unknown } } | null)?.head;
  const received = typeof item.receivedAt === "string" ? Date.parse(item.receivedAt) : Number.NaN;
  return {
    id: item.id,
    type: typeof item.head?.type === "string" ? item.head.type : "",
    test: item.head?.test === true,
    title: typeof head?.title === "string" ? head.title : "",
    eventIds: typeof head?.eventId === "string" ? head.eventId.split(/\s+/).filter((id) => id !== "") : [],
    receivedAt: received,
  };
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

function keyText(key: TsunamiSyncKey | null): string {
  return key === null ? "" : JSON.stringify(key);
}

export function createTsunamiHistorySync(deps: TsunamiSyncDeps): TsunamiHistorySync {
  const error = shallowRef<string | null>(null);
  let key: TsunamiSyncKey | null = null;
  let started = false;
  let gapStart: number | null = null;
  let generation = 0;
  let retry: unknown = null;
  let running: Promise<void> = Promise.resolve();
  let disposed = false;

  function clearRetry(): void {
    if (retry !== null) deps.clearTimer(retry);
    retry = null;
  }

  async function runOnce(run: number): Promise<void> {
    const gap = gapStart ?? deps.now();
    const check = () => {
      if (run !== generation || disposed) throw new Superseded();
    };
    const warningEvents = new Set<string>();
    const seenTitles = new Set<string>();
    let reads = 0;
    for (const type of SYNC_TYPES) {
      if (type !== "VTSE41" && warningEvents.size === 0) break;
      const cursors = new Set<string>();
      let cursor: string | null = null;
      for (let page = 0; page < MAX_PAGES; page++) {
        const answer = (await deps.request("history_list", {
          kind: "telegram",
          type,
          ...(cursor ? { cursorToken: cursor } : {}),
        })) as { items?: unknown; nextToken?: unknown } | null;
        check();
        if (!answer || !Array.isArray(answer.items)) throw new SyncFailure("invalid_response");
        const items = answer.items.map(listedItem);
        for (const item of items) {
          if (!item || item.type !== type || item.test) continue;
          const titleKey = type === "VTSE41" ? type : item.title;
          const inGap = item.receivedAt >= gap;
          if (type !== "VTSE41" && !item.eventIds.some((id) => warningEvents.has(id))) continue;
          if (seenTitles.has(titleKey) && !inGap) continue;
          seenTitles.add(titleKey);
          if (type === "VTSE41") for (const id of item.eventIds) warningEvents.add(id);
          if (deps.isRead(item.id)) continue;
          if (++reads > MAX_READS) throw new SyncFailure("response_too_large");
          const telegram = (await deps.request("history_read", { id: item.id })) as DmdataDelivery | null;
          check();
          if (
            !telegram ||
            telegram.id !== item.id ||
            telegram.head?.type !== type ||
            telegram.classification !== "telegram.earthquake" ||
            telegram.format !== "xml" ||
            telegram.head?.test === true
          ) {
            throw new SyncFailure("invalid_response");
          }
          const report = deps.ingest({ ...telegram, historical: true });
          if (report && !report.tsunami && !report.tsunamiDetails) throw new SyncFailure("invalid_response");
        }
        const last = items[items.length - 1];
        const next = typeof answer.nextToken === "string" && answer.nextToken !== "" ? answer.nextToken : null;
        if (!last || !(last.receivedAt >= gap) || !next) break;
        if (cursors.has(next)) throw new SyncFailure("invalid_cursor");
        cursors.add(next);
        cursor = next;
      }
    }
  }

  function start(): void {
    const run = ++generation;
    clearRetry();
    if (key === null || disposed) return;
    running = runOnce(run).then(
      () => {
        if (run !== generation) return;
        error.value = null;
        gapStart = null;
      },
      (reason: unknown) => {
        if (reason instanceof Superseded || run !== generation) return;
        const message = messageOf(reason);
        error.value = message;
        if (!NOT_RETRIED.has(message)) retry = deps.setTimer(() => ((retry = null), start()), TSUNAMI_SYNC_RETRY_MS);
      },
    );
  }

  return {
    error,
    setKey(next) {
      if (started && keyText(next) === keyText(key)) return;
      if (gapStart === null) gapStart = deps.now();
      started = true;
      key = next;
      start();
    },
    idle: () => running,
    dispose() {
      disposed = true;
      generation++;
      clearRetry();
    },
  };
}
