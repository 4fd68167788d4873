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
export function createWolfxSocket(options: WolfxSocketOptions): () => void {
  const createSocket = options.createSocket ?? defaultSocket;
  const queries = options.queries ?? [];
  const backoff = wolfxReconnectBackoff();
  let socket: WolfxSocketLike | null = null;
  let open = false;
  let closed = false;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let openedAt = 0;
  let lastReceivedAt = 0;
  let lastPingAt = 0;
  let lastQueryAt = Number.NEGATIVE_INFINITY;
  const querySentAt = new Map<string, number>();
  const answered = new Set<string>();

  const isAnswered = (query: WolfxQuery) => answered.has(query.type.toLowerCase());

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

  function scheduleReconnect(): void {
    if (closed || browserOffline()) return;
    const delay = options.reconnectDelayMs ?? backoff.nextDelay(Date.now());
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      connect();
    }, delay);
  }

  function fail(reason: TextKey, from: WolfxSocketLike | null = socket): void {
    if (closed || from === null || from !== socket) return;
    socket = null;
    open = false;
    detach(from);
    options.onDisconnect?.(new TextError(reason));
    scheduleReconnect();
  }

  function send(text: string): boolean {
    const target = socket;
    if (!target) return false;
    try {
      target.send(text);
      return true;
    } catch {
      fail(WOLFX_TEXTS.sendFailed, target);
      return false;
    }
  }

  function sendNextQuery(now: number): void {
    if (now - lastQueryAt < WOLFX_QUERY_SPACING_MS) return;
    const next = queries.find((query) => !isAnswered(query) && now - (querySentAt.get(query.type) ?? Number.NEGATIVE_INFINITY) >= WOLFX_QUERY_RESEND_MS);
    if (!next) return;
    querySentAt.set(next.type, now);
    lastQueryAt = now;
    send(next.command);
  }

  function onText(target: WolfxSocketLike, data: unknown): void {
    if (target !== socket) return;
    let message: unknown;
    try {
      message = JSON.parse(String(data));
    } catch {
      options.onError?.(WOLFX_PARSE_FAILED);
      return;
    }
    if (typeof message !== "object" || message === null || Array.isArray(message)) return;
    const record = message as Record<string, unknown>;
    if (record.type === undefined || record.type === null) return;
    const now = Date.now();
    lastReceivedAt = now;
    backoff.received(now);
    const type = String(record.type).toLowerCase();
    if (type === "heartbeat") {
      send("ping");
      return;
    }
    if (type === "pong") return;
    if (options.onMessage?.(record) !== false) answered.add(type);
  }

  function connect(): void {
    if (closed || socket !== null || browserOffline()) return;
    const now = Date.now();
    openedAt = now;
    lastReceivedAt = now;
    lastPingAt = now;
    lastQueryAt = Number.NEGATIVE_INFINITY;
    querySentAt.clear();
    answered.clear();
    open = false;
    let target: WolfxSocketLike;
    try {
      target = createSocket(options.url);
    } catch {
      options.onDisconnect?.(new TextError(WOLFX_TEXTS.socketError));
      scheduleReconnect();
      return;
    }
    socket = target;
    target.onopen = () => {
      if (target !== socket) return;
      const openNow = Date.now();
      open = true;
      openedAt = openNow;
      backoff.opened(openNow);
      options.onOpen?.();
      if (socket === target) sendNextQuery(openNow);
    };
    target.onmessage = (event) => onText(target, event.data);
    target.onerror = () => fail(WOLFX_TEXTS.socketError, target);
    target.onclose = () => fail(WOLFX_TEXTS.closed, target);
  }

  function tick(): void {
    const target = socket;
    if (!target) return;
    const now = Date.now();
    if (!open) {
      if (now - openedAt >= WOLFX_CONNECT_TIMEOUT_MS) fail(WOLFX_TEXTS.connectTimeout, target);
      return;
    }
    if (now - lastReceivedAt >= WOLFX_HEARTBEAT_TIMEOUT_MS) {
      fail(WOLFX_TEXTS.heartbeatTimeout, target);
      return;
    }
    if (now - lastReceivedAt >= WOLFX_PING_AFTER_SILENCE_MS && now - lastPingAt >= WOLFX_PING_AFTER_SILENCE_MS) {
      lastPingAt = now;
      if (!send("ping")) return;
    }
    sendNextQuery(now);
  }

  const onOnline = () => {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    connect();
  };
  const onOffline = () => {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    if (socket) fail(WOLFX_TEXTS.offline);
    else options.onDisconnect?.(new TextError(WOLFX_TEXTS.offline));
  };
  const onVisibility = () => {
    if (document.visibilityState !== "visible") return;
    if (socket && open) {
      if (Date.now() - lastReceivedAt >= WOLFX_HEARTBEAT_TIMEOUT_MS) fail(WOLFX_TEXTS.expired);
    } else if (!socket && reconnectTimer === null) {
      connect();
    }
  };

  const ticker = setInterval(tick, WOLFX_TICK_MS);
  if (typeof window !== "undefined") {
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
  }
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);

  if (browserOffline()) options.onDisconnect?.(new TextError(WOLFX_TEXTS.offline));
  else connect();

  return () => {
    if (closed) return;
    closed = true;
    clearInterval(ticker);
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    if (typeof window !== "undefined") {
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
    }
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
    const target = socket;
    socket = null;
    open = false;
    if (target) detach(target);
  };
}
