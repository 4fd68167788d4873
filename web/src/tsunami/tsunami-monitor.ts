// The tsunami bulletin monitor: keeps the newest tsunami bulletin of the
// three feeds (Wolfx relay, JMA files, DMDATA telegrams; in the sandbox the
// P2P feed alone), its history, the area changes of the last one and the
// station details, and tells its subscriber every change.
//
// Contract: a feed error never clears the bulletin; it sets `error`. A
// bulletin is shown once (the newest by `compareBulletins`) and notified once.
// `dispose` closes the socket, clears every timer and aborts the refresh.

import { isDesktopApp } from "@/platform/bridge";
import { getJmaTsunami } from "@/platform/native";
import { serviceAddresses } from "@/platform/service-config";
import { bulletinChanges, compareBulletins, isExpired, withinNotifyWindow } from "./bulletin-order";
import { mergeDetails } from "./tsunami-details";
import { FeedError, newestJmaBulletinFile, readJmaBulletin, readP2pMessage, readRelayMessage } from "./tsunami-feeds";
import type { AreaChange, MonitorBulletin, MonitorDetails, MonitorState } from "./tsunami-types";
import { createTimer } from "@/platform/timers";
import { createPoller } from "@/platform/poller";
import { pageFetch } from "@/platform/bounded-fetch";

const OPEN_TIMEOUT_MS = 15_000;
const RECONNECT_MAX_MS = 30_000;
const RECONNECT_JITTER_MS = 300;
const REFRESH_INTERVAL_MS = 60_000;
const DMDATA_HOLD_MS = 3_000;
const REMEMBERED_IDS = 512;
const HISTORY_LIMIT = 20;
const P2P_HISTORY_LIMIT = 20;
// The largest snapshot or history answer read.
const MAX_BODY_CHARS = 4 * 1024 * 1024;
const MAX_FRAME_CHARS = 1024 * 1024;

export const P2P_SANDBOX_API = "https://api-v2-sandbox.p2pquake.net";
const P2P_SANDBOX_SOCKET = "wss://api-realtime-sandbox.p2pquake.net";

export interface MonitorSocket {
  onopen: ((event?: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event?: unknown) => void) | null;
  onerror: ((event?: unknown) => void) | null;
  close(): void;
}

export interface MonitorOptions {
  sandbox: boolean;
  dmdataConnected: boolean;
  onState: (state: MonitorState) => void;
  // The Wolfx snapshot and P2P history (defaults to fetch without cache).
  fetcher?: (url: string, init: RequestInit) => Promise<Response>;
  // A JMA tsunami file by name (defaults to `getJmaTsunami` on the desktop;
  // Web Preview's content-security policy does not admit the JMA host).
  currentFetcher?: ((file: string) => Promise<string>) | null;
  socketFactory?: (url: string) => MonitorSocket;
  random?: () => number;
  // The page's online and visibility signals (defaults to window and document).
  events?: EventTarget | null;
  documentEvents?: EventTarget | null;
}

export interface TsunamiMonitor {
  refresh(): Promise<void>;
  setDmdataConnected(connected: boolean): void;
  ingestDetails(details: MonitorDetails): void;
  // `news` false for a bulletin replayed from history (never notified).
  ingest(bulletin: MonitorBulletin, news?: boolean): void;
  dispose(): void;
}

export function reconnectDelay(attempt: number, random: () => number): number {
  return Math.min(RECONNECT_MAX_MS, 1_000 * 2 ** attempt) + Math.floor(random() * (RECONNECT_JITTER_MS + 1));
}

export function emptyMonitorState(): MonitorState {
  return {
    bulletin: null,
    history: [],
    changes: [],
    notification: null,
    connected: false,
    loading: true,
    historyOk: false,
    error: null,
    checkedAt: null,
    lastFrameAt: null,
    details: [],
    relayUnconfirmed: false,
  };
}

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" && reason !== "" ? reason : "Tsunami feed unavailable";
}

async function boundedJson(response: Response): Promise<unknown> {
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body = await response.text();
  if (body.length > MAX_BODY_CHARS) throw new Error("Tsunami response too large");
  return JSON.parse(body);
}

export function startTsunamiMonitor(options: MonitorOptions): TsunamiMonitor {
  const sandbox = options.sandbox;
  const fetcher = options.fetcher ?? ((url: string, init: RequestInit) => pageFetch(url, init));
  const currentFetcher = options.currentFetcher === undefined ? (isDesktopApp() ? getJmaTsunami : null) : options.currentFetcher;
  const socketFactory = options.socketFactory ?? ((url: string) => new WebSocket(url) as unknown as MonitorSocket);
  const random = options.random ?? Math.random;
  const pageEvents = options.events === undefined ? (typeof window === "undefined" ? null : window) : options.events;
  const documentEvents =
    options.documentEvents === undefined ? (typeof document === "undefined" ? null : document) : options.documentEvents;

  const state: MonitorState = emptyMonitorState();
  let dmdataConnected = options.dmdataConnected;
  let disposed = false;
  const seenIds: string[] = [];
  const seenSet = new Set<string>();
  let held: { bulletin: MonitorBulletin; news: boolean } | null = null;
  const holdTimer = createTimer();
  const validityTimer = createTimer();
  let relayTrustedUntil: number | null = null;
  let lastRelayIssue = 0;
  let socket: MonitorSocket | null = null;
  const openTimer = createTimer();
  const reconnectTimer = createTimer();
  let attempt = 0;
  let refreshing: Promise<void> | null = null;
  let refreshController: AbortController | null = null;
  let firstLoad = true;
  let socketError: string | null = null;

  function relayUnconfirmed(now: number): boolean {
    if (sandbox || relayTrustedUntil === null || now < relayTrustedUntil) return false;
    return state.bulletin === null || state.bulletin.source === "wolfx";
  }

  function emit(): void {
    if (disposed) return;
    state.relayUnconfirmed = relayUnconfirmed(Date.now());
    const details = state.relayUnconfirmed ? state.details.filter((item) => !item.id.startsWith("wolfx:")) : state.details;
    options.onState({ ...state, history: [...state.history], changes: [...state.changes], details: [...details] });
  }

  // Re-emits when the shown bulletin's validity or the relay's trust window ends.
  function scheduleValidityCheck(): void {
    validityTimer.cancel();
    const now = Date.now();
    const moments = [relayTrustedUntil, state.bulletin?.validUntil ? Date.parse(state.bulletin.validUntil) : null].filter(
      (at): at is number => at !== null && Number.isFinite(at) && at > now,
    );
    if (moments.length === 0) return;
    validityTimer.start(Math.min(...moments) - now + 1, () => {
      emit();
      scheduleValidityCheck();
    });
  }

  function remember(id: string): boolean {
    if (seenSet.has(id)) return false;
    seenSet.add(id);
    seenIds.push(id);
    while (seenIds.length > REMEMBERED_IDS) seenSet.delete(seenIds.shift()!);
    return true;
  }

  function addToHistory(bulletin: MonitorBulletin): void {
    state.history = [...state.history, bulletin]
      .sort((a, b) => compareBulletins(b, a, sandbox))
      .slice(0, HISTORY_LIMIT);
  }

  function apply(bulletin: MonitorBulletin, news: boolean): boolean {
    const current = state.bulletin;
    if (bulletin.withdrawn && bulletin.eventIds.length > 0 && current && current.eventIds.length > 0) {
      if (!bulletin.eventIds.some((id) => current.eventIds.includes(id))) return false;
    }
    if (current && compareBulletins(bulletin, current, sandbox) <= 0) return false;
    const now = Date.now();
    const expired = isExpired(bulletin, now);
    const redelivery =
      current !== null && current.source !== bulletin.source && Date.parse(current.issuedAt) === Date.parse(bulletin.issuedAt);
    let changes: AreaChange[];
    if (bulletin.withdrawn || expired || bulletin.noTsunami) changes = [];
    else if (redelivery) changes = state.changes;
    else changes = bulletinChanges(current, bulletin);
    const untrustedRelay = bulletin.source === "wolfx" && (relayTrustedUntil === null || now >= relayTrustedUntil);
    const newlyCancelled = bulletin.cancelled && current !== null && !current.cancelled;
    const notify =
      !sandbox &&
      news &&
      !bulletin.withdrawn &&
      !expired &&
      !bulletin.noTsunami &&
      !untrustedRelay &&
      !redelivery &&
      withinNotifyWindow(bulletin, now) &&
      (changes.length > 0 || newlyCancelled);
    state.bulletin = bulletin;
    state.changes = changes;
    if (notify) state.notification = { bulletin, changes, receivedAt: new Date(now).toISOString() };
    return true;
  }

  function applyHeld(): void {
    holdTimer.cancel();
    const pending = held;
    held = null;
    if (pending && apply(pending.bulletin, pending.news)) scheduleValidityCheck();
    emit();
  }

  // Takes a bulletin of any feed; returns whether the state changed.
  function accept(bulletin: MonitorBulletin, news: boolean): boolean {
    if (!remember(bulletin.id)) return false;
    addToHistory(bulletin);
    const current = state.bulletin;
    const newer = current === null || compareBulletins(bulletin, current, sandbox) > 0;
    if (!sandbox && dmdataConnected && bulletin.source !== "dmdata" && newer) {
      if (!held || compareBulletins(bulletin, held.bulletin, sandbox) > 0) {
        held = { bulletin, news };
        holdTimer.start(DMDATA_HOLD_MS, applyHeld);
      }
      return true;
    }
    if (apply(bulletin, news)) scheduleValidityCheck();
    if (held && bulletin.source === "dmdata" && compareBulletins(bulletin, held.bulletin, sandbox) >= 0) {
      holdTimer.cancel();
      held = null;
    }
    return true;
  }

  function addDetails(items: MonitorDetails[]): void {
    if (items.length === 0) return;
    state.details = mergeDetails([...items, ...state.details]);
  }

  // ------------------------------------------------------------ feeds

  function takeRelay(message: unknown, news: boolean): void {
    const now = Date.now();
    const outcome = readRelayMessage(message, now, new Date(now).toISOString());
    if (outcome.kind === "unused") {
      // A relay that no longer vouches for its state ends the trust window.
      if (relayTrustedUntil !== null && relayTrustedUntil > now) relayTrustedUntil = now;
      scheduleValidityCheck();
      return;
    }
    const issued = Date.parse(outcome.bulletin.issuedAt);
    if (issued < lastRelayIssue) return;
    lastRelayIssue = issued;
    relayTrustedUntil = outcome.trustedUntil;
    accept(outcome.bulletin, news);
    addDetails(outcome.details);
    scheduleValidityCheck();
  }

  function takeP2p(message: unknown, news: boolean, receivedAt: string): void {
    accept(readP2pMessage(message, receivedAt), news);
  }

  async function loadJma(): Promise<void> {
    if (!currentFetcher) return;
    const file = newestJmaBulletinFile(await currentFetcher("list.json"));
    if (!file) return;
    const bulletin = readJmaBulletin(await currentFetcher(file), new Date().toISOString());
    accept(bulletin, !firstLoad);
  }

  async function loadHistory(signal: AbortSignal): Promise<void> {
    if (sandbox) {
      const url = `${P2P_SANDBOX_API}/v2/history?codes=552&limit=${P2P_HISTORY_LIMIT}`;
      const list = await boundedJson(await fetcher(url, { cache: "no-store", signal }));
      if (!Array.isArray(list)) throw new FeedError("Invalid P2P tsunami history");
      const bulletins: MonitorBulletin[] = [];
      for (const item of list.slice(0, P2P_HISTORY_LIMIT)) {
        try {
          bulletins.push(readP2pMessage(item, ""));
        } catch {
          // One unreadable entry leaves the rest.
        }
      }
      bulletins.sort((a, b) => compareBulletins(a, b, true));
      for (const bulletin of bulletins) accept(bulletin, false);
      return;
    }
    const snapshot = await boundedJson(await fetcher(`${serviceAddresses.wolfxApi}/jma_tsunami.json`, { cache: "no-store", signal }));
    takeRelay(snapshot, !firstLoad);
  }

  function refresh(): Promise<void> {
    if (disposed) return Promise.resolve();
    if (refreshing) return refreshing;
    const controller = new AbortController();
    refreshController = controller;
    const run = async () => {
      const tasks: Array<Promise<void>> = [loadHistory(controller.signal)];
      if (!sandbox) tasks.push(loadJma());
      const results = await Promise.allSettled(tasks);
      if (disposed || controller.signal.aborted) return;
      const failure = results.find((result): result is PromiseRejectedResult => result.status === "rejected");
      state.loading = false;
      firstLoad = false;
      if (failure) state.error = errorText(failure.reason);
      else {
        state.error = socketError;
        state.historyOk = true;
        state.checkedAt = new Date().toISOString();
      }
      emit();
    };
    refreshing = run().finally(() => {
      refreshing = null;
      if (refreshController === controller) refreshController = null;
    });
    return refreshing;
  }

  // ------------------------------------------------------------ socket

  function onFrame(data: unknown): void {
    const now = Date.now();
    state.lastFrameAt = new Date(now).toISOString();
    if (typeof data !== "string" || data.length > MAX_FRAME_CHARS) return emit();
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return emit();
    }
    try {
      if (!sandbox && (message as { type?: unknown })?.type === "jma_tsunami") {
        takeRelay(message, true);
        socketError = null;
      } else if (sandbox && (message as { code?: unknown })?.code === 552) {
        takeP2p(message, true, new Date(now).toISOString());
        socketError = null;
      }
    } catch (reason) {
      socketError = errorText(reason);
      state.error = socketError;
    }
    emit();
  }

  function clearSocketTimers(): void {
    openTimer.cancel();
    reconnectTimer.cancel();
  }

  function connect(): void {
    if (disposed) return;
    clearSocketTimers();
    let opened = false;
    let closed = false;
    const url = sandbox ? `${P2P_SANDBOX_SOCKET}/v2/ws` : `${serviceAddresses.wolfxSocket}/jma_tsunami`;
    let own: MonitorSocket;
    try {
      own = socketFactory(url);
    } catch {
      scheduleReconnect();
      return;
    }
    socket = own;
    const onClosed = () => {
      if (closed || socket !== own) return;
      closed = true;
      socket = null;
      openTimer.cancel();
      if (state.connected) {
        state.connected = false;
        emit();
      }
      scheduleReconnect();
    };
    own.onopen = () => {
      if (socket !== own) return;
      opened = true;
      attempt = 0;
      openTimer.cancel();
      state.connected = true;
      emit();
      void refresh();
    };
    own.onmessage = (event) => {
      if (socket === own) onFrame(event.data);
    };
    own.onclose = onClosed;
    own.onerror = () => {
      if (!opened) {
        try {
          own.close();
        } catch {
          // Already closing.
        }
        onClosed();
      }
    };
    openTimer.start(OPEN_TIMEOUT_MS, () => {
      if (opened || socket !== own) return;
      try {
        own.close();
      } catch {
        // Already closing.
      }
      onClosed();
    });
  }

  function scheduleReconnect(): void {
    if (disposed || reconnectTimer.pending) return;
    const delay = reconnectDelay(attempt, random);
    attempt++;
    reconnectTimer.start(delay, () => {
      connect();
    });
  }

  const onOnline = () => void refresh();
  const onVisible = () => {
    if (typeof document === "undefined" || document.visibilityState !== "hidden") void refresh();
  };

  pageEvents?.addEventListener("online", onOnline);
  documentEvents?.addEventListener("visibilitychange", onVisible);
  const refresher = createPoller(() => void refresh(), { intervalMs: REFRESH_INTERVAL_MS, pauseWhenHidden: false, startAtOnce: false });
  refresher.start();
  emit();
  void refresh();
  connect();

  return {
    refresh,
    setDmdataConnected(connected) {
      dmdataConnected = connected;
      if (!connected && held) applyHeld();
    },
    ingestDetails(details) {
      if (disposed) return;
      addDetails([details]);
      emit();
    },
    ingest(bulletin, news = true) {
      if (disposed) return;
      if (accept(bulletin, news)) emit();
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      clearSocketTimers();
      holdTimer.cancel();
      validityTimer.cancel();
      refresher.stop();
      refreshController?.abort();
      pageEvents?.removeEventListener("online", onOnline);
      documentEvents?.removeEventListener("visibilitychange", onVisible);
      const own = socket;
      socket = null;
      if (own) {
        own.onopen = own.onmessage = own.onclose = own.onerror = null;
        try {
          own.close();
        } catch {
          // Already closed.
        }
      }
    },
  };
}
