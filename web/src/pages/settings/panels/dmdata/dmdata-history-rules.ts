// The history tool's rules: the telegram types it can ask for, how pages of a
// telegram list join, and the text each failure shows.
import { translateText, type TextKey } from "@/i18n/text-tables";
import { DMDATA_TELEGRAM_TYPES } from "@/dmdata/dmdata-types";
import { oneOf } from "@/preferences/value-rules";

const MAX_LISTED_TELEGRAMS = 200;
export const EVENT_ID_LENGTH = 14;

// Types outside the EEW and realtime families, in the table's order.
export const HISTORY_TELEGRAM_TYPES: readonly string[] = Object.entries(DMDATA_TELEGRAM_TYPES)
  .filter(([, entry]) => entry.family !== "eew" && entry.family !== "realtime")
  .map(([type]) => type);

export interface HistoryTelegramItem {
  id: string;
  classification: string;
  format: string;
  head: { type?: unknown; time?: unknown; title?: unknown; serialNo?: unknown; serial?: unknown } | null;
  receivedAt: string | null;
  xmlReport: unknown;
  serial?: unknown;
  issuedAt?: unknown;
}

export interface HistoryEventItem {
  eventId: string;
  issuedAt: string | null;
  place: string | null;
  serial: unknown;
  cancelled: boolean;
  text: string | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const shortText = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value.slice(0, 512) : null);

export function readTelegramItems(value: unknown): HistoryTelegramItem[] {
  if (!Array.isArray(value)) return [];
  return value.slice(0, MAX_LISTED_TELEGRAMS).flatMap((item): HistoryTelegramItem[] => {
    if (!isRecord(item) || typeof item.id !== "string" || item.id === "") return [];
    return [
      {
        id: item.id.slice(0, 128),
        classification: shortText(item.classification) ?? "",
        format: shortText(item.format) ?? "xml",
        head: isRecord(item.head) ? item.head : null,
        receivedAt: shortText(item.receivedAt),
        xmlReport: item.xmlReport ?? null,
        serial: item.serial,
        issuedAt: item.issuedAt,
      },
    ];
  });
}

export function readEventItems(value: unknown): HistoryEventItem[] {
  if (!Array.isArray(value)) return [];
  return value.slice(0, 100).flatMap((item): HistoryEventItem[] => {
    if (!isRecord(item) || typeof item.eventId !== "string") return [];
    return [
      {
        eventId: item.eventId.slice(0, 32),
        issuedAt: shortText(item.issuedAt),
        place: shortText(item.place),
        serial: item.serial,
        cancelled: item.cancelled === true,
        text: shortText(item.text),
      },
    ];
  });
}

// A further (older) page appended to the list: no id twice, and the last 200
// kept, so the records just asked for stay in view and the first-loaded ones
// give way.
export function appendTelegramPage(list: readonly HistoryTelegramItem[], page: readonly HistoryTelegramItem[]): HistoryTelegramItem[] {
  const seen = new Set(list.map((item) => item.id));
  const joined = [...list];
  for (const item of page) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    joined.push(item);
  }
  return joined.slice(-MAX_LISTED_TELEGRAMS);
}

export type HistoryOperation = "read" | "telegram-list" | "eew-list";
const HISTORY_CODES = [
  "other",
  "missing_key",
  "http_401",
  "http_404",
  "http_429",
  "invalid_date_range",
  "invalid_event_id",
  "history_refresh_required",
  "response_too_large",
  "network",
] as const;
type HistoryCode = (typeof HISTORY_CODES)[number];
const historyErrorKey = (code: HistoryCode): TextKey => `dmdataSettings.history.error.${code}`;

export function historyErrorText(code: string, operation: HistoryOperation): string {
  if (code === "http_403") {
    if (operation === "read") return translateText("dmdataSettings.history.error.readForbidden");
    return translateText("dmdataSettings.history.error.listForbidden", { right: operation === "eew-list" ? "gd.eew" : "telegram.list" });
  }
  return translateText(historyErrorKey(oneOf(code, HISTORY_CODES, "other")));
}

// An event id as typed: empty, or it must be 14 digits (checked before any call).
export function eventIdProblem(text: string): "invalid_event_id" | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  return trimmed.length === EVENT_ID_LENGTH && /^\d+$/.test(trimmed) ? null : "invalid_event_id";
}
