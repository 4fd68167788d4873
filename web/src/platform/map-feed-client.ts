// The page's client of the back end's feed hub. Every subscriber (the warning
// pipeline, the catalogue, the map's station feeds) opens a consumer; all
// consumers of the page share one update channel, created with the first and
// dropped with the last.
//
// Contract:
// - A subscriber's callback sees each source's versions rising; an equal
//   version is handed over again only after a synthetic "interrupted" envelope
//   (version -1, data null, partial) told it the line was lost.
// - No command failure reaches a subscriber: failures become "interrupted"
//   envelopes and a new attempt.
// - Every envelope received on the current channel is acknowledged (retried
//   every 250 ms while the channel stays current); envelopes of a channel the
//   page has dropped are neither delivered nor acknowledged.
// - `mapFeedHealth` changes only when a source's status, reason or frame time
//   does, so views reading it do not render again on every frame.
// - Subscribing and unsubscribing of the whole page run one at a time in call
//   order (the queue in native.ts); renewals and acknowledgements go at once.

import { shallowReactive } from "vue";
import { translateText } from "@/i18n/text-tables";
import { createChannel, type ShellChannel } from "./bridge";
import { MAP_FEED_SOURCES, type FeedHealth, type MapFeedEnvelope, type MapFeedSource, type MapFeedSubscriptionRequest } from "./contracts";
import { acknowledgeMapFeed, renewMapFeedSubscription, subscribeMapFeeds, unsubscribeMapFeeds } from "./native";

const MAP_FEED_BUFFER_LIMIT = 32;
const MAP_FEED_RENEW_INTERVAL_MS = 15_000;
const MAP_FEED_RESUBSCRIBE_DELAY_MS = 2_000;
const MAP_FEED_ACK_RETRY_MS = 250;
const MAP_FEED_CONSUMER_FAILED = "Map feed consumer failed";

export type MapFeedCallback = (envelope: MapFeedEnvelope) => void;
export type MapFeedOptions = Omit<MapFeedSubscriptionRequest, "consumerId" | "sources">;

interface Consumer {
  id: string;
  sources: MapFeedSource[];
  callback: MapFeedCallback;
  options: MapFeedOptions;
  ready: boolean;
  overflowed: boolean;
  pending: MapFeedEnvelope[];
  versions: Map<string, number>;
  interrupted: Set<string>;
  closed: boolean;
  attempting: boolean;
  renewTimer: ReturnType<typeof setInterval> | null;
  retryTimer: ReturnType<typeof setTimeout> | null;
  onVisibility: (() => void) | null;
}

// Source -> the health the status lines and map layers read.
export const mapFeedHealth = shallowReactive<Record<string, FeedHealth>>({});

const consumers = new Map<string, Consumer>();
const highestVersions = new Map<string, number>();
let channel: ShellChannel<MapFeedEnvelope> | null = null;
let consumerCounter = 0;

// ---------------------------------------------------------------- delivery

function sameHealth(a: FeedHealth | undefined, b: FeedHealth): boolean {
  return a !== undefined && a.status === b.status && a.reason === b.reason && a.frameTime === b.frameTime;
}

function noteHealth(envelope: MapFeedEnvelope): void {
  const highest = highestVersions.get(envelope.source) ?? -1;
  if (highest > envelope.version) return;
  highestVersions.set(envelope.source, envelope.version);
  const health = envelope.health;
  if (!health || sameHealth(mapFeedHealth[envelope.source], health)) return;
  mapFeedHealth[envelope.source] = { status: health.status, reason: health.reason ?? null, frameTime: health.frameTime ?? null };
}

function handOver(consumer: Consumer, envelope: MapFeedEnvelope): void {
  try {
    consumer.callback(envelope);
  } catch (error) {
    console.error(MAP_FEED_CONSUMER_FAILED, error);
  }
}

function deliver(consumer: Consumer, envelope: MapFeedEnvelope): void {
  noteHealth(envelope);
  const last = consumer.versions.get(envelope.source) ?? -1;
  if (last > envelope.version) return;
  if (last === envelope.version && !consumer.interrupted.has(envelope.source)) return;
  consumer.interrupted.delete(envelope.source);
  consumer.versions.set(envelope.source, envelope.version);
  handOver(consumer, envelope);
}

function interruptSource(consumer: Consumer, source: MapFeedSource): void {
  const health: FeedHealth = { status: "interrupted", reason: "disconnected", frameTime: null };
  mapFeedHealth[source] = health;
  consumer.interrupted.add(source);
  handOver(consumer, { source, version: -1, data: null, partial: true, health: { ...health } });
}

function interruptAll(consumer: Consumer): void {
  for (const source of consumer.sources) interruptSource(consumer, source);
}

// ---------------------------------------------------------------- acknowledgements
//
// The hub matches an acknowledgement to its one unacknowledged envelope of a
// class exactly (a later version does not cover an earlier one), and sends a
// class's next envelope only once that one is acknowledged. So of each source
// only the newest failed version can still be owed: an older one was either
// acknowledged or replaced when the hub sent again. The page keeps one owed
// version per source (at most one entry per known source) and one timer that
// retries them all every 250 ms while the channel stays current.

const KNOWN_SOURCES: ReadonlySet<string> = new Set(MAP_FEED_SOURCES);
const owedAcknowledgements = new Map<string, number>();
let acknowledgementRetry: ReturnType<typeof setTimeout> | null = null;

function forgetOwedAcknowledgements(): void {
  owedAcknowledgements.clear();
  if (acknowledgementRetry !== null) clearTimeout(acknowledgementRetry);
  acknowledgementRetry = null;
}

function retryOwedAcknowledgements(on: ShellChannel<MapFeedEnvelope>): void {
  if (acknowledgementRetry !== null) return;
  acknowledgementRetry = setTimeout(() => {
    acknowledgementRetry = null;
    if (channel !== on) return;
    for (const [source, version] of owedAcknowledgements) acknowledge(on, source, version);
  }, MAP_FEED_ACK_RETRY_MS);
}

function acknowledge(on: ShellChannel<MapFeedEnvelope>, source: string, version: number): void {
  acknowledgeMapFeed(on.id, version).then(
    () => {
      if (owedAcknowledgements.get(source) === version) owedAcknowledgements.delete(source);
    },
    () => {
      if (channel !== on) return;
      const owed = owedAcknowledgements.get(source);
      if (owed !== undefined && owed > version) return;
      if (owed === undefined && !KNOWN_SOURCES.has(source)) return;
      owedAcknowledgements.set(source, version);
      retryOwedAcknowledgements(on);
    },
  );
}

function receive(on: ShellChannel<MapFeedEnvelope>, envelope: MapFeedEnvelope): void {
  if (channel !== on || !envelope || typeof envelope !== "object") return;
  if (envelope.source === "eew") markEewArrival();
  for (const consumer of [...consumers.values()]) {
    if (!consumer.sources.includes(envelope.source)) continue;
    if (consumer.ready) {
      deliver(consumer, envelope);
      continue;
    }
    if (consumer.pending.length >= MAP_FEED_BUFFER_LIMIT) {
      consumer.pending = [];
      consumer.overflowed = true;
    }
    consumer.pending.push(envelope);
  }
  acknowledge(on, envelope.source, envelope.version);
}

// An "eew" envelope's arrival in the page, before any consumer sees it (the
// page's performance timeline keeps only the latest).
function markEewArrival(): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks("eew-path:channel");
  performance.mark("eew-path:channel");
}

function ensureChannel(): ShellChannel<MapFeedEnvelope> {
  if (channel) return channel;
  const created: ShellChannel<MapFeedEnvelope> = createChannel<MapFeedEnvelope>((envelope) => receive(created, envelope));
  channel = created;
  return created;
}

function dropChannelWhenUnused(): void {
  if (consumers.size > 0 || !channel) return;
  channel.close();
  channel = null;
  forgetOwedAcknowledgements();
}

// ---------------------------------------------------------------- subscription

function stopRenewal(consumer: Consumer): void {
  if (consumer.renewTimer !== null) clearInterval(consumer.renewTimer);
  consumer.renewTimer = null;
}

function stopRetry(consumer: Consumer): void {
  if (consumer.retryTimer !== null) clearTimeout(consumer.retryTimer);
  consumer.retryTimer = null;
}

function renew(consumer: Consumer): void {
  renewMapFeedSubscription(consumer.id).then(
    (known) => {
      if (consumer.closed || known) return;
      // The hub dropped the consumer: start over with nothing remembered.
      stopRenewal(consumer);
      consumer.ready = false;
      consumer.versions.clear();
      consumer.interrupted.clear();
      void attempt(consumer);
    },
    () => {
      if (consumer.closed) return;
      stopRenewal(consumer);
      interruptAll(consumer);
      void attempt(consumer);
    },
  );
}

function startRenewal(consumer: Consumer): void {
  stopRenewal(consumer);
  consumer.renewTimer = setInterval(() => renew(consumer), MAP_FEED_RENEW_INTERVAL_MS);
}

function subscribe(consumer: Consumer): Promise<MapFeedEnvelope[]> {
  const request: MapFeedSubscriptionRequest = { ...consumer.options, consumerId: consumer.id, sources: [...consumer.sources] };
  return subscribeMapFeeds(request, ensureChannel());
}

async function attempt(consumer: Consumer): Promise<void> {
  if (consumer.closed || consumer.attempting) return;
  consumer.attempting = true;
  stopRetry(consumer);
  try {
    let initial: MapFeedEnvelope[];
    try {
      initial = await subscribe(consumer);
      while (consumer.overflowed && !consumer.closed) {
        consumer.overflowed = false;
        consumer.pending = [];
        initial = await subscribe(consumer);
      }
    } catch {
      if (consumer.closed) return;
      interruptAll(consumer);
      consumer.pending = [];
      consumer.retryTimer = setTimeout(() => void attempt(consumer), MAP_FEED_RESUBSCRIBE_DELAY_MS);
      return;
    }
    if (consumer.closed) {
      void unsubscribeMapFeeds(consumer.id).catch(() => {});
      return;
    }
    for (const envelope of Array.isArray(initial) ? initial : []) {
      if (consumer.sources.includes(envelope.source)) deliver(consumer, envelope);
    }
    consumer.ready = true;
    const buffered = consumer.pending.sort((a, b) => a.version - b.version);
    consumer.pending = [];
    for (const envelope of buffered) deliver(consumer, envelope);
    startRenewal(consumer);
  } finally {
    consumer.attempting = false;
  }
}

function close(consumer: Consumer): void {
  if (consumer.closed) return;
  consumer.closed = true;
  stopRenewal(consumer);
  stopRetry(consumer);
  if (consumer.onVisibility) document.removeEventListener("visibilitychange", consumer.onVisibility);
  consumer.onVisibility = null;
  consumers.delete(consumer.id);
  consumer.pending = [];
  // A subscription still in flight unsubscribes once its reply arrives.
  if (!consumer.attempting) void unsubscribeMapFeeds(consumer.id).catch(() => {});
  dropChannelWhenUnused();
}

// Opens a consumer of `sources`; answers the function that closes it.
export function openMapFeedConsumer(
  sources: readonly MapFeedSource[],
  callback: MapFeedCallback,
  options: MapFeedOptions = {},
): () => void {
  consumerCounter += 1;
  const consumer: Consumer = {
    id: `feed-${Date.now()}-${consumerCounter}`,
    sources: [...sources],
    callback,
    options: { ...options },
    ready: false,
    overflowed: false,
    pending: [],
    versions: new Map(),
    interrupted: new Set(),
    closed: false,
    attempting: false,
    renewTimer: null,
    retryTimer: null,
    onVisibility: null,
  };
  consumers.set(consumer.id, consumer);
  if (typeof document !== "undefined") {
    consumer.onVisibility = () => {
      if (document.visibilityState === "visible") void attempt(consumer);
    };
    document.addEventListener("visibilitychange", consumer.onVisibility);
  }
  void attempt(consumer);
  return () => close(consumer);
}

// ---------------------------------------------------------------- status lines

const SOURCE_LABELS: Readonly<Record<string, string | (() => string)>> = {
  nied: "NIED",
  trem: "TREM",
  palert: "P Alert",
  snet: "S-net",
  kma: "KMA PEWS",
  catalogue: () => translateText("mapFeed.catalogue"),
  eew: "EEW",
};

function sourceLabel(source: string): string {
  const label = SOURCE_LABELS[source];
  if (label === undefined) return source;
  return typeof label === "function" ? label() : label;
}

function healthWord(health: FeedHealth | undefined): string {
  if (!health || health.status === "pending") return translateText("mapFeed.connecting");
  if (health.reason === "stale") return translateText("mapFeed.stale");
  return translateText("mapFeed.failed");
}

// One line per source that is not ready; one line saying none is enabled for an empty list.
export function describeMapFeedHealth(sources: readonly string[]): string[] {
  if (sources.length === 0) return [translateText("mapFeed.none")];
  const lines: string[] = [];
  for (const source of sources) {
    const health = mapFeedHealth[source];
    if (health?.status === "ready") continue;
    if (source === "eew" && health?.reason === "wolfx_disconnected") {
      lines.push(translateText("mapFeed.eewWolfxDown"));
    } else if (source === "eew" && health?.reason === "eew_disconnected") {
      lines.push(translateText("mapFeed.eewAllDown"));
    } else {
      lines.push(`${sourceLabel(source)} · ${healthWord(health)}`);
    }
  }
  return lines;
}

// Forgets every consumer, the channel and the health table (tests).
export function resetMapFeedClient(): void {
  for (const consumer of [...consumers.values()]) {
    consumer.closed = true;
    stopRenewal(consumer);
    stopRetry(consumer);
    if (consumer.onVisibility) document.removeEventListener("visibilitychange", consumer.onVisibility);
  }
  consumers.clear();
  highestVersions.clear();
  channel?.close();
  channel = null;
  forgetOwedAcknowledgements();
  consumerCounter = 0;
  for (const key of Object.keys(mapFeedHealth)) delete mapFeedHealth[key];
}
