// Reading the announcement service's answers. A page is checked whole: one
// bad item refuses the page (the caller keeps what it had).

import { readTextWithin } from "@/platform/bounded-text";
import { APP_VERSION } from "@/platform/build-info";
import { accountServiceBase } from "./account-api";
import { pageFetch, withTimeout } from "@/platform/bounded-fetch";

export const ANNOUNCEMENT_PAGE_LIMIT = 100;
const ANNOUNCEMENT_TIMEOUT_MS = 15_000;
const ANNOUNCEMENT_BODY_LIMIT = 2 * 1024 * 1024;
const ID_LIMIT = 128;
const TITLE_LIMIT = 300;
const BODY_LIMIT = 20_000;
const AUTHOR_LIMIT = 120;

export interface Announcement {
  id: string;
  sequence: number;
  title: string;
  body: string;
  author: string | null;
  publishedAt: string;
  readAt: string | null;
}

export interface AnnouncementPage {
  items: Announcement[];
  nextCursor: number | null;
}

export class AnnouncementHttpError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function boundedText(value: unknown, limit: number, allowEmpty = false): value is string {
  return typeof value === "string" && value.length <= limit && (allowEmpty || value.trim() !== "");
}

function isTime(value: unknown): value is string {
  return typeof value === "string" && value.length <= 64 && !Number.isNaN(Date.parse(value));
}

function readAnnouncement(value: unknown): Announcement {
  if (!isRecord(value)) throw new Error("Invalid announcement");
  const { id, sequence, title, body, author, publishedAt, readAt } = value;
  if (!boundedText(id, ID_LIMIT)) throw new Error("Invalid announcement id");
  if (typeof sequence !== "number" || !Number.isSafeInteger(sequence)) throw new Error("Invalid announcement sequence");
  if (!boundedText(title, TITLE_LIMIT)) throw new Error("Invalid announcement title");
  if (!boundedText(body, BODY_LIMIT, true)) throw new Error("Invalid announcement body");
  if (author !== undefined && author !== null && !boundedText(author, AUTHOR_LIMIT, true)) throw new Error("Invalid announcement author");
  if (!isTime(publishedAt)) throw new Error("Invalid announcement time");
  if (readAt !== undefined && readAt !== null && !isTime(readAt)) throw new Error("Invalid announcement read time");
  return {
    id,
    sequence,
    title,
    body,
    author: typeof author === "string" && author.trim() !== "" ? author : null,
    publishedAt,
    readAt: typeof readAt === "string" ? readAt : null,
  };
}

export function readAnnouncementPage(value: unknown): AnnouncementPage {
  if (!isRecord(value) || !Array.isArray(value.items) || value.items.length > ANNOUNCEMENT_PAGE_LIMIT) throw new Error("Invalid announcement page");
  const cursor = value.nextCursor;
  if (cursor !== null && cursor !== undefined && (typeof cursor !== "number" || !Number.isSafeInteger(cursor))) throw new Error("Invalid cursor");
  return { items: value.items.map(readAnnouncement), nextCursor: typeof cursor === "number" ? cursor : null };
}

export function readReceipts(value: unknown): Array<{ id: string; readAt: string }> {
  if (!isRecord(value) || !Array.isArray(value.receipts) || value.receipts.length > ANNOUNCEMENT_PAGE_LIMIT) throw new Error("Invalid receipts");
  return value.receipts.map((receipt: unknown) => {
    if (!isRecord(receipt) || !boundedText(receipt.id, ID_LIMIT) || !isTime(receipt.readAt)) throw new Error("Invalid receipt");
    return { id: receipt.id, readAt: receipt.readAt };
  });
}

// One request to the service: no caching, 15 s, JSON both ways.
export async function announcementRequest(path: string, token: string | null, body?: unknown, signal?: AbortSignal): Promise<unknown> {
  const base = accountServiceBase();
  const headers: Record<string, string> = { "content-type": "application/json", "x-quorvel-app-version": APP_VERSION };
  if (token) headers.authorization = `Bearer ${token}`;
  return withTimeout(ANNOUNCEMENT_TIMEOUT_MS, signal, async (own) => {
    const response = await pageFetch(`${base}${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers,
      cache: "no-store",
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: own,
    });
    if (!response.ok) throw new AnnouncementHttpError(response.status);
    const text = await readTextWithin(response, ANNOUNCEMENT_BODY_LIMIT);
    if (text === null) throw new Error("Answer too large");
    return JSON.parse(text) as unknown;
  });
}

// The first 90 characters of a body, with "…" when it is longer.
export function bodyPreview(body: string, limit = 90): string {
  const characters = Array.from(body.replace(/\s+/g, " ").trim());
  return characters.length > limit ? `${characters.slice(0, limit).join("")}…` : characters.join("");
}
