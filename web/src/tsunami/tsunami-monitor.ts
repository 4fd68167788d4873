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
import { createTimer, type Timer } from "@/platform/timers";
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

// One monitor's state, shared by its operations below: what it shows
// (`shown`) and what it keeps to itself.
interface Monitor {
  options: MonitorOptions;
  sandbox: boolean;
  fetcher: (url: string, init: RequestInit) => Promise<Response>;
  currentFetcher: ((file: string) => Promise<string>) | null;
  socketFactory: (url: string) => MonitorSocket;
  random: () => number;
  shown: MonitorState;
  dmdataConnected: boolean;
  disposed: boolean;
  seenIds: string[];
  seenSet: Set<string>;
  // A bulletin of another feed waiting a moment for DMDATA's.
  held: { bulletin: MonitorBulletin; news: boolean } | null;
  holdTimer: Timer;
  validityTimer: Timer;
  relayTrustedUntil: number | null;
  lastRelayIssue: number;
  socket: MonitorSocket | null;
  openTimer: Timer;
  reconnectTimer: Timer;
  attempt: number;
  refreshing: Promise<void> | null;
  refreshController: AbortController | null;
  firstLoad: boolean;
  socketError: string | null;
}

function relayUnconfirmed(monitor: Monitor, now: number): boolean {
  const { relayTrustedUntil, shown } = monitor;
  if (monitor.sandbox || relayTrustedUntil === null || now < relayTrustedUntil) return false;
  return shown.bulletin === null || shown.bulletin.source === "wolfx";
}

function emit(monitor: Monitor): void {
  if (monitor.disposed) return;
  const { shown } = monitor;
  shown.relayUnconfirmed = relayUnconfirmed(monitor, Date.now());
  const details = shown.relayUnconfirmed ? shown.details.filter((item) => !item.id.startsWith("wolfx:")) : shown.details;
  monitor.options.onState({ ...shown, history: [...shown.history], changes: [...shown.changes], details: [...details] });
}

// Re-emits when the shown bulletin's validity or the relay's trust window ends.
function scheduleValidityCheck(monitor: Monitor): void {
  monitor.validityTimer.cancel();
  const now = Date.now();
  const bulletin = monitor.shown.bulletin;
  const moments = [monitor.relayTrustedUntil, bulletin?.validUntil ? Date.parse(bulletin.validUntil) : null].filter(
    (at): at is number => at !== null && Number.isFinite(at) && at > now,
  );
  if (moments.length === 0) return;
  monitor.validityTimer.start(Math.min(...moments) - now + 1, () => {
    emit(monitor);
    scheduleValidityCheck(monitor);
  });
}

function remember(monitor: Monitor, id: string): boolean {
  const { seenSet, seenIds } = monitor;
  if (seenSet.has(id)) return false;
  seenSet.add(id);
  seenIds.push(id);
  while (seenIds.length > REMEMBERED_IDS) seenSet.delete(seenIds.shift()!);
  return true;
}

function addToHistory(monitor: Monitor, bulletin: MonitorBulletin): void {
  monitor.shown.history = [...monitor.shown.history, bulletin]
    .sort((a, b) => compareBulletins(b, a, monitor.sandbox))
    .slice(0, HISTORY_LIMIT);
}

function apply(monitor: Monitor, bulletin: MonitorBulletin, news: boolean): boolean {
  const { shown, sandbox, relayTrustedUntil } = monitor;
  const current = shown.bulletin;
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
  else if (redelivery) changes = shown.changes;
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
  shown.bulletin = bulletin;
  shown.changes = changes;
  if (notify) shown.notification = { bulletin, changes, receivedAt: new Date(now).toISOString() };
  return true;
}

function applyHeld(monitor: Monitor): void {
  monitor.holdTimer.cancel();
  const pending = monitor.held;
  monitor.held = null;
  if (pending && apply(monitor, pending.bulletin, pending.news)) scheduleValidityCheck(monitor);
  emit(monitor);
}

// Takes a bulletin of any feed; returns whether the state changed.
function accept(monitor: Monitor, bulletin: MonitorBulletin, news: boolean): boolean {
  const { sandbox } = monitor;
  if (!remember(monitor, bulletin.id)) return false;
  addToHistory(monitor, bulletin);
  const current = monitor.shown.bulletin;
  const newer = current === null || compareBulletins(bulletin, current, sandbox) > 0;
  if (!sandbox && monitor.dmdataConnected && bulletin.source !== "dmdata" && newer) {
    if (!monitor.held || compareBulletins(bulletin, monitor.held.bulletin, sandbox) > 0) {
      monitor.held = { bulletin, news };
      monitor.holdTimer.start(DMDATA_HOLD_MS, () => applyHeld(monitor));
    }
    return true;
  }
  if (apply(monitor, bulletin, news)) scheduleValidityCheck(monitor);
  if (monitor.held && bulletin.source === "dmdata" && compareBulletins(bulletin, monitor.held.bulletin, sandbox) >= 0) {
    monitor.holdTimer.cancel();
    monitor.held = null;
  }
  return true;
}

function addDetails(monitor: Monitor, items: MonitorDetails[]): void {
  if (items.length === 0) return;
  monitor.shown.details = mergeDetails([...items, ...monitor.shown.details]);
}

// ------------------------------------------------------------ feeds

function takeRelay(monitor: Monitor, message: unknown, news: boolean): void {
  const now = Date.now();
  const outcome = readRelayMessage(message, now, new Date(now).toISOString());
  if (outcome.kind === "unused") {
    // A relay that no longer vouches for its state ends the trust window.
    if (monitor.relayTrustedUntil !== null && monitor.relayTrustedUntil > now) monitor.relayTrustedUntil = now;
    scheduleValidityCheck(monitor);
    return;
  }
  const issued = Date.parse(outcome.bulletin.issuedAt);
  if (issued < monitor.lastRelayIssue) return;
  monitor.lastRelayIssue = issued;
  monitor.relayTrustedUntil = outcome.trustedUntil;
  accept(monitor, outcome.bulletin, news);
  addDetails(monitor, outcome.details);
  scheduleValidityCheck(monitor);
}

async function loadJma(monitor: Monitor): Promise<void> {
  const { currentFetcher } = monitor;
  if (!currentFetcher) return;
  const file = newestJmaBulletinFile(await currentFetcher("list.json"));
  if (!file) return;
  const bulletin = readJmaBulletin(await currentFetcher(file), new Date().toISOString());
  accept(monitor, bulletin, !monitor.firstLoad);
}

async function loadP2pHistory(monitor: Monitor, signal: AbortSignal): Promise<void> {
  const url = `${P2P_SANDBOX_API}/v2/history?codes=552&limit=${P2P_HISTORY_LIMIT}`;
  const list = await boundedJson(await monitor.fetcher(url, { cache: "no-store", signal }));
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
  for (const bulletin of bulletins) accept(monitor, bulletin, false);
}

async function loadHistory(monitor: Monitor, signal: AbortSignal): Promise<void> {
  if (monitor.sandbox) return loadP2pHistory(monitor, signal);
  const snapshot = await boundedJson(await monitor.fetcher(`${serviceAddresses.wolfxApi}/jma_tsunami.json`, { cache: "no-store", signal }));
  takeRelay(monitor, snapshot, !monitor.firstLoad);
}

async function runRefresh(monitor: Monitor, controller: AbortController): Promise<void> {
  const { shown } = monitor;
  const tasks: Array<Promise<void>> = [loadHistory(monitor, controller.signal)];
  if (!monitor.sandbox) tasks.push(loadJma(monitor));
  const results = await Promise.allSettled(tasks);
  if (monitor.disposed || controller.signal.aborted) return;
  const failure = results.find((result): result is PromiseRejectedResult => result.status === "rejected");
  shown.loading = false;
  monitor.firstLoad = false;
  if (failure) shown.error = errorText(failure.reason);
  else {
    shown.error = monitor.socketError;
    shown.historyOk = true;
    shown.checkedAt = new Date().toISOString();
  }
  emit(monitor);
}

function refresh(monitor: Monitor): Promise<void> {
  if (monitor.disposed) return Promise.resolve();
  if (monitor.refreshing) return monitor.refreshing;
  const controller = new AbortController();
  monitor.refreshController = controller;
  monitor.refreshing = runRefresh(monitor, controller).finally(() => {
    monitor.refreshing = null;
    if (monitor.refreshController === controller) monitor.refreshController = null;
  });
  return monitor.refreshing;
}

// ------------------------------------------------------------ socket

function onFrame(monitor: Monitor, data: unknown): void {
  const { sandbox } = monitor;
  const now = Date.now();
  monitor.shown.lastFrameAt = new Date(now).toISOString();
  if (typeof data !== "string" || data.length > MAX_FRAME_CHARS) return emit(monitor);
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return emit(monitor);
  }
  try {
    if (!sandbox && (message as { type?: unknown })?.type === "jma_tsunami") {
      takeRelay(monitor, message, true);
      monitor.socketError = null;
    } else if (sandbox && (message as { code?: unknown })?.code === 552) {
      accept(monitor, readP2pMessage(message, new Date(now).toISOString()), true);
      monitor.socketError = null;
    }
  } catch (reason) {
    monitor.socketError = errorText(reason);
    monitor.shown.error = monitor.socketError;
  }
  emit(monitor);
}

function clearSocketTimers(monitor: Monitor): void {
  monitor.openTimer.cancel();
  monitor.reconnectTimer.cancel();
}

function closeQuietly(socket: MonitorSocket): void {
  try {
    socket.close();
  } catch {
    // Already closing.
  }
}

function listenToSocket(monitor: Monitor, own: MonitorSocket): void {
  let opened = false;
  let closed = false;
  const onClosed = () => {
    if (closed || monitor.socket !== own) return;
    closed = true;
    monitor.socket = null;
    monitor.openTimer.cancel();
    if (monitor.shown.connected) {
      monitor.shown.connected = false;
      emit(monitor);
    }
    scheduleReconnect(monitor);
  };
  own.onopen = () => {
    if (monitor.socket !== own) return;
    opened = true;
    monitor.attempt = 0;
    monitor.openTimer.cancel();
    monitor.shown.connected = true;
    emit(monitor);
    void refresh(monitor);
  };
  own.onmessage = (event) => {
    if (monitor.socket === own) onFrame(monitor, event.data);
  };
  own.onclose = onClosed;
  own.onerror = () => {
    if (!opened) {
      closeQuietly(own);
      onClosed();
    }
  };
  monitor.openTimer.start(OPEN_TIMEOUT_MS, () => {
    if (opened || monitor.socket !== own) return;
    closeQuietly(own);
    onClosed();
  });
}

function connect(monitor: Monitor): void {
  if (monitor.disposed) return;
  clearSocketTimers(monitor);
  const url = monitor.sandbox ? `${P2P_SANDBOX_SOCKET}/v2/ws` : `${serviceAddresses.wolfxSocket}/jma_tsunami`;
  let own: MonitorSocket;
  try {
    own = monitor.socketFactory(url);
  } catch {
    scheduleReconnect(monitor);
    return;
  }
  monitor.socket = own;
  listenToSocket(monitor, own);
}

function scheduleReconnect(monitor: Monitor): void {
  if (monitor.disposed || monitor.reconnectTimer.pending) return;
  const delay = reconnectDelay(monitor.attempt, monitor.random);
  monitor.attempt++;
  monitor.reconnectTimer.start(delay, () => {
    connect(monitor);
  });
}

function closeSocket(monitor: Monitor): void {
  const own = monitor.socket;
  monitor.socket = null;
  if (own) {
    own.onopen = own.onmessage = own.onclose = own.onerror = null;
    try {
      own.close();
    } catch {
      // Already closed.
    }
  }
}

export function startTsunamiMonitor(options: MonitorOptions): TsunamiMonitor {
  const monitor: Monitor = {
    options,
    sandbox: options.sandbox,
    fetcher: options.fetcher ?? ((url: string, init: RequestInit) => pageFetch(url, init)),
    currentFetcher: options.currentFetcher === undefined ? (isDesktopApp() ? getJmaTsunami : null) : options.currentFetcher,
    socketFactory: options.socketFactory ?? ((url: string) => new WebSocket(url) as unknown as MonitorSocket),
    random: options.random ?? Math.random,
    shown: emptyMonitorState(),
    dmdataConnected: options.dmdataConnected,
    disposed: false,
    seenIds: [],
    seenSet: new Set(),
    held: null,
    holdTimer: createTimer(),
    validityTimer: createTimer(),
    relayTrustedUntil: null,
    lastRelayIssue: 0,
    socket: null,
    openTimer: createTimer(),
    reconnectTimer: createTimer(),
    attempt: 0,
    refreshing: null,
    refreshController: null,
    firstLoad: true,
    socketError: null,
  };
  const pageEvents = options.events === undefined ? (typeof window === "undefined" ? null : window) : options.events;
  const documentEvents =
    options.documentEvents === undefined ? (typeof document === "undefined" ? null : document) : options.documentEvents;

  const onOnline = () => void refresh(monitor);
  const onVisible = () => {
    if (typeof document === "undefined" || document.visibilityState !== "hidden") void refresh(monitor);
  };

  pageEvents?.addEventListener("online", onOnline);
  documentEvents?.addEventListener("visibilitychange", onVisible);
  const refresher = createPoller(() => void refresh(monitor), { intervalMs: REFRESH_INTERVAL_MS, pauseWhenHidden: false, startAtOnce: false });
  refresher.start();
  emit(monitor);
  void refresh(monitor);
  connect(monitor);

  return {
    refresh: () => refresh(monitor),
    setDmdataConnected(connected) {
      monitor.dmdataConnected = connected;
      if (!connected && monitor.held) applyHeld(monitor);
    },
    ingestDetails(details) {
      if (monitor.disposed) return;
      addDetails(monitor, [details]);
      emit(monitor);
    },
    ingest(bulletin, news = true) {
      if (monitor.disposed) return;
      if (accept(monitor, bulletin, news)) emit(monitor);
    },
    dispose() {
      if (monitor.disposed) return;
      monitor.disposed = true;
      clearSocketTimers(monitor);
      monitor.holdTimer.cancel();
      monitor.validityTimer.cancel();
      refresher.stop();
      monitor.refreshController?.abort();
      pageEvents?.removeEventListener("online", onOnline);
      documentEvents?.removeEventListener("visibilitychange", onVisible);
      closeSocket(monitor);
    },
  };
}
