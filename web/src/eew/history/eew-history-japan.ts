// Readers of the Japanese EEW-history site's HTML pages. A page is parsed into
// an inert document (DOMParser: no script runs, nothing loads, the document is
// never inserted). Only rows of the class "hover-selecting" are read, at most
// MAX_ROWS of them and MAX_CELLS cells each; a cell's text is cut at
// MAX_CELL_TEXT characters.
//
// Numbers, times and intensities are read from width-normalised (NFKC) text:
// the site writes full-width digits in places. Times are Japan time (+09:00).

import { TextError } from "@/i18n/text-error";
import type { EewHistoryEvent, EewHistoryIssue } from "./eew-history-types";

const MAX_ROWS = 5_000;
const MAX_CELLS = 40;
const MAX_CELL_TEXT = 512;
const JST_OFFSET_MS = 9 * 3_600_000;
const MAX_REVISION = 1_000;


const UNKNOWN_WORDS = ["不明", "不詳", "unknown", "---"];

function normalised(text: string | undefined): string {
  return (text ?? "").normalize("NFKC").trim();
}

// The first number of a cell; null for an empty or unknown value.
export function japanNumber(text: string | undefined): number | null {
  const value = normalised(text);
  if (value === "" || UNKNOWN_WORDS.some((word) => value.toLowerCase().includes(word))) return null;
  const match = /[-+]?\d+(?:\.\d+)?/.exec(value);
  if (!match) return null;
  const number = Number(match[0]);
  return Number.isFinite(number) ? number : null;
}

// A date and time to the second, read as Japan time; ISO (UTC) or null.
export function japanTime(text: string | undefined): string | null {
  const match = /(\d{4})[/-](\d{1,2})[/-](\d{1,2})[ T](\d{1,2}):(\d{2}):(\d{2})/.exec(normalised(text));
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1).map(Number) as [number, number, number, number, number, number];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  const ms = Date.UTC(year, month - 1, day, hour, minute, second);
  // A day past the month's end rolls over: refuse it.
  if (new Date(ms).getUTCDate() !== day) return null;
  return new Date(ms - JST_OFFSET_MS).toISOString();
}

// The JMA intensity of a cell ("震度5弱" → "5-"); null when there is none.
export function japanIntensity(text: string | undefined): string | null {
  const value = normalised(text).replace(/弱/g, "-").replace(/[強强]/g, "+");
  const match = /震度\s*([0-7])\s*([+-])?/.exec(value) ?? /^([0-7])\s*([+-])?$/.exec(value);
  return match ? `${match[1]}${match[2] ?? ""}` : null;
}

function inertDocument(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

function cellTexts(row: Element): string[] {
  const cells: string[] = [];
  for (const cell of Array.from(row.children)) {
    if (cells.length >= MAX_CELLS) break;
    if (cell.localName !== "td" && cell.localName !== "th") continue;
    cells.push((cell.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, MAX_CELL_TEXT));
  }
  return cells;
}

function rows(html: string): string[][] {
  const found = inertDocument(html).querySelectorAll("tr.hover-selecting");
  const result: string[][] = [];
  for (const row of Array.from(found)) {
    if (result.length >= MAX_ROWS) break;
    result.push(cellTexts(row));
  }
  return result;
}

function flags(cells: string[]): Pick<EewHistoryIssue, "isCancelled" | "isFinal" | "isTest"> {
  const text = cells.join(" ").normalize("NFKC");
  return {
    isCancelled: text.includes("取消") || text.includes("キャンセル"),
    isFinal: text.includes("最終"),
    isTest: text.includes("訓練") || text.includes("テスト"),
  };
}

function textOrNull(text: string | undefined): string | null {
  const value = normalised(text);
  return value === "" || UNKNOWN_WORDS.some((word) => value.toLowerCase().includes(word)) ? null : value;
}

// The issue fields that start at cell `from`: origin time, epicentre,
// latitude, longitude, depth, magnitude, maximum intensity.
function issueFields(cells: string[], from: number) {
  return {
    originAt: japanTime(cells[from]),
    epicenter: textOrNull(cells[from + 1]),
    latitude: japanNumber(cells[from + 2]),
    longitude: japanNumber(cells[from + 3]),
    depthKm: japanNumber(cells[from + 4]),
    magnitude: japanNumber(cells[from + 5]),
    maxIntensity: japanIntensity(cells[from + 6]),
  };
}

const EVENT_ID = /^\d{14}$/;

// The month list (or the latest list): one event per row.
export function parseJapanEventList(html: string): EewHistoryEvent[] {
  const events: EewHistoryEvent[] = [];
  for (const cells of rows(html)) {
    const eventId = normalised(cells[1]);
    if (cells.length < 5 || !EVENT_ID.test(eventId)) continue;
    const reportCount = Math.max(0, Math.min(MAX_REVISION, Math.trunc(japanNumber(cells[3]) ?? 0)));
    const latest: EewHistoryIssue = {
      id: `${eventId}-${Math.max(1, reportCount)}`,
      revision: Math.max(1, reportCount),
      issuedAt: null,
      ...issueFields(cells, 5),
      ...flags(cells),
      summary: cells.join(" | "),
    };
    events.push({
      id: eventId,
      source: "jma",
      sourceEventId: eventId,
      reportCount,
      originAt: latest.originAt,
      missingRevisions: [],
      latest,
    });
  }
  return events;
}

// Issue numbers 1 … highest that are not among `present`.
export function missingRevisionsOf(present: readonly number[]): number[] {
  const seen = new Set(present);
  const highest = Math.min(MAX_REVISION, Math.max(0, ...present));
  const missing: number[] = [];
  for (let revision = 1; revision <= highest; revision += 1) if (!seen.has(revision)) missing.push(revision);
  return missing;
}

// The event page: one issue per row, ascending by number. A cancellation row
// without an origin time carries the previous issue's values under its own
// number and time.
export function parseJapanEventIssues(eventId: string, html: string): EewHistoryIssue[] {
  const issues: EewHistoryIssue[] = [];
  const numbers = new Set<number>();
  for (const cells of rows(html)) {
    const revision = japanNumber(cells[0]);
    const issuedAt = japanTime(cells[1]);
    if (revision === null || !Number.isInteger(revision) || revision < 1 || revision > MAX_REVISION || issuedAt === null) continue;
    if (numbers.has(revision)) continue;
    numbers.add(revision);
    issues.push({ id: `${eventId}-${revision}`, revision, issuedAt, ...issueFields(cells, 4), ...flags(cells), summary: cells.join(" | ") });
  }
  if (issues.length === 0) throw new TextError("eewHistory.error.noIssues");
  issues.sort((a, b) => a.revision - b.revision);
  for (let index = 1; index < issues.length; index += 1) {
    const issue = issues[index]!;
    if (!issue.isCancelled || issue.originAt !== null) continue;
    const previous = issues[index - 1]!;
    issues[index] = {
      ...previous,
      id: issue.id,
      revision: issue.revision,
      issuedAt: issue.issuedAt,
      isCancelled: true,
      isFinal: issue.isFinal,
      isTest: issue.isTest || previous.isTest,
      summary: issue.summary,
    };
  }
  return issues;
}
