// The local API's "/v1/observations/ground-motion" route: one page of the
// official strong-motion list, read through the back end's observation bridge
// and answered as { rows, total, page, pageCount, sourceUrl, fetchedAt }.
//
// Contract:
// - start/end are dates from 2020-01-01 on, at most 31 days apart; page 1–5000
//   ("Invalid query").
// - Upstream pages are cached 5 minutes (100 at most); identical requests in
//   flight share one call; a third distinct call while two run fails "BUSY".
// - A page above 1 reads page 1 first for the totals the list needs to page.
// - Every failure rejects with an Error whose message is the route's English
//   error text; the router turns it into its error answer.

import { EARLIEST_DATE, PUBLIC_CELL_COUNT, rangeAllowed, addDays } from "./ground-motion-records";
import { bytesUpTo } from "./ground-motion-sources";
import { timedSignal } from "@/platform/bounded-fetch";

export const ROUTE_TEXTS = Object.freeze({
  invalidQuery: "Invalid query",
  busy: "BUSY",
  unavailable: "Upstream unavailable",
  budget: "Upstream response exceeds byte budget",
  unexpectedPage: "Unexpected upstream page",
  changedColumns: "Changed upstream columns",
  missingPagination: "Missing pagination",
  invalidPagination: "Invalid pagination",
  paginationChanged: "Upstream pagination changed",
  pageOutOfRange: "Page out of range",
  timedOut: "Upstream timed out",
});

const ROUTE_CACHE_MS = 5 * 60_000;
const ROUTE_CACHE_ENTRIES = 100;
const ROUTE_CONCURRENT_CALLS = 2;
const ROUTE_BYTE_BUDGET = 1024 * 1024;
const ROUTE_TIMEOUT_MS = 15_000;
const ROUTE_MAX_PAGE = 5000;
const REPORT_PATH = "/datashare/report.shtml";
const PAGE_MARKER = "ground_motion_list_guid_report1";
const CELL_CLASS = "cls-data-td-listform";
const PAGINATION_INPUT = "ground_motion_list_url_id";
const NO_DATA = "暂无数据";

interface GroundMotionPage {
  rows: string[][];
  total: number;
  page: number;
  pageCount: number;
  sourceUrl: string;
  fetchedAt: string;
}

interface GroundMotionRouteDeps {
  fetch: typeof fetch;
  base: () => string;
  now: () => number;
  timeoutMs?: number;
}

interface UpstreamPage {
  rows: string[][];
  total: number;
  page: number;
  pageCount: number;
}

// ---------------------------------------------------------------- page reading

function decodeEntities(text: string): string {
  return text.replace(/&nbsp;/gi, " ").replace(/&amp;/gi, "&");
}

function cellText(html: string): string {
  return decodeEntities(html.replace(/<[^>]*>/g, "")).replace(/\s+/g, " ").trim();
}

const ROW = /<tr\b[^>]*>([\s\S]*?)<\/tr\s*>/gi;
const CELL = /<td\b([^>]*)>([\s\S]*?)<\/td\s*>/gi;

function hasCellClass(attributes: string): boolean {
  const match = /\bclass\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(attributes);
  const classes = match ? (match[2] ?? match[3] ?? match[4] ?? "") : "";
  return classes.split(/\s+/).includes(CELL_CLASS);
}

// The data rows of a list page (cells of the list class only).
export function listRows(html: string): string[][] {
  const rows: string[][] = [];
  for (const row of html.matchAll(ROW)) {
    const cells: string[] = [];
    for (const cell of row[1]!.matchAll(CELL)) if (hasCellClass(cell[1]!)) cells.push(cellText(cell[2]!));
    if (cells.length === 0) continue;
    if (cells.length === 1 && cells[0] === NO_DATA) continue;
    if (cells.length !== PUBLIC_CELL_COUNT) throw new Error(ROUTE_TEXTS.changedColumns);
    rows.push(cells);
  }
  return rows;
}

function paginationValue(html: string): string | null {
  for (const input of html.matchAll(/<input\b[^>]*>/gi)) {
    const tag = input[0];
    const named = new RegExp(`\\b(?:id|name)\\s*=\\s*["']?${PAGINATION_INPUT}["'\\s>/]`, "i").test(tag);
    if (!named) continue;
    const value = /\bvalue\s*=\s*("([^"]*)"|'([^']*)')/i.exec(tag);
    return value ? decodeEntities(value[2] ?? value[3] ?? "") : null;
  }
  return null;
}

function wholeNumber(text: string | null): number | null {
  return text !== null && /^\d{1,9}$/.test(text) ? Number(text) : null;
}

// Rows and pagination of one upstream page; `asked` is the page requested.
export function readListPage(html: string, asked: number): UpstreamPage {
  if (!html.includes(PAGE_MARKER)) throw new Error(ROUTE_TEXTS.unexpectedPage);
  const rows = listRows(html);
  const value = paginationValue(html);
  if (value === null) throw new Error(ROUTE_TEXTS.missingPagination);
  const query = new URLSearchParams(value.includes("?") ? value.slice(value.indexOf("?") + 1) : value);
  const empty = rows.length === 0;
  const total = wholeNumber(query.get("report1_RECORDCOUNT")) ?? (empty ? 0 : null);
  const page = wholeNumber(query.get("report1_PAGENO"));
  const pageCount = wholeNumber(query.get("report1_PAGECOUNT")) ?? (empty ? 1 : null);
  if (total === null || page === null || pageCount === null) throw new Error(ROUTE_TEXTS.missingPagination);
  if (page < 1 || pageCount < 1 || page > pageCount || rows.length > total || (total === 0) !== empty) {
    throw new Error(ROUTE_TEXTS.invalidPagination);
  }
  if (total > 0 && page !== asked) throw new Error(ROUTE_TEXTS.paginationChanged);
  return { rows, total, page, pageCount };
}

// ---------------------------------------------------------------- transport

function queryOf(query: URLSearchParams): { start: string; end: string; page: number } {
  const start = query.get("start") ?? "";
  const end = query.get("end") ?? "";
  const pageText = query.get("page") ?? "1";
  const page = /^\d{1,4}$/.test(pageText) ? Number(pageText) : NaN;
  if (!rangeAllowed(start, end) || start < EARLIEST_DATE || !(page >= 1 && page <= ROUTE_MAX_PAGE)) {
    throw new Error(ROUTE_TEXTS.invalidQuery);
  }
  return { start, end, page };
}

function upstreamUrl(base: string, start: string, end: string, page: number, totals?: UpstreamPage): string {
  const params = new URLSearchParams({
    PAGEID: "ground_motion_list",
    begtime: start,
    endtime: addDays(end, 1),
    minM: "4",
    maxM: "10",
    report1_PAGENO: String(page),
  });
  if (totals) {
    params.set("report1_RECORDCOUNT", String(totals.total));
    params.set("report1_PAGECOUNT", String(totals.pageCount));
    params.set("report1_ALLDATASETS_RECORDCOUNT", `report1__default_default_default_key__default_default_default_key=${totals.total};`);
  }
  return `${base.replace(/\/+$/, "")}${REPORT_PATH}?${params.toString()}`;
}

interface CacheEntry {
  at: number;
  page: UpstreamPage;
}

export function createGroundMotionRoute(deps: GroundMotionRouteDeps): (query: URLSearchParams) => Promise<Response> {
  const cache = new Map<string, CacheEntry>();
  const inFlight = new Map<string, Promise<UpstreamPage>>();
  const timeoutMs = deps.timeoutMs ?? ROUTE_TIMEOUT_MS;

  async function call(url: string, asked: number): Promise<UpstreamPage> {
    const timed = timedSignal(timeoutMs, undefined, () => new Error(ROUTE_TEXTS.timedOut));
    try {
      const response = await deps.fetch(url, { signal: timed.signal, redirect: "error" });
      if (response.status < 200 || response.status > 299) {
        void response.body?.cancel().catch(() => {});
        throw new Error(ROUTE_TEXTS.unavailable);
      }
      const bytes = await bytesUpTo(response, ROUTE_BYTE_BUDGET);
      if (bytes === null) throw new Error(ROUTE_TEXTS.budget);
      const html = new TextDecoder("utf-8").decode(bytes);
      return readListPage(html, asked);
    } catch (error) {
      if (timed.signal.aborted) throw new Error(ROUTE_TEXTS.timedOut);
      throw error;
    } finally {
      timed.done();
    }
  }

  function upstream(url: string, asked: number): Promise<UpstreamPage> {
    const now = deps.now();
    const cached = cache.get(url);
    if (cached && now - cached.at < ROUTE_CACHE_MS && now >= cached.at) return Promise.resolve(cached.page);
    if (cached) cache.delete(url);
    const shared = inFlight.get(url);
    if (shared) return shared;
    if (inFlight.size >= ROUTE_CONCURRENT_CALLS) return Promise.reject(new Error(ROUTE_TEXTS.busy));
    const running = call(url, asked)
      .then((page) => {
        cache.set(url, { at: deps.now(), page });
        while (cache.size > ROUTE_CACHE_ENTRIES) cache.delete(cache.keys().next().value!);
        return page;
      })
      .finally(() => inFlight.delete(url));
    inFlight.set(url, running);
    return running;
  }

  return async (query) => {
    const { start, end, page } = queryOf(query);
    const base = deps.base();
    let url = upstreamUrl(base, start, end, 1);
    let answer = await upstream(url, 1);
    if (page > 1) {
      if (page > answer.pageCount) throw new Error(ROUTE_TEXTS.pageOutOfRange);
      url = upstreamUrl(base, start, end, page, answer);
      answer = await upstream(url, page);
    }
    const body: GroundMotionPage = {
      rows: answer.rows,
      total: answer.total,
      page: answer.page,
      pageCount: answer.pageCount,
      sourceUrl: url,
      fetchedAt: new Date(deps.now()).toISOString(),
    };
    return new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } });
  };
}
