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

// One loader's state, shared by its operations below.
interface LoaderState {
  options: CatalogueLoaderOptions;
  now: () => number;
  refreshMs: number;
  request: CatalogueRequest;
  enabled: Set<string>;
  // Each agency's reports, as last read.
  held: Map<string, CatalogueReport[]>;
  health: Map<string, CatalogueSourceHealth>;
  stop: AbortController;
  stopped: boolean;
  timers: Set<Timer>;
  manifestActive: number;
  manifestQueue: Array<() => void>;
  jmaSequence: number;
  // Whether every fetched agency has answered once since the start.
  firstRoundDone: boolean;
}

function initialHeld(options: CatalogueLoaderOptions, enabled: Set<string>): Map<string, CatalogueReport[]> {
  const held = new Map<string, CatalogueReport[]>();
  for (const report of options.initialEvents ?? []) {
    if (!enabled.has(report.source)) continue;
    const list = held.get(report.source);
    if (list) list.push(report);
    else held.set(report.source, [report]);
  }
  return held;
}

function initialHealth(enabled: Set<string>, held: Map<string, CatalogueReport[]>): Map<string, CatalogueSourceHealth> {
  return new Map<string, CatalogueSourceHealth>(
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
}

// Every agency's held reports in one list of its final length.
function heldReports(state: LoaderState): CatalogueReport[] {
  let total = 0;
  for (const list of state.held.values()) total += list.length;
  const all = new Array<CatalogueReport>(total);
  let at = 0;
  for (const list of state.held.values()) for (let i = 0; i < list.length; i += 1) all[at++] = list[i]!;
  return all;
}

function emitEvents(state: LoaderState): void {
  if (!state.stopped) state.options.onEvents(newestFirst(heldReports(state)));
}

function emitHealth(state: LoaderState): void {
  if (state.stopped) return;
  state.options.onHealth([...state.health.values()].map((entry) => ({ ...entry })));
  markFirstRound(state);
}

// The page's timeline shows when the start's first round is through: until
// then an answer lands every quarter second or so (the agencies are staggered).
function markFirstRound(state: LoaderState): void {
  if (state.firstRoundDone) return;
  const waiting = earthquakeCatalogueSources.some(
    (source) => source.route !== "wolfx" && state.health.get(source.id)?.status === "connecting",
  );
  if (waiting) return;
  state.firstRoundDone = true;
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark("catalogue:first-round");
}

function later(state: LoaderState, wait: number, run: () => void): void {
  if (state.stopped) return;
  const timer = createTimer();
  state.timers.add(timer);
  timer.start(wait, () => {
    state.timers.delete(timer);
    if (!state.stopped) run();
  });
}

function succeed(state: LoaderState, id: string, reports: CatalogueReport[]): void {
  state.held.set(id, reports);
  state.health.set(id, { source: id, status: "ready", checkedAt: new Date(state.now()).toISOString(), count: reports.length, error: null });
  emitEvents(state);
  emitHealth(state);
}

// A source's failure: stale while it still holds reports, else unavailable.
function markFailed(state: LoaderState, id: string, text: string): void {
  const entry = state.health.get(id)!;
  const count = state.held.get(id)?.length ?? 0;
  state.health.set(id, { ...entry, status: count > 0 ? "stale" : "unavailable", count, error: text });
}

// ------------------------------------------------------------ fetch cycles

function releaseManifest(state: LoaderState): void {
  state.manifestActive -= 1;
  const next = state.manifestQueue.shift();
  if (next && !state.stopped) {
    state.manifestActive += 1;
    next();
  }
}

async function cycle(state: LoaderState, source: CatalogueSource): Promise<void> {
  const manifest = source.route === "manifest";
  const addresses = manifest ? [source.url!] : directAddresses(source.id);
  const overall = timedSignal(CYCLE_LIMIT_MS, state.stop.signal);
  let lastError: unknown = new Error(LOADER_TEXTS.noAddress);
  try {
    for (const address of addresses) {
      if (overall.signal.aborted) break;
      try {
        const body = await state.request(address, overall.signal, manifest ? MANIFEST_ADDRESS_LIMIT_MS : DIRECT_ADDRESS_LIMIT_MS);
        if (state.stopped) return;
        const reports = manifest
          ? parseManifestBody(source.id, source.format!, decodeBody(body, source.charset), state.now())
          : parseDirect(source, body, address);
        succeed(state, source.id, reports);
        return;
      } catch (error) {
        lastError = error;
      }
    }
    if (!state.stopped) {
      markFailed(state, source.id, errorText(lastError));
      emitHealth(state);
    }
  } finally {
    overall.done();
  }
}

function runCycle(state: LoaderState, source: CatalogueSource): void {
  const finish = () => {
    if (source.route === "manifest") releaseManifest(state);
    later(state, state.refreshMs, () => runCycle(state, source));
  };
  const start = () => void cycle(state, source).finally(finish);
  if (source.route !== "manifest") return start();
  if (state.manifestActive < MANIFEST_CONCURRENCY) {
    state.manifestActive += 1;
    start();
  } else {
    state.manifestQueue.push(start);
  }
}

// ------------------------------------------------------------ Wolfx lists

function applyJma(state: LoaderState, reports: CatalogueReport[]): void {
  succeed(state, "jma", reports);
  const check = state.options.checkVeryShallow;
  if (!check) return;
  const sequence = ++state.jmaSequence;
  void check(reports, state.stop.signal).then(
    (checked) => {
      if (state.stopped || sequence !== state.jmaSequence) return;
      if (checked.some((report, index) => report !== reports[index])) succeed(state, "jma", checked);
    },
    () => undefined,
  );
}

function onWolfxMessages(state: LoaderState, messages: readonly unknown[]): void {
  for (const message of messages) {
    if (typeof message !== "object" || message === null) continue;
    const type = String((message as { type?: unknown }).type ?? "").toLowerCase();
    const id = type === "cenc_eqlist" ? "cenc" : type === "jma_eqlist" ? "jma" : null;
    if (!id || !state.enabled.has(id)) continue;
    const reports = parseWolfxList(id, message as Record<string, unknown>);
    if (reports.length === 0) continue;
    if (id === "jma") applyJma(state, reports);
    else succeed(state, id, reports);
  }
}

// Health entries of `ids` changed by `change` (null leaves one as it is); emitted once if any changed.
function updateHealth(state: LoaderState, ids: readonly string[], change: (entry: CatalogueSourceHealth) => CatalogueSourceHealth | null): void {
  let changed = false;
  for (const id of ids) {
    const next = change(state.health.get(id)!);
    if (!next) continue;
    state.health.set(id, next);
    changed = true;
  }
  if (changed) emitHealth(state);
}

function openWolfxLists(state: LoaderState, feed: WolfxListFeed, wolfxIds: readonly string[]): () => void {
  const close = feed({
    onMessages: (messages) => onWolfxMessages(state, messages),
    onConnected: () =>
      updateHealth(state, wolfxIds, (entry) => (entry.status === "stale" && entry.count > 0 ? { ...entry, status: "ready", error: null } : null)),
    onError: (text) => {
      for (const id of wolfxIds) markFailed(state, id, text);
      emitHealth(state);
    },
  });
  later(state, WOLFX_FIRST_LIST_MS, () =>
    updateHealth(state, wolfxIds, (entry) => (entry.status === "connecting" ? { ...entry, error: LOADER_TEXTS.notYet } : null)),
  );
  return close;
}

export function startCatalogueLoader(options: CatalogueLoaderOptions): () => void {
  const enabled = new Set(options.sources);
  const held = initialHeld(options, enabled);
  const state: LoaderState = {
    options,
    now: options.now ?? Date.now,
    refreshMs: options.refreshMs ?? CATALOGUE_REFRESH_MS,
    request: options.request ?? defaultCatalogueRequest,
    enabled,
    held,
    health: initialHealth(enabled, held),
    stop: new AbortController(),
    stopped: false,
    timers: new Set(),
    manifestActive: 0,
    manifestQueue: [],
    jmaSequence: 0,
    firstRoundDone: false,
  };

  const wolfxIds = (["cenc", "jma"] as const).filter((id) => enabled.has(id));
  const closeWolfx = wolfxIds.length > 0 && options.wolfxFeed ? openWolfxLists(state, options.wolfxFeed, wolfxIds) : null;

  emitHealth(state);
  if (held.size > 0) emitEvents(state);
  const fetched = earthquakeCatalogueSources.filter((source) => enabled.has(source.id) && source.route !== "wolfx");
  fetched.forEach((source, index) => {
    if (source.route === "direct") runCycle(state, source);
    else later(state, index * MANIFEST_STAGGER_MS, () => runCycle(state, source));
  });

  return () => {
    if (state.stopped) return;
    state.stopped = true;
    for (const timer of state.timers) timer.cancel();
    state.timers.clear();
    state.manifestQueue.length = 0;
    state.stop.abort(new DOMException("Request cancelled", "AbortError"));
    closeWolfx?.();
  };
}
