// Web Preview's own line to the Wolfx WebSocket service, used where the page
// has no feed hub (an ordinary browser). It keeps one socket open, asks its
// queries until each has been answered, pings a silent line, notices a dead
// one, and reconnects with a growing, jittered delay.
//
// Contract: every failure closes the socket, reaches `onDisconnect` with the
// `TextError` the user is shown, and (unless the browser says it is offline) schedules
// the next attempt. Nothing here throws to the caller.

import { TextError } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";

const WOLFX_CONNECT_TIMEOUT_MS = 12_000;
const WOLFX_PING_AFTER_SILENCE_MS = 25_000;
const WOLFX_HEARTBEAT_TIMEOUT_MS = 90_000;
const WOLFX_QUERY_SPACING_MS = 1_500;
const WOLFX_QUERY_RESEND_MS = 15_000;
const WOLFX_TICK_MS = 500;
const WOLFX_BACKOFF_BASE_MS = 3_000;
const BACKOFF_MAX_MS = 60_000;

// Why the line went down, as the warning card shows it.
export const WOLFX_TEXTS = Object.freeze({
  connectTimeout: "eewCard.wolfxConnectTimeout",
  heartbeatTimeout: "eewCard.wolfxHeartbeatTimeout",
  socketError: "eewCard.wolfxSocketError",
  closed: "eewCard.wolfxClosed",
  sendFailed: "eewCard.wolfxSendFailed",
  offline: "eewCard.wolfxOffline",
  expired: "eewCard.wolfxExpired",
} satisfies Record<string, TextKey>);

// Logged only.
const WOLFX_PARSE_FAILED = "Wolfx 报文解析失败";

export interface WolfxQuery {
  // The answer's message type; the query counts as answered once it was seen.
  type: string;
  // The text sent to ask for it.
  command: string;
}

// What the client needs of a socket (the browser's WebSocket or a test's).
export interface WolfxSocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

interface WolfxSocketOptions {
  url: string;
  createSocket?: (url: string) => WolfxSocketLike;
  // A fixed delay before each reconnect in place of the back-off.
  reconnectDelayMs?: number;
  queries?: readonly WolfxQuery[];
  onOpen?: () => void;
  onDisconnect?: (error: TextError) => void;
  onError?: (error: string) => void;
  // Answers false when the message was not usable (its type then stays unanswered).
  onMessage?: (message: Record<string, unknown>) => boolean | void;
}

// ---------------------------------------------------------------- back-off

interface WolfxReconnectBackoff {
  opened(now: number): void;
  received(now: number): void;
  // The delay before the next attempt; call once per failure.
  nextDelay(now: number): number;
  readonly attempts: number;
}

// Delays of base × 2^attempt (at most 60 s) with up to 20 % jitter. A
// connection that had lived well (open 90 s, a message 60 s after opening, the
// last one under 30 s ago) starts the count again.
export function wolfxReconnectBackoff(baseMs = WOLFX_BACKOFF_BASE_MS, random: () => number = Math.random): WolfxReconnectBackoff {
  let attempt = 0;
  let openedAt: number | null = null;
  let lastReceivedAt: number | null = null;
  return {
    opened(now) {
      openedAt = now;
      lastReceivedAt = null;
    },
    received(now) {
      lastReceivedAt = now;
    },
    nextDelay(now) {
      const livedWell =
        openedAt !== null &&
        lastReceivedAt !== null &&
        now - openedAt >= 90_000 &&
        lastReceivedAt - openedAt >= 60_000 &&
        now - lastReceivedAt < 30_000;
      if (livedWell) attempt = 0;
      openedAt = null;
      lastReceivedAt = null;
      const delay = Math.min(BACKOFF_MAX_MS, baseMs * 2 ** Math.min(attempt, 5));
      attempt += 1;
      return Math.min(BACKOFF_MAX_MS, Math.round(delay * (1 + random() * 0.2)));
    },
    get attempts() {
      return attempt;
    },
  };
}

// ---------------------------------------------------------------- the socket

function browserOffline(): boolean {
  return typeof navigator !== "undefined" && navigator.onLine === false;
}

function defaultSocket(url: string): WolfxSocketLike {
  return new WebSocket(url) as unknown as WolfxSocketLike;
}

// Opens the line; answers the function that closes it for good.
// One connection's state, shared by its operations below.
interface WolfxConnection {
  options: WolfxSocketOptions;
  createSocket: (url: string) => WolfxSocketLike;
  queries: readonly WolfxQuery[];
  backoff: WolfxReconnectBackoff;
  socket: WolfxSocketLike | null;
  open: boolean;
  closed: boolean;
  reconnectTimer: ReturnType<typeof setTimeout> | null;
  openedAt: number;
  lastReceivedAt: number;
  lastPingAt: number;
  lastQueryAt: number;
  querySentAt: Map<string, number>;
  answered: Set<string>;
}

function detach(target: WolfxSocketLike): void {
  target.onopen = null;
  target.onmessage = null;
  target.onerror = null;
  target.onclose = null;
  try {
    target.close();
  } catch {
    // Already closed.
  }
}

function cancelReconnect(state: WolfxConnection): void {
  if (state.reconnectTimer !== null) clearTimeout(state.reconnectTimer);
  state.reconnectTimer = null;
}

function scheduleReconnect(state: WolfxConnection): void {
  if (state.closed || browserOffline()) return;
  const delay = state.options.reconnectDelayMs ?? state.backoff.nextDelay(Date.now());
  if (state.reconnectTimer !== null) clearTimeout(state.reconnectTimer);
  state.reconnectTimer = setTimeout(() => {
    state.reconnectTimer = null;
    connect(state);
  }, delay);
}

function fail(state: WolfxConnection, reason: TextKey, from: WolfxSocketLike | null = state.socket): void {
  if (state.closed || from === null || from !== state.socket) return;
  state.socket = null;
  state.open = false;
  detach(from);
  state.options.onDisconnect?.(new TextError(reason));
  scheduleReconnect(state);
}

function send(state: WolfxConnection, text: string): boolean {
  const target = state.socket;
  if (!target) return false;
  try {
    target.send(text);
    return true;
  } catch {
    fail(state, WOLFX_TEXTS.sendFailed, target);
    return false;
  }
}

function sendNextQuery(state: WolfxConnection, now: number): void {
  if (now - state.lastQueryAt < WOLFX_QUERY_SPACING_MS) return;
  const isAnswered = (query: WolfxQuery) => state.answered.has(query.type.toLowerCase());
  const next = state.queries.find((query) => !isAnswered(query) && now - (state.querySentAt.get(query.type) ?? Number.NEGATIVE_INFINITY) >= WOLFX_QUERY_RESEND_MS);
  if (!next) return;
  state.querySentAt.set(next.type, now);
  state.lastQueryAt = now;
  send(state, next.command);
}

function onText(state: WolfxConnection, target: WolfxSocketLike, data: unknown): void {
  if (target !== state.socket) return;
  let message: unknown;
  try {
    message = JSON.parse(String(data));
  } catch {
    state.options.onError?.(WOLFX_PARSE_FAILED);
    return;
  }
  if (typeof message !== "object" || message === null || Array.isArray(message)) return;
  const record = message as Record<string, unknown>;
  if (record.type === undefined || record.type === null) return;
  const now = Date.now();
  state.lastReceivedAt = now;
  state.backoff.received(now);
  const type = String(record.type).toLowerCase();
  if (type === "heartbeat") {
    send(state, "ping");
    return;
  }
  if (type === "pong") return;
  if (state.options.onMessage?.(record) !== false) state.answered.add(type);
}

function listenTo(state: WolfxConnection, target: WolfxSocketLike): void {
  target.onopen = () => {
    if (target !== state.socket) return;
    const openNow = Date.now();
    state.open = true;
    state.openedAt = openNow;
    state.backoff.opened(openNow);
    state.options.onOpen?.();
    if (state.socket === target) sendNextQuery(state, openNow);
  };
  target.onmessage = (event) => onText(state, target, event.data);
  target.onerror = () => fail(state, WOLFX_TEXTS.socketError, target);
  target.onclose = () => fail(state, WOLFX_TEXTS.closed, target);
}

function connect(state: WolfxConnection): void {
  if (state.closed || state.socket !== null || browserOffline()) return;
  const now = Date.now();
  state.openedAt = now;
  state.lastReceivedAt = now;
  state.lastPingAt = now;
  state.lastQueryAt = Number.NEGATIVE_INFINITY;
  state.querySentAt.clear();
  state.answered.clear();
  state.open = false;
  let target: WolfxSocketLike;
  try {
    target = state.createSocket(state.options.url);
  } catch {
    state.options.onDisconnect?.(new TextError(WOLFX_TEXTS.socketError));
    scheduleReconnect(state);
    return;
  }
  state.socket = target;
  listenTo(state, target);
}

function tick(state: WolfxConnection): void {
  const target = state.socket;
  if (!target) return;
  const now = Date.now();
  if (!state.open) {
    if (now - state.openedAt >= WOLFX_CONNECT_TIMEOUT_MS) fail(state, WOLFX_TEXTS.connectTimeout, target);
    return;
  }
  if (now - state.lastReceivedAt >= WOLFX_HEARTBEAT_TIMEOUT_MS) {
    fail(state, WOLFX_TEXTS.heartbeatTimeout, target);
    return;
  }
  if (now - state.lastReceivedAt >= WOLFX_PING_AFTER_SILENCE_MS && now - state.lastPingAt >= WOLFX_PING_AFTER_SILENCE_MS) {
    state.lastPingAt = now;
    if (!send(state, "ping")) return;
  }
  sendNextQuery(state, now);
}

export function createWolfxSocket(options: WolfxSocketOptions): () => void {
  const state: WolfxConnection = {
    options,
    createSocket: options.createSocket ?? defaultSocket,
    queries: options.queries ?? [],
    backoff: wolfxReconnectBackoff(),
    socket: null,
    open: false,
    closed: false,
    reconnectTimer: null,
    openedAt: 0,
    lastReceivedAt: 0,
    lastPingAt: 0,
    lastQueryAt: Number.NEGATIVE_INFINITY,
    querySentAt: new Map(),
    answered: new Set(),
  };

  const onOnline = () => {
    cancelReconnect(state);
    connect(state);
  };
  const onOffline = () => {
    cancelReconnect(state);
    if (state.socket) fail(state, WOLFX_TEXTS.offline);
    else options.onDisconnect?.(new TextError(WOLFX_TEXTS.offline));
  };
  const onVisibility = () => {
    if (document.visibilityState !== "visible") return;
    if (state.socket && state.open) {
      if (Date.now() - state.lastReceivedAt >= WOLFX_HEARTBEAT_TIMEOUT_MS) fail(state, WOLFX_TEXTS.expired);
    } else if (!state.socket && state.reconnectTimer === null) {
      connect(state);
    }
  };

  const ticker = setInterval(() => tick(state), WOLFX_TICK_MS);
  if (typeof window !== "undefined") {
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
  }
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);

  if (browserOffline()) options.onDisconnect?.(new TextError(WOLFX_TEXTS.offline));
  else connect(state);

  return () => {
    if (state.closed) return;
    state.closed = true;
    clearInterval(ticker);
    cancelReconnect(state);
    if (typeof window !== "undefined") {
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
    }
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
    const target = state.socket;
    state.socket = null;
    state.open = false;
    if (target) detach(target);
  };
}
