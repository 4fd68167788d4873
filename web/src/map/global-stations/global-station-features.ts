// Global stations as station features with an honest status text, updated
// incrementally (a waiting station that did not change keeps its feature),
// and the providers' progress as one time-status line.

import { currentLocale } from "@/i18n/text-tables";
import { applyStationDisplay, type StationColorMode, type StationProperties } from "../station-display";
import { EMPTY_STATION_VALUES, type StationFeature } from "../station-lists";
import { stationFeedText } from "../station-feeds/feed-texts";
import type { ValidProvider, ValidSnapshot, ValidStation } from "./station-snapshot";
import type { GlobalStationUpdate } from "./global-station-feed";

const RECENT_AHEAD_MS = 5_000;
const RECENT_AGE_MS = 20_000;
const SAMPLE_AHEAD_MS = 2_000;
const SAMPLE_AGE_MS = 60_000;
const DELAY_MAX_MS = 3_600_000;

const iso = (at: number | null | undefined) => (typeof at === "number" ? new Date(at).toISOString() : "");
const within = (at: number | null | undefined, nowMs: number, ahead: number, age: number): at is number =>
  typeof at === "number" && at - nowMs <= ahead && nowMs - at <= age;

interface StationJudgement {
  fresh: boolean;
  delayed: boolean;
  verified: boolean;
}

function judgeStation(station: ValidStation, snapshotAt: number, nowMs: number): StationJudgement {
  const recent = within(snapshotAt, nowMs, RECENT_AHEAD_MS, RECENT_AGE_MS);
  const fresh = recent && station.status === "fresh" && within(station.sampleEndAt, nowMs, SAMPLE_AHEAD_MS, SAMPLE_AGE_MS);
  let delayed = false;
  if (recent && station.status === "delayed" && station.sampleEndAt !== null && within(station.receivedAt, nowMs, SAMPLE_AHEAD_MS, SAMPLE_AGE_MS)) {
    const lag = station.receivedAt! - station.sampleEndAt;
    delayed = lag > SAMPLE_AGE_MS && lag <= DELAY_MAX_MS;
  }
  const verified =
    fresh && station.responseStatus === "verified" && station.product === "waveform" && typeof station.amplitudeAt === "number" && station.amplitudeAt <= nowMs && nowMs - station.amplitudeAt <= SAMPLE_AGE_MS;
  return { fresh, delayed, verified };
}

const isGqSummary = (station: ValidStation) => station.product === "gq-station-summary";

const SUMMARY_KEYS = [
  "stationFeeds.gqDynamic",
  "stationFeeds.interrupted",
  "stationFeeds.gqSupplement",
  "stationFeeds.gqRawValue",
  "mapPage.delayedStationWaveform",
  "mapPage.upstreamStationWaveform",
  "stationFeeds.liveEnvelope",
  "stationFeeds.liveWaveform",
  "stationFeeds.waiting",
  "mapPage.waveformStatusOnly",
  "stationFeeds.unsignedEnvelope",
  "stationFeeds.verticalPeak",
  "stationFeeds.amplitudeNotReady",
  "stationFeeds.dataLag",
  "stationFeeds.noInstrumentalIntensity",
] as const;

type SummaryTexts = Record<(typeof SUMMARY_KEYS)[number], string>;

// The texts of the current locale, looked up once per update rather than per station.
function summaryTexts(): SummaryTexts {
  return Object.fromEntries(SUMMARY_KEYS.map((key) => [key, stationFeedText(key)])) as SummaryTexts;
}

const withSeconds = (template: string, seconds: string | number) => template.split("{seconds}").join(String(seconds));

function globalStationSummary(station: ValidStation, judgement: StationJudgement, nowMs: number, mode: StationColorMode, texts: SummaryTexts = summaryTexts()): string {
  const { fresh, delayed, verified } = judgement;
  const parts = [station.label, station.nslc];
  if (isGqSummary(station)) {
    parts.push(texts[fresh ? "stationFeeds.gqDynamic" : "stationFeeds.interrupted"], texts["stationFeeds.gqSupplement"]);
    if (fresh && typeof station.gqMaxIntensity === "number") parts.push(`maxIntensity ${station.gqMaxIntensity.toFixed(2)}${texts["stationFeeds.gqRawValue"]}`);
  } else {
    let state: string;
    if (delayed) state = withSeconds(texts["mapPage.delayedStationWaveform"], Math.floor((station.receivedAt! - station.sampleEndAt!) / 1_000));
    else if (!fresh && within(station.upstreamSampleEndAt, nowMs, SAMPLE_AHEAD_MS, SAMPLE_AGE_MS)) state = texts["mapPage.upstreamStationWaveform"];
    else if (fresh) state = texts[station.product === "unsigned-envelope" ? "stationFeeds.liveEnvelope" : "stationFeeds.liveWaveform"];
    else state = texts[station.sampleEndAt !== null ? "stationFeeds.interrupted" : "stationFeeds.waiting"];
    parts.push(state, `${station.sampleRate} Hz`);
    if (station.product === "waveform-status") parts.push(texts["mapPage.waveformStatusOnly"]);
    else if (station.product === "unsigned-envelope") parts.push(texts["stationFeeds.unsignedEnvelope"]);
    else if (verified) parts.push(texts["stationFeeds.verticalPeak"]);
    else if (!delayed) parts.push(texts["stationFeeds.amplitudeNotReady"]);
  }
  if (fresh) parts.push(withSeconds(texts["stationFeeds.dataLag"], (Math.max(0, nowMs - station.sampleEndAt!) / 1_000).toFixed(1)));
  if (station.product === "waveform" && mode === "intensity") parts.push(texts["stationFeeds.noInstrumentalIntensity"]);
  return parts.join(" · ");
}

export function globalStationFeature(station: ValidStation, snapshot: ValidSnapshot, nowMs: number, mode: StationColorMode, texts: SummaryTexts = summaryTexts()): StationFeature {
  const snapshotAt = isGqSummary(station) ? (snapshot.gqGeneratedAt ?? snapshot.generatedAt) : snapshot.generatedAt;
  const judgement = judgeStation(station, snapshotAt, nowMs);
  const id = `global-station-${station.physicalId}`;
  const hasData = judgement.verified && station.verticalPgaGal !== null;
  const properties: StationProperties = {
    ...EMPTY_STATION_VALUES,
    id,
    kind: "global-waveform-station",
    title: station.physicalId,
    summary: globalStationSummary(station, judgement, nowMs, mode, texts),
    stationNetwork: "GLOBAL_SEISMIC",
    stationCode: station.physicalId,
    status: hasData ? "observed" : "planned",
    sourceName: station.providerName,
    updatedAt: iso(station.sampleEndAt),
    hasData,
    participatesInReaction: false,
  };
  if (hasData) {
    properties.pgaGal = station.verticalPgaGal!;
    properties.pgaEstimated = false;
    properties.pgaSource = "waveform";
    properties.pgaUpdatedAt = iso(station.amplitudeAt);
  }
  applyStationDisplay(properties, mode, false);
  delete properties.stationIcon;
  delete properties.stationMacroIcon;
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [station.longitude, station.latitude] }, properties };
}

const isWaiting = (station: ValidStation) => station.sampleEndAt === null && (station.upstreamSampleEndAt ?? null) === null;
const sameShape = (a: ValidStation, b: ValidStation) =>
  a.latitude === b.latitude && a.longitude === b.longitude && a.nslc === b.nslc && a.label === b.label && a.providerName === b.providerName && a.product === b.product && a.sampleRate === b.sampleRate;

export class GlobalStationFeatures {
  private entries = new Map<string, { station: ValidStation; feature: StationFeature }>();
  private context = "";

  update(snapshot: ValidSnapshot, nowMs: number, mode: StationColorMode): { features: StationFeature[]; changed: StationFeature[]; removed: string[] } {
    const context = `${currentLocale.value}|${mode}`;
    const sameContext = context === this.context;
    this.context = context;
    const next = new Map<string, { station: ValidStation; feature: StationFeature }>();
    const changed: StationFeature[] = [];
    const texts = summaryTexts();
    for (const station of snapshot.stations) {
      const previous = this.entries.get(station.physicalId);
      if (previous && sameContext && isWaiting(station) && isWaiting(previous.station) && sameShape(station, previous.station)) {
        next.set(station.physicalId, { station, feature: previous.feature });
        continue;
      }
      const feature = globalStationFeature(station, snapshot, nowMs, mode, texts);
      next.set(station.physicalId, { station, feature });
      changed.push(feature);
    }
    const removed = [...this.entries.keys()].filter((id) => !next.has(id)).map((id) => `global-station-${id}`);
    this.entries = next;
    return { features: [...next.values()].map((entry) => entry.feature), changed, removed };
  }

  clear(): string[] {
    const removed = [...this.entries.keys()].map((id) => `global-station-${id}`);
    this.entries.clear();
    return removed;
  }
}

function providerLine(provider: ValidProvider): string {
  if (provider.status === "loading-metadata" && provider.metadataReady !== undefined) {
    return stationFeedText("stationFeeds.loadingMetadata", { name: provider.name, ready: provider.metadataReady });
  }
  if (provider.status === "subscribing" && provider.subscribed !== undefined && provider.selected !== undefined) {
    return stationFeedText("stationFeeds.subscribing", { name: provider.name, done: provider.subscribed, total: provider.selected });
  }
  const word =
    provider.status === "delayed"
      ? "stationFeeds.delayedWaveform"
      : provider.status === "interrupted"
        ? "stationFeeds.connectionLost"
        : provider.status === "connecting"
          ? "stationFeeds.connecting"
          : "stationFeeds.waitingRealtime";
  return `${provider.name} · ${stationFeedText(word)}`;
}

export function globalStationStatusLine(update: GlobalStationUpdate): string | null {
  if (update.error) return update.error;
  const parts = (update.snapshot?.providers ?? []).filter((provider) => provider.status !== "ready").map(providerLine);
  return parts.length > 0 ? parts.join(" · ") : null;
}
