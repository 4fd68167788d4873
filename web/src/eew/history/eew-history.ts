// The EEW history archive: search, events with every issue, raw texts.
//
// Contract: every function takes the history request (the desktop command or
// Web Preview's direct request, `getEewHistory`) and an abort signal, and
// fails with the archive's own texts (simplified Chinese; the view shows them
// in the page's language) or the request's. Answers are checked field by
// field: a field out of bounds becomes null, a list past its bound is cut.

import { TextError } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";
import { getEewHistory } from "@/platform/native";
import { missingRevisionsOf, parseJapanEventIssues, parseJapanEventList } from "./eew-history-japan";
import type {
  EewHistoryEvent,
  EewHistoryIssue,
  EewHistoryPage,
  EewHistoryRequest,
  EewHistorySearch,
  EewHistorySource,
  EewHistorySourceId,
} from "./eew-history-types";

export const EEW_HISTORY_SOURCES: readonly EewHistorySource[] = Object.freeze([
  { id: "china", label: "中国 · 全部来源", provider: "china" },
  { id: "cea", label: "中国地震局", provider: "china" },
  { id: "sc", label: "四川省地震局", provider: "china" },
  { id: "fj", label: "福建省地震局", provider: "china" },
  { id: "cq", label: "重庆市地震局", provider: "china" },
  { id: "jma", label: "日本气象厅", provider: "japan" },
] as const);

export const EEW_HISTORY_FAILURES = Object.freeze({
  invalidList: "eewHistory.error.invalidList",
  invalidEventId: "eewHistory.error.invalidEventId",
  invalidEvent: "eewHistory.error.invalidEvent",
  noRaw: "eewHistory.error.noRaw",
} satisfies Record<string, TextKey>);

const PAGE_SIZE = 30;
export const QUERY_LIMIT = 100;
const MAX_ITEMS = 1_000;
const MAX_REPORTS = 1_000;
const MAX_TEXT = 256;
const MAX_ID = 128;
const MAX_REVISION = 1_000;
const RAW_URL = /^\/api\/v1\/(deliveries\/\d{1,20}\/raw)$/;
const CHINA_EVENT_ID = /^[0-9a-f]{32}$/;
const MONTH = /^(\d{4})-(\d{2})$/;

export function eewHistorySource(id: string): EewHistorySource | undefined {
  return EEW_HISTORY_SOURCES.find((source) => source.id === id);
}

export function isEewHistorySourceId(value: unknown): value is EewHistorySourceId {
  return typeof value === "string" && eewHistorySource(value) !== undefined;
}

type Json = Record<string, unknown>;

const isRecord = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

function text(value: unknown, limit = MAX_TEXT): string | null {
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed === "" || trimmed.length > limit ? null : trimmed;
}

function finite(value: unknown, min: number, max: number): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= min && value <= max ? value : null;
}

function isoTime(value: unknown): string | null {
  const raw = text(value, 64);
  if (raw === null) return null;
  const ms = Date.parse(raw);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

function revisionOf(value: unknown): number | null {
  const number = finite(value, 1, MAX_REVISION);
  return number !== null && Number.isInteger(number) ? number : null;
}

function revisionList(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  const list: number[] = [];
  for (const item of value.slice(0, MAX_REVISION)) {
    const revision = revisionOf(item);
    if (revision !== null && !list.includes(revision)) list.push(revision);
  }
  return list.sort((a, b) => a - b);
}

// One issue of the maker's API; null when it has no usable number.
function chinaIssue(value: unknown, eventId: string): EewHistoryIssue | null {
  if (!isRecord(value)) return null;
  const revision = revisionOf(value.revision);
  if (revision === null) return null;
  const rawUrl = text(value.rawUrl, 80);
  return {
    id: text(value.id, MAX_ID) ?? `${eventId}-${revision}`,
    revision,
    issuedAt: isoTime(value.issuedAt),
    originAt: isoTime(value.originAt),
    epicenter: text(value.epicenter),
    latitude: finite(value.latitude, -90, 90),
    longitude: finite(value.longitude, -180, 180),
    depthKm: finite(value.depthKm, 0, 1_000),
    magnitude: finite(value.magnitude, -2, 10),
    maxIntensity: text(value.maxIntensity, 16),
    isCancelled: value.isCancelled === true,
    isFinal: value.isFinal === true,
    isTest: value.isTest === true,
    rawUrl: rawUrl !== null && RAW_URL.test(rawUrl) ? rawUrl : null,
  };
}

function chinaEvent(value: unknown, fallbackSource: EewHistorySourceId): EewHistoryEvent | null {
  if (!isRecord(value)) return null;
  const id = text(value.id, MAX_ID);
  if (id === null) return null;
  const source = isEewHistorySourceId(value.source) && value.source !== "jma" ? value.source : fallbackSource;
  const count = finite(value.reportCount, 0, MAX_REVISION);
  return {
    id,
    source,
    sourceEventId: text(value.sourceEventId, MAX_ID) ?? id,
    reportCount: count === null ? 0 : Math.trunc(count),
    originAt: isoTime(value.originAt),
    missingRevisions: revisionList(value.missingRevisions),
    latest: chinaIssue(value.latest, id),
  };
}

function parseJson(body: string, failure: TextKey): unknown {
  try {
    return JSON.parse(body);
  } catch {
    throw new TextError(failure);
  }
}

// The month's first and last day, "yyyy-MM-dd"; null for anything but "yyyy-MM".
export function monthRange(month: string): { from: string; to: string; path: string } | null {
  const match = MONTH.exec(month);
  if (!match) return null;
  const year = Number(match[1]);
  const number = Number(match[2]);
  if (number < 1 || number > 12) return null;
  const last = new Date(Date.UTC(year, number, 0)).getUTCDate();
  return { from: `${month}-01`, to: `${month}-${String(last).padStart(2, "0")}`, path: `${match[1]}${match[2]}` };
}

function pageCount(total: number, size: number): number {
  return Math.max(1, Math.ceil(total / size));
}

async function searchChina(
  search: EewHistorySearch,
  request: EewHistoryRequest,
  signal?: AbortSignal,
  extra: { limit?: number; from?: string; to?: string } = {},
): Promise<EewHistoryPage> {
  const limit = extra.limit ?? PAGE_SIZE;
  const query = new URLSearchParams({ page: String(search.page), limit: String(limit) });
  if (search.source !== "china") query.set("source", search.source);
  const q = search.q.trim().slice(0, QUERY_LIMIT);
  if (q !== "") query.set("q", q);
  const range = monthRange(search.month);
  const from = extra.from ?? range?.from;
  const to = extra.to ?? range?.to;
  if (from && to) {
    query.set("from", from);
    query.set("to", to);
  }
  const answer = parseJson(await request("china", "events", query.toString(), signal), EEW_HISTORY_FAILURES.invalidList);
  if (!isRecord(answer) || !Array.isArray(answer.items) || typeof answer.total !== "number" || !Number.isFinite(answer.total)) {
    throw new TextError(EEW_HISTORY_FAILURES.invalidList);
  }
  const items = answer.items
    .slice(0, MAX_ITEMS)
    .map((item) => chinaEvent(item, search.source))
    .filter((item): item is EewHistoryEvent => item !== null);
  const total = Math.max(0, Math.trunc(answer.total));
  const given = finite(answer.pages, 1, 1_000_000);
  return { items, total, page: search.page, pages: given !== null ? Math.trunc(given) : pageCount(total, limit) };
}

// Every event of a Japanese month list ("yyyy-MM"; empty for the latest list).
export async function japanEventList(month: string, signal?: AbortSignal, request: EewHistoryRequest = getEewHistory): Promise<EewHistoryEvent[]> {
  return parseJapanEventList(await request("japan", monthRange(month)?.path ?? "", "", signal));
}

async function searchJapan(search: EewHistorySearch, request: EewHistoryRequest, signal?: AbortSignal): Promise<EewHistoryPage> {
  const all = await japanEventList(search.month, signal, request);
  const q = search.q.trim().slice(0, QUERY_LIMIT).toLowerCase();
  const matching = q === "" ? all : all.filter((event) => `${event.id} ${event.latest?.epicenter ?? ""}`.toLowerCase().includes(q));
  const pages = pageCount(matching.length, PAGE_SIZE);
  const page = Math.min(Math.max(1, search.page), pages);
  return { items: matching.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE), total: matching.length, page, pages };
}

export async function searchEewHistory(
  search: EewHistorySearch,
  signal?: AbortSignal,
  request: EewHistoryRequest = getEewHistory,
): Promise<EewHistoryPage> {
  const normalised = { ...search, page: Math.max(1, Math.trunc(search.page) || 1) };
  return eewHistorySource(search.source)?.provider === "japan"
    ? searchJapan(normalised, request, signal)
    : searchChina(normalised, request, signal);
}

// The China list for the given dates (100 items a page), for matching.
export function searchChinaDates(
  from: string,
  to: string,
  page: number,
  signal?: AbortSignal,
  request: EewHistoryRequest = getEewHistory,
): Promise<EewHistoryPage> {
  return searchChina({ source: "china", month: "", q: "", page }, request, signal, { limit: 100, from, to });
}

function withIssues(item: EewHistoryEvent, reports: EewHistoryIssue[], missing: number[]): EewHistoryEvent {
  const latest = reports.at(-1) ?? item.latest;
  return {
    ...item,
    reportCount: Math.max(item.reportCount, reports.length),
    originAt: latest?.originAt ?? item.originAt,
    missingRevisions: missing,
    latest,
    reports,
  };
}

export async function loadEewHistoryEvent(
  item: EewHistoryEvent,
  signal?: AbortSignal,
  request: EewHistoryRequest = getEewHistory,
): Promise<EewHistoryEvent> {
  if (item.source === "jma") {
    if (!/^\d{14}$/.test(item.id)) throw new TextError(EEW_HISTORY_FAILURES.invalidEventId);
    const reports = parseJapanEventIssues(item.id, await request("japan", item.id, "", signal));
    return withIssues(item, reports, missingRevisionsOf(reports.map((issue) => issue.revision)));
  }
  if (!CHINA_EVENT_ID.test(item.id)) throw new TextError(EEW_HISTORY_FAILURES.invalidEventId);
  const answer = parseJson(await request("china", `events/${item.id}`, "", signal), EEW_HISTORY_FAILURES.invalidEvent);
  if (!isRecord(answer) || !Array.isArray(answer.reports)) throw new TextError(EEW_HISTORY_FAILURES.invalidEvent);
  const byRevision = new Map<number, EewHistoryIssue>();
  for (const value of answer.reports.slice(0, MAX_REPORTS)) {
    const issue = chinaIssue(value, item.id);
    if (issue && !byRevision.has(issue.revision)) byRevision.set(issue.revision, issue);
  }
  const reports = [...byRevision.values()].sort((a, b) => a.revision - b.revision);
  const refreshed = chinaEvent({ ...answer, id: item.id }, item.source) ?? item;
  // The service's own list, and any gap the issues themselves show.
  const present = new Set(byRevision.keys());
  const stated = revisionList(answer.missingRevisions).filter((revision) => !present.has(revision));
  const missing = [...new Set([...stated, ...missingRevisionsOf([...present])])].sort((a, b) => a - b);
  return withIssues({ ...item, ...refreshed, latest: refreshed.latest ?? item.latest }, reports, missing);
}

export async function loadEewHistoryRaw(
  issue: EewHistoryIssue,
  signal?: AbortSignal,
  request: EewHistoryRequest = getEewHistory,
): Promise<string> {
  const match = RAW_URL.exec(issue.rawUrl ?? "");
  if (!match) throw new TextError(EEW_HISTORY_FAILURES.noRaw);
  return request("china", match[1]!, "", signal);
}
