// The stored intelligence conversation (localStorage
// "quorvel.intelligence.context.v1"): the messages, the draft, the closed
// conversations ("archives") and the question in flight.
//
// Contract: reading never throws; every field of the stored text is bounded
// and invalid entries are dropped; version 1 records are read without
// archives.

export const SESSION_KEY = "quorvel.intelligence.context.v1";
const SESSION_VERSION = 2;
export const MAX_MESSAGES = 80;
export const MAX_MESSAGE_CHARACTERS = 24_000;
export const MAX_DRAFT_CHARACTERS = 2_000;
export const MAX_ARCHIVES = 20;
const ARCHIVE_TITLE_CHARACTERS = 32;
const ARCHIVE_SUMMARY_CHARACTERS = 140;
const STORED_TITLE_CHARACTERS = 80;
const STORED_SUMMARY_CHARACTERS = 280;
export const CONVERSATION_LIFETIME_MS = 360 * 60_000;
// A stored record larger than this is not read at all.
const MAX_STORED_CHARACTERS = 8 * 1024 * 1024;

export interface SessionMessage {
  id: number;
  role: "user" | "assistant";
  content: string;
  model?: string | null;
  provider?: string | null;
}

export interface SessionArchive {
  id: string;
  title: string;
  summary: string;
  startedAt: number;
  archivedAt: number;
  messages: SessionMessage[];
}

interface StoredSession {
  version: 2;
  updatedAt: number;
  conversationStartedAt: number | null;
  draft: string;
  messages: SessionMessage[];
  archives: SessionArchive[];
  pendingPrompt: string | null;
}

function emptySession(): StoredSession {
  return { version: 2, updatedAt: 0, conversationStartedAt: null, draft: "", messages: [], archives: [], pendingPrompt: null };
}

// Markdown marks become spaces, white space is collapsed, a cut text ends with "…".
export function plainExcerpt(text: string, limit: number): string {
  const plain = text.replace(/[`*_>#[\]]/g, " ").replace(/\s+/g, " ").trim();
  const characters = Array.from(plain);
  return characters.length <= limit ? plain : `${characters.slice(0, Math.max(0, limit - 1)).join("")}…`;
}

const isTime = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

function readMessage(raw: unknown): SessionMessage | null {
  if (!raw || typeof raw !== "object") return null;
  const record = raw as Record<string, unknown>;
  if (!Number.isSafeInteger(record.id) || (record.role !== "user" && record.role !== "assistant") || typeof record.content !== "string") return null;
  const message: SessionMessage = { id: record.id as number, role: record.role, content: record.content.slice(0, MAX_MESSAGE_CHARACTERS) };
  if (record.role === "assistant") {
    message.model = typeof record.model === "string" ? record.model.slice(0, 200) : null;
    message.provider = typeof record.provider === "string" ? record.provider.slice(0, 64) : null;
  }
  return message;
}

function readMessages(raw: unknown): SessionMessage[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .slice(-MAX_MESSAGES)
    .map(readMessage)
    .filter((message): message is SessionMessage => message !== null);
}

function readArchive(raw: unknown): SessionArchive | null {
  if (!raw || typeof raw !== "object") return null;
  const record = raw as Record<string, unknown>;
  if (typeof record.id !== "string" || !isTime(record.startedAt) || !isTime(record.archivedAt)) return null;
  return {
    id: record.id.slice(0, 120),
    title: typeof record.title === "string" ? record.title.slice(0, STORED_TITLE_CHARACTERS) : "",
    summary: typeof record.summary === "string" ? record.summary.slice(0, STORED_SUMMARY_CHARACTERS) : "",
    startedAt: record.startedAt,
    archivedAt: record.archivedAt,
    messages: readMessages(record.messages),
  };
}

export function readStoredSession(text: string | null): StoredSession {
  if (!text || text.length > MAX_STORED_CHARACTERS) return emptySession();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return emptySession();
  }
  if (!raw || typeof raw !== "object") return emptySession();
  const record = raw as Record<string, unknown>;
  if (record.version !== 1 && record.version !== 2) return emptySession();
  const updatedAt = isTime(record.updatedAt) ? record.updatedAt : 0;
  const messages = readMessages(record.messages);
  const archives =
    record.version === 2 && Array.isArray(record.archives)
      ? record.archives
          .map(readArchive)
          .filter((entry): entry is SessionArchive => entry !== null)
          .slice(0, MAX_ARCHIVES)
      : [];
  const started = record.version === 2 && isTime(record.conversationStartedAt) ? record.conversationStartedAt : messages.length > 0 ? updatedAt : null;
  return {
    version: 2,
    updatedAt,
    conversationStartedAt: messages.length > 0 ? started : null,
    draft: typeof record.draft === "string" ? record.draft.slice(0, MAX_DRAFT_CHARACTERS) : "",
    messages,
    archives,
    pendingPrompt: typeof record.pendingPrompt === "string" && record.pendingPrompt !== "" ? record.pendingPrompt.slice(0, MAX_DRAFT_CHARACTERS) : null,
  };
}

export function writeStoredSession(session: StoredSession): string {
  return JSON.stringify({
    version: SESSION_VERSION,
    updatedAt: session.updatedAt,
    conversationStartedAt: session.conversationStartedAt,
    draft: session.draft.slice(0, MAX_DRAFT_CHARACTERS),
    messages: session.messages.slice(-MAX_MESSAGES).map((message) => ({ ...message, content: message.content.slice(0, MAX_MESSAGE_CHARACTERS) })),
    archives: session.archives.slice(0, MAX_ARCHIVES),
    pendingPrompt: session.pendingPrompt,
  });
}

// The archive entry of a conversation closed at `archivedAt`.
export function archiveOf(messages: readonly SessionMessage[], startedAt: number, archivedAt: number): SessionArchive {
  const firstQuestion = messages.find((message) => message.role === "user")?.content ?? "";
  const lastAnswer = [...messages].reverse().find((message) => message.role === "assistant")?.content ?? "";
  const lastId = messages.length > 0 ? messages[messages.length - 1]!.id : 0;
  return {
    id: `archive-${archivedAt}-${lastId}`,
    title: plainExcerpt(firstQuestion, ARCHIVE_TITLE_CHARACTERS),
    summary: plainExcerpt(lastAnswer, ARCHIVE_SUMMARY_CHARACTERS),
    startedAt,
    archivedAt,
    messages: messages.slice(-MAX_MESSAGES).map((message) => ({ ...message })),
  };
}

// The ids of the messages one "delete this exchange" removes.
export function exchangeIds(messages: readonly SessionMessage[], id: number): number[] {
  const index = messages.findIndex((message) => message.id === id);
  if (index < 0) return [];
  const message = messages[index]!;
  if (message.role === "user") {
    const next = messages[index + 1];
    return next?.role === "assistant" ? [id, next.id] : [id];
  }
  const previous = messages[index - 1];
  return previous?.role === "user" ? [previous.id, id] : [id];
}
