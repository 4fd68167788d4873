// The catalogue loader: fetches every enabled agency on its own cycle, keeps
// each agency's last good reports and reports each agency's health.
//
// Contract:
// - A failing agency never empties the list: its held reports stay and its
//   health turns "stale" (reports held) or "unavailable" (none yet).
// - One cycle per agency at a time; the next starts `refreshMs` after the
//   previous one ended, success or not. At most four manifest cycles run at
//   once (first come, first served); direct cycles are not limited.
// - After stop nothing is emitted; timers are cleared and requests aborted
//   (on the desktop the native request is cancelled by its id).

import type { FetchedBody } from "@/platform/bounded-fetch";
import { timedSignal } from "@/platform/bounded-fetch";
import { CATALOGUE_TEXTS, parseCwa, parseGeoJson, parseHko, parseManifestBody, parseWolfxList } from "./catalogue-parsers";
import { timeMs, type CatalogueReport } from "./catalogue-report";
import { decodeBody, defaultCatalogueRequest, type CatalogueRequest } from "./catalogue-fetch";
import { directAddresses, earthquakeCatalogueSources, type CatalogueSource } from "./catalogue-sources";
import { createTimer, type Timer } from "@/platform/timers";

export type CatalogueHealthStatus = "disabled" | "connecting" | "ready" | "stale" | "unavailable";

export interface CatalogueSourceHealth {
  source: string;
  status: CatalogueHealthStatus;
  checkedAt: string | null;
  count: number;
  error: string | null;
}

export const LOADER_TEXTS = Object.freeze({
  noAddress: "暂时无法读取数据源，将自动重试",
  unavailable: "数据源暂时不可用",
  hubDown: "Wolfx 地震目录连接已断开，正在自动重连",
  notYet: "尚未收到目录，等待数据源返回",
});

const CATALOGUE_REFRESH_MS = 60_000;
const CYCLE_LIMIT_MS = 24_000;
const MANIFEST_ADDRESS_LIMIT_MS = 16_000;
export const DIRECT_ADDRESS_LIMIT_MS = 11_000;
const MANIFEST_STAGGER_MS = 250;
const MANIFEST_CONCURRENCY = 4;
const WOLFX_FIRST_LIST_MS = 20_000;

// The Wolfx lists (CENC, JMA): the hub on the desktop, the page's own socket in Web Preview.
export interface WolfxListHandlers {
  onMessages(messages: readonly unknown[]): void;
  onConnected(): void;
  onError(text: string): void;
}
export type WolfxListFeed = (handlers: WolfxListHandlers) => () => void;

export interface CatalogueLoaderOptions {
  sources: readonly string[];
  initialEvents?: readonly CatalogueReport[];
  onEvents: (reports: CatalogueReport[]) => void;
  onHealth: (health: CatalogueSourceHealth[]) => void;
  request?: CatalogueRequest;
  refreshMs?: number;
  wolfxFeed?: WolfxListFeed;
  // The JMA very-shallow check: answers the list with confirmed depths marked.
  checkVeryShallow?: (reports: CatalogueReport[], signal: AbortSignal) => Promise<CatalogueReport[]>;
  now?: () => number;
}

function errorText(error: unknown): string {
  if (error instanceof TypeError || (typeof DOMException !== "undefined" && error instanceof DOMException)) return LOADER_TEXTS.noAddress;
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return LOADER_TEXTS.unavailable;
}

// Newest first, equal times in their held order. Each origin is parsed once
// into a column, not in every comparison, and positions are sorted, not a
// wrapper per report: a USGS week holds thousands. A list already in that
// order (as the agencies publish it) is handed on as it is.
function newestFirst(reports: CatalogueReport[]): CatalogueReport[] {
  const n = reports.length;
  const ms = new Float64Array(n);
  let ordered = true;
  for (let i = 0; i < n; i += 1) {
    ms[i] = timeMs(reports[i]!);
    if (i > 0 && ms[i]! > ms[i - 1]!) ordered = false;
  }
  if (ordered) return reports;
  const order = new Array<number>(n);
  for (let i = 0; i < n; i += 1) order[i] = i;
  order.sort((a, b) => ms[b]! - ms[a]! || a - b);
  return order.map((position) => reports[position]!);
}

function parseDirect(source: CatalogueSource, body: FetchedBody, address: string): CatalogueReport[] {
  let json: unknown;
  try {
    json = JSON.parse(decodeBody(body));
  } catch {
    throw new Error(CATALOGUE_TEXTS.format);
  }
  switch (source.id) {
    case "usgs": case "emsc": return parseGeoJson(source.id, json);
    case "hko": return parseHko(json);
    default: return parseCwa(json, new URL(address).origin);
  }
}

export function startCatalogueLoader(options: CatalogueLoaderOptions): () => void {
  const now = options.now ?? Date.now;
  const refreshMs = options.refreshMs ?? CATALOGUE_REFRESH_MS;
  const request = options.request ?? defaultCatalogueRequest;
  const enabled = new Set(options.sources);
  const held = new Map<string, CatalogueReport[]>();
  for (const report of options.initialEvents ?? []) {
    if (!enabled.has(report.source)) continue;
    const list = held.get(report.source);
    if (list) list.push(report);
    else held.set(report.source, [report]);
  }
  const health = new Map<string, CatalogueSourceHealth>(
    earthquakeCatalogueSources.map((source) => [
      source.id,
      {
        source: source.id,
        status: enabled.has(source.id) ? "connecting" : "disabled",
        checkedAt: null,
        count: held.get(source.id)?.length ?? 0,
        error: null,
      },
    ]),
  );
  const stop = new AbortController();
  let stopped = false;

  // Every agency's held reports in one list of its final length.
  const heldReports = () => {
    let total = 0;
    for (const list of held.values()) total += list.length;
    const all = new Array<CatalogueReport>(total);
    let at = 0;
    for (const list of held.values()) for (let i = 0; i < list.length; i += 1) all[at++] = list[i]!;
    return all;
  };
  const emitEvents = () => {
    if (!stopped) options.onEvents(newestFirst(heldReports()));
  };
  const emitHealth = () => {
    if (!stopped) options.onHealth([...health.values()].map((entry) => ({ ...entry })));
  };
  const timers = new Set<Timer>();
  const later = (wait: number, run: () => void) => {
    if (stopped) return;
    const timer = createTimer();
    timers.add(timer);
    timer.start(wait, () => {
      timers.delete(timer);
      if (!stopped) run();
    });
  };

  const succeed = (id: string, reports: CatalogueReport[]) => {
    held.set(id, reports);
    health.set(id, { source: id, status: "ready", checkedAt: new Date(now()).toISOString(), count: reports.length, error: null });
    emitEvents();
    emitHealth();
  };
  const fail = (id: string, text: string) => {
    const entry = health.get(id)!;
    const count = held.get(id)?.length ?? 0;
    health.set(id, { ...entry, status: count > 0 ? "stale" : "unavailable", count, error: text });
    emitHealth();
  };

  // ------------------------------------------------------------ fetch cycles
  let manifestActive = 0;
  const manifestQueue: Array<() => void> = [];
  const releaseManifest = () => {
    manifestActive -= 1;
    const next = manifestQueue.shift();
    if (next && !stopped) {
      manifestActive += 1;
      next();
    }
  };

  async function cycle(source: CatalogueSource): Promise<void> {
    const manifest = source.route === "manifest";
    const addresses = manifest ? [source.url!] : directAddresses(source.id);
    const overall = timedSignal(CYCLE_LIMIT_MS, stop.signal);
    let lastError: unknown = new Error(LOADER_TEXTS.noAddress);
    try {
      for (const address of addresses) {
        if (overall.signal.aborted) break;
        try {
          const body = await request(address, overall.signal, manifest ? MANIFEST_ADDRESS_LIMIT_MS : DIRECT_ADDRESS_LIMIT_MS);
          if (stopped) return;
          const reports = manifest
            ? parseManifestBody(source.id, source.format!, decodeBody(body, source.charset), now())
            : parseDirect(source, body, address);
          succeed(source.id, reports);
          return;
        } catch (error) {
          lastError = error;
        }
      }
      if (!stopped) fail(source.id, errorText(lastError));
    } finally {
      overall.done();
    }
  }

  const runCycle = (source: CatalogueSource) => {
    const finish = () => {
      if (source.route === "manifest") releaseManifest();
      later(refreshMs, () => runCycle(source));
    };
    const start = () => void cycle(source).finally(finish);
    if (source.route !== "manifest") return start();
    if (manifestActive < MANIFEST_CONCURRENCY) {
      manifestActive += 1;
      start();
    } else {
      manifestQueue.push(start);
    }
  };

  // ------------------------------------------------------------ Wolfx lists
  let jmaSequence = 0;
  const applyJma = (reports: CatalogueReport[]) => {
    succeed("jma", reports);
    const check = options.checkVeryShallow;
    if (!check) return;
    const sequence = ++jmaSequence;
    void check(reports, stop.signal).then(
      (checked) => {
        if (stopped || sequence !== jmaSequence) return;
        if (checked.some((report, index) => report !== reports[index])) succeed("jma", checked);
      },
      () => undefined,
    );
  };

  const wolfxIds = (["cenc", "jma"] as const).filter((id) => enabled.has(id));
  let closeWolfx: (() => void) | null = null;
  if (wolfxIds.length > 0 && options.wolfxFeed) {
    closeWolfx = options.wolfxFeed({
      onMessages: (messages) => {
        for (const message of messages) {
          if (typeof message !== "object" || message === null) continue;
          const type = String((message as { type?: unknown }).type ?? "").toLowerCase();
          const id = type === "cenc_eqlist" ? "cenc" : type === "jma_eqlist" ? "jma" : null;
          if (!id || !enabled.has(id)) continue;
          const reports = parseWolfxList(id, message as Record<string, unknown>);
          if (reports.length === 0) continue;
          if (id === "jma") applyJma(reports);
          else succeed(id, reports);
        }
      },
      onConnected: () => {
        let changed = false;
        for (const id of wolfxIds) {
          const entry = health.get(id)!;
          if (entry.status === "stale" && entry.count > 0) {
            health.set(id, { ...entry, status: "ready", error: null });
            changed = true;
          }
        }
        if (changed) emitHealth();
      },
      onError: (text) => {
        for (const id of wolfxIds) {
          const entry = health.get(id)!;
          const count = held.get(id)?.length ?? 0;
          health.set(id, { ...entry, status: count > 0 ? "stale" : "unavailable", count, error: text });
        }
        emitHealth();
      },
    });
    later(WOLFX_FIRST_LIST_MS, () => {
      let changed = false;
      for (const id of wolfxIds) {
        const entry = health.get(id)!;
        if (entry.status === "connecting") {
          health.set(id, { ...entry, error: LOADER_TEXTS.notYet });
          changed = true;
        }
      }
      if (changed) emitHealth();
    });
  }

  emitHealth();
  if (held.size > 0) emitEvents();
  const fetched = earthquakeCatalogueSources.filter((source) => enabled.has(source.id) && source.route !== "wolfx");
  fetched.forEach((source, index) => {
    if (source.route === "direct") runCycle(source);
    else later(index * MANIFEST_STAGGER_MS, () => runCycle(source));
  });

  return () => {
    if (stopped) return;
    stopped = true;
    for (const timer of timers) timer.cancel();
    timers.clear();
    manifestQueue.length = 0;
    stop.abort(new DOMException("Request cancelled", "AbortError"));
    closeWolfx?.();
  };
}

