// The live EEW feed as a stream of whole sections. On the desktop the back
// end's hub has merged Wolfx and DMDATA already and each `eew` envelope
// carries the section. In Web Preview the page opens Wolfx itself and merges
// in a `BrowserEewStore`.
//
// Contract: `onSection` receives whole sections, never a half-updated one; feed
// trouble shows as a section status with its error text and never throws.

import { simplifiedText, textRefOf, type TextRef } from "@/i18n/text-error";
import { isDesktopApp } from "@/platform/bridge";
import type { MapFeedEnvelope } from "@/platform/contracts";
import { openMapFeedConsumer } from "@/platform/map-feed-client";
import { networkNow } from "@/platform/network-clock";
import { serviceAddresses } from "@/platform/service-config";
import { joinSharedWolfxSocket } from "@/platform/wolfx-shared-socket";
import type { WolfxSocketLike } from "@/platform/wolfx-socket";
import { BrowserEewStore } from "./browser-eew-store";
import { recordEewHistory } from "./eew-history-recorder";
import { parseWolfxEewMessage, WOLFX_ATTRIBUTION, WOLFX_EEW_SOURCE, wolfxDeliveryKey } from "./wolfx-eew-parser";
import type { WarningRevision, WarningSection } from "./warning-types";
import { createTimer } from "@/platform/timers";

// The section's error texts are data in the feed's own language (simplified
// Chinese, as the back end sends them); the card shows them translated.
const CONNECTING: TextRef = { key: "eewCard.feedConnecting" };
const DISCONNECTED: TextRef = { key: "eewCard.feedDisconnected" };

// A section error of the page's own line: the text in simplified Chinese, as
// the hub's are, and its key for the card.
const upstream = (text: TextRef, traceId: string) =>
  ({ code: "UPSTREAM_UNAVAILABLE", message: simplifiedText(text), text, retryable: true, traceId }) as const;
export const WOLFX_EEW_PATH = "/all_eew";
const WOLFX_EEW_QUERIES = Object.freeze([
  { type: "jma_eew", command: "query_jmaeew" },
  { type: "cenc_eew", command: "query_cenceew" },
]);

interface EarthquakeWarningOptions {
  onSection: (section: WarningSection) => void;
  // Web Preview: the socket address and factory (tests point them at a local server).
  url?: string;
  createSocket?: (url: string) => WolfxSocketLike;
  reconnectDelayMs?: number;
}

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

function isSection(data: unknown): data is WarningSection {
  return typeof data === "object" && data !== null && !Array.isArray(data) && "status" in data;
}

// Only the latest of each mark is kept: the timeline does not grow with every revision.
function markWarningPath(name: string): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}

// What the page shows while the desktop feed has no section for it.
export function substituteDesktopSection(nowMs: number): WarningSection {
  return {
    status: "unavailable",
    data: null,
    source: { ...WOLFX_EEW_SOURCE },
    attribution: WOLFX_ATTRIBUTION,
    updatedAt: null,
    fetchedAt: iso(nowMs),
    freshness: null,
    error: upstream(CONNECTING, "native-wolfx-eew-websocket"),
  };
}

// Hands each `eew` envelope's section on; a sectionless envelope while the
// line is not ready gives the substitute.
export function desktopSectionHandler(onSection: (section: WarningSection) => void): (envelope: MapFeedEnvelope) => void {
  return (envelope) => {
    if (envelope.source !== "eew") return;
    const data: unknown = envelope.data;
    if (isSection(data)) {
      // A warning's way through the page, in its performance timeline: the
      // envelope's arrival and the stores updated from it (the card and its
      // paint follow in the next frame).
      const warning = data.data !== null && data.data !== undefined;
      if (warning) markWarningPath("eew-path:envelope");
      if (data.data) recordEewHistory(data.data);
      onSection(data);
      if (warning) markWarningPath("eew-path:store");
      return;
    }
    if (envelope.health?.status !== "ready") onSection(substituteDesktopSection(networkNow()));
  };
}

interface BrowserSectionState {
  current: WarningRevision | null;
  socketOpen: boolean;
  lastDisconnect: TextRef | null;
  updatedAtMs: number | null;
}

// The Web Preview section of the current record and line state.
export function buildBrowserSection(state: BrowserSectionState, nowMs: number): WarningSection {
  const base = {
    data: state.current,
    source: { ...WOLFX_EEW_SOURCE },
    attribution: WOLFX_ATTRIBUTION,
    updatedAt: state.updatedAtMs === null ? null : iso(state.updatedAtMs),
    fetchedAt: iso(nowMs),
  };
  if (state.current) {
    return state.socketOpen
      ? { ...base, status: "ready", freshness: "live", error: null }
      : {
          ...base,
          status: "stale",
          freshness: "stale",
          error: upstream(state.lastDisconnect ?? DISCONNECTED, "desktop-wolfx-eew-websocket"),
        };
  }
  return state.socketOpen
    ? { ...base, status: "empty", freshness: "live", error: null }
    : {
        ...base,
        status: "unavailable",
        freshness: null,
        error: upstream(state.lastDisconnect ?? CONNECTING, "desktop-wolfx-eew-websocket"),
      };
}

function subscribeInBrowser(options: EarthquakeWarningOptions): () => void {
  const store = new BrowserEewStore();
  const state: BrowserSectionState = { current: null, socketOpen: false, lastDisconnect: null, updatedAtMs: null };
  const retentionTimer = createTimer();
  let closed = false;

  const publish = () => {
    if (closed) return;
    const now = networkNow();
    state.current = store.current(now);
    options.onSection(buildBrowserSection(state, now));
    retentionTimer.cancel();
    const record = state.current;
    if (!record) return;
    const retention = store.retentionOf(record);
    if (!Number.isFinite(retention)) return;
    const received = Date.parse(record.receivedAt);
    const delay = Math.max(1, retention - (now - (Number.isFinite(received) ? received : now)) + 1);
    retentionTimer.start(delay, publish);
  };

  const onMessage = (message: Record<string, unknown>): boolean => {
    const now = networkNow();
    const record = parseWolfxEewMessage(message, now);
    if (!record) return false;
    if (store.isStale(record, now)) return true;
    const key = wolfxDeliveryKey(message, record);
    if (store.hasDelivery(key)) return true;
    const accepted = store.ingest(key, record, now);
    if (accepted) {
      recordEewHistory(accepted);
      state.updatedAtMs = now;
      publish();
    }
    return true;
  };

  const closeSocket = joinSharedWolfxSocket(
    {
      queries: WOLFX_EEW_QUERIES,
      onOpen: () => {
        state.socketOpen = true;
        state.lastDisconnect = null;
        publish();
      },
      onDisconnect: (error) => {
        state.socketOpen = false;
        state.lastDisconnect = textRefOf(error);
        publish();
      },
      onMessage,
    },
    {
      url: options.url ?? `${serviceAddresses.wolfxSocket}${WOLFX_EEW_PATH}`,
      createSocket: options.createSocket,
      reconnectDelayMs: options.reconnectDelayMs,
    },
  );
  publish();

  return () => {
    closed = true;
    retentionTimer.cancel();
    closeSocket();
  };
}

// Opens the live feed; answers the function that closes it.
export function subscribeEarthquakeWarnings(options: EarthquakeWarningOptions): () => void {
  if (isDesktopApp()) return openMapFeedConsumer(["eew"], desktopSectionHandler(options.onSection));
  return subscribeInBrowser(options);
}
