// The observation map's station values from every road: the hub's envelopes
// on the desktop (with Yahoo frames read through the native request), or the
// page's own pollers in Web Preview. It keeps one table of station features,
// hands over the changed ones with their display fields, and judges each
// source's freshness for the feed bar.

import type { MapFeedEnvelope, NiedSection, SnetSection, KmaSection, StationFrameSection } from "@/platform/contracts";
import type { NiedStationSource } from "@/preferences/ui-preferences-record";
import { serviceAddresses } from "@/platform/service-config";
import { applyStationDisplay, type StationColorMode } from "../station-display";
import type { NiedStationList, StationFeature } from "../station-lists";
import { fetchBounded, nativeObservationFetch, type BoundedRequest, type FetchedBody } from "@/platform/bounded-fetch";
import { subscribeStationFeeds, niedStationSamples, type StationSource } from "./feed-sources";
import { FRAME_AHEAD_MS, feedStatus, feedStatusLine, MissTolerance, type FeedStatus } from "./feed-status";
import { fetchKmaFrame, fetchPalertFrame } from "./kma-palert-fetch";
import { fetchNiedImage, sampleNiedImage, ServerLatency, type NiedImageLayer, type NiedMetric, type NiedServer } from "./nied-images";
import { fetchSnetFrame, snetSampleFromCoordinates } from "./snet-feed";
import { applyNiedValue, finishNiedStation, kmaStationFeatures } from "./station-values";
import { palertFrameFeatures, tremFrameFeatures, type TaiwanLists } from "./taiwan-frames";
import { subscribeTremFrames } from "./trem-stream";
import { YahooFeed, YahooSourceChooser, YAHOO_TIMEOUT_MS, YAHOO_ERRORS } from "./yahoo-feed";
import { createTimer, type Timer } from "@/platform/timers";

export interface StationFeedEndpoints {
  apiBase: string;
  nied: Record<NiedServer, string>;
  yahoo: string;
  trem: readonly string[];
  tremResources: readonly string[];
  palert: string;
}

export interface StationFeedSettings {
  sources: StationSource[];
  niedSource: NiedStationSource;
  colourMode: StationColorMode;
  showZeroIcons: boolean;
}

export interface StationFeedControllerOptions {
  road: "desktop" | "web";
  nied: NiedStationList;
  snet: readonly StationFeature[];
  lists: TaiwanLists;
  endpoints: StationFeedEndpoints;
  settings: () => StationFeedSettings;
  now: () => number;
  // Changed or new features, display fields filled; removed ids.
  onChange: (changed: StationFeature[], removed: string[]) => void;
  onStatus?: () => void;
}

const NIED_NETWORKS = new Set(["k_NET", "kiK_net", "NIED"]);
const SOURCE_OF_NETWORK: Record<string, StationSource> = { k_NET: "nied", kiK_net: "nied", NIED: "nied", S_net: "snet", KMA_PEWS: "kma", TREM: "trem", PALERT: "palert" };

// The station networks the given sources draw.
export function networksOfSources(sources: readonly StationSource[]): Set<string> {
  const wanted = new Set(sources);
  return new Set(Object.keys(SOURCE_OF_NETWORK).filter((network) => wanted.has(SOURCE_OF_NETWORK[network]!)));
}
export const NIED_POLL_MS = 1_000;
export const NIED_MIN_GAP_MS = 100;
export const POLL_GAP_MS: Record<"snet" | "kma" | "palert", number> = { snet: 5_000, kma: 1_000, palert: 3_000 };

const parseTime = (text: string | null | undefined): number | null => {
  if (!text) return null;
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
};

const copyOf = (feature: StationFeature): StationFeature => ({ ...feature, properties: { ...feature.properties } });

export class StationFeedController {
  private readonly table = new Map<string, StationFeature>();
  private readonly latest = new Map<StationSource, number>();
  private readonly failed = new Set<StationSource>();
  private readonly chooser = new YahooSourceChooser();
  private readonly misses = new MissTolerance();
  private readonly latency = new ServerLatency();
  private readonly yahoo: YahooFeed;
  private readonly hub;
  private readonly layerFrames = new Map<string, number>();
  private readonly imageTags = new Map<string, { tag: string; frameAt: number; server: string }>();
  private usingYahoo = false;
  private niedServer = "";
  private running = false;
  private active = true;
  private isolated = false;
  private timers = new Map<string, Timer>();
  private stopTrem: (() => void) | null = null;
  private aborter = new AbortController();

  constructor(private readonly options: StationFeedControllerOptions) {
    const request = options.road === "desktop" ? nativeObservationFetch : fetchBounded;
    this.yahoo = new YahooFeed(
      (path, limit): Promise<FetchedBody> =>
        request(`${options.endpoints.yahoo}${path}`, { timeoutMs: YAHOO_TIMEOUT_MS, limit, oversize: YAHOO_ERRORS.oversize, signal: this.aborter.signal } satisfies BoundedRequest),
      () => options.nied.features,
      options.now,
    );
    this.hub = subscribeStationFeeds((envelope) => this.onEnvelope(envelope));
    this.resetNiedStations();
    for (const feature of options.snet) this.table.set(feature.id, copyOf(feature));
  }

  // ---------------------------------------------------------------- life

  start(): void {
    if (this.running) return;
    this.running = true;
    this.aborter = new AbortController();
    this.apply();
  }

  stop(): void {
    this.running = false;
    this.hub.stop();
    this.stopPollers();
  }

  // Hidden page, paused updates or a replay stop the page's own reads.
  setActive(active: boolean): void {
    if (this.active === active) return;
    this.active = active;
    this.apply();
  }

  // A replay or simulation drops the subscription and stops every read; the
  // stations keep their values for the return, when the feeds start again.
  setIsolated(isolated: boolean): void {
    if (this.isolated === isolated) return;
    this.isolated = isolated;
    if (!isolated) return this.apply();
    this.hub.stop();
    this.stopPollers();
  }

  // Settings changed: the subscription, pollers and NIED path follow.
  apply(): void {
    if (!this.running || this.isolated) return;
    const settings = this.options.settings();
    this.chooseNiedPath(settings);
    if (this.options.road === "desktop") {
      this.hub.update(settings.sources, {
        apiBaseUrl: this.options.endpoints.apiBase,
        niedSource: settings.niedSource,
        niedStations: niedStationSamples(this.options.nied.features),
        snetStations: this.snetSamples(),
      });
    }
    this.stopPollers();
    if (!this.active) return;
    const enabled = new Set(settings.sources);
    if (enabled.has("nied") && (this.options.road === "web" || this.usingYahoo)) this.schedule("nied", 0, () => this.pollNied());
    if (this.options.road !== "web") return;
    if (enabled.has("kma")) this.schedule("kma", 0, () => this.pollKma());
    if (enabled.has("palert")) this.schedule("palert", 0, () => this.pollPalert());
    if (enabled.has("snet") && this.options.snet.length > 0) this.schedule("snet", 0, () => this.pollSnet());
    if (enabled.has("trem")) this.startTrem();
  }

  features(): StationFeature[] {
    return [...this.table.values()];
  }

  feature(id: string): StationFeature | undefined {
    return this.table.get(id);
  }

  // Re-fills every station's display fields (colour mode or icons changed).
  redisplay(): void {
    const all = this.features();
    for (const feature of all) this.display(feature);
    this.options.onChange(all, []);
  }

  status(source: StationSource, nowMs = this.options.now()): FeedStatus {
    const stations = this.features().filter((feature) => SOURCE_OF_NETWORK[feature.properties.stationNetwork ?? ""] === source);
    return feedStatus(source, stations, this.latest.get(source) ?? null, nowMs, this.failed.has(source));
  }

  statusLines(nowMs = this.options.now()): string[] {
    const lines: string[] = [];
    for (const source of this.options.settings().sources) {
      const line = feedStatusLine(source, this.status(source, nowMs));
      if (line) lines.push(line);
    }
    return lines;
  }

  // The newest frame time a source delivered (Unix ms), or null before its first.
  latestFrame(source: StationSource): number | null {
    return this.latest.get(source) ?? null;
  }

  get niedPath(): "images" | "yahoo" {
    return this.usingYahoo ? "yahoo" : "images";
  }

  // ---------------------------------------------------------------- hub

  onEnvelope(envelope: MapFeedEnvelope): void {
    const source = envelope.source as StationSource;
    if (!["nied", "snet", "kma", "trem", "palert"].includes(source)) return;
    if (source === "nied" && this.options.settings().niedSource === "yahoo") return;
    if (envelope.health?.status === "interrupted") this.failed.add(source);
    else this.failed.delete(source);
    const data = envelope.data;
    if (data) {
      if (source === "nied") this.onNiedSection(data as NiedSection);
      else if (source === "kma") this.onKma(data as KmaSection);
      else if (source === "snet") this.onSnet(data as SnetSection);
      else this.onTaiwan(source, data as StationFrameSection);
    }
    this.options.onStatus?.();
  }

  private onNiedSection(section: NiedSection): void {
    for (const status of section.layerStatuses ?? []) {
      const at = parseTime(status.frameTime);
      if (at !== null) this.layerFrames.set(status.layer, at);
      if (status.layer === "surface" && !status.failed) this.chooser.observe(at);
    }
    this.chooseNiedPath(this.options.settings());
    if (this.usingYahoo || !section.receivedNewFrame) return;
    const touched = new Map<string, StationFeature>();
    for (const reading of section.readings ?? []) {
      const feature = this.table.get(reading.id);
      if (!feature || !NIED_NETWORKS.has(feature.properties.stationNetwork ?? "")) continue;
      applyNiedValue(feature.properties, reading);
      touched.set(feature.id, feature);
    }
    const server = this.options.settings().niedSource;
    for (const feature of touched.values()) finishNiedStation(feature.properties, server);
    const latest = parseTime(section.latestFrameTime);
    this.recordFrame("nied", latest);
    this.emit([...touched.values()]);
  }

  private onKma(section: KmaSection): void {
    const features = kmaStationFeatures(section);
    const at = parseTime(section.frameTime);
    this.recordFrame("kma", at);
    this.replaceSource("kma", features);
  }

  private onSnet(section: SnetSection): void {
    const changed: StationFeature[] = [];
    for (const reading of section.readings ?? []) {
      const feature = this.table.get(`snet-station-${reading.code}`);
      if (!feature || typeof reading.intensity !== "number") continue;
      const p = feature.properties;
      p.surfaceIntensity = p.intensity = reading.intensity.toFixed(1);
      p.instrumentalIntensity = reading.intensity;
      p.surfaceColor = reading.color;
      p.hasData = true;
      p.status = "observed";
      p.updatedAt = section.frameTime ?? "";
      changed.push(feature);
    }
    const at = parseTime(section.frameTime);
    this.recordFrame("snet", at);
    this.emit(changed);
  }

  private onTaiwan(source: "trem" | "palert", section: StationFrameSection): void {
    const frameTime = section.frameTime ?? "";
    const features =
      source === "trem" ? tremFrameFeatures(section.payload, frameTime, section.stationMetadata, this.options.lists) : palertFrameFeatures(section.payload, frameTime, this.options.lists);
    const at = parseTime(section.frameTime);
    this.recordFrame(source, at);
    this.mergeSource(features);
  }

  // A frame stamped more than a few seconds ahead of the clock is not believed.
  private recordFrame(source: StationSource, at: number | null): void {
    if (at === null || at - this.options.now() > FRAME_AHEAD_MS) return;
    this.latest.set(source, at);
  }

  // ---------------------------------------------------------------- NIED path

  private chooseNiedPath(settings: StationFeedSettings): void {
    const imagesEnabled = settings.sources.includes("nied");
    const yahoo = this.chooser.useYahoo(settings.niedSource, imagesEnabled, settings.colourMode, this.options.now());
    const server = settings.niedSource;
    if (yahoo === this.usingYahoo && server === this.niedServer) return;
    const switched = yahoo !== this.usingYahoo;
    this.usingYahoo = yahoo;
    this.niedServer = server;
    this.yahoo.reset();
    this.misses.reset();
    this.imageTags.clear();
    if (switched || server !== this.niedServer) {
      const removed = this.resetNiedStations();
      this.latest.delete("nied");
      this.options.onChange(this.features().filter((f) => NIED_NETWORKS.has(f.properties.stationNetwork ?? "")).map((f) => this.display(f)), removed);
    }
    if (this.running && switched) this.apply();
  }

  // Back to the bare NIED list; answers the ids of Yahoo points that went away.
  private resetNiedStations(): string[] {
    const removed: string[] = [];
    for (const [id, feature] of this.table) {
      if (!NIED_NETWORKS.has(feature.properties.stationNetwork ?? "")) continue;
      this.table.delete(id);
      if (id.startsWith("yahoo-")) removed.push(id);
    }
    for (const feature of this.options.nied.features) this.table.set(feature.id, copyOf(feature));
    return removed;
  }

  private async pollNied(): Promise<void> {
    const started = this.options.now();
    try {
      if (this.usingYahoo) await this.readYahoo();
      else await this.readNiedImages();
      this.failed.delete("nied");
    } catch (error) {
      if (this.aborter.signal.aborted) return;
      this.failed.add("nied");
      console.warn("NIED", error instanceof Error ? error.message : error);
    }
    this.chooseNiedPath(this.options.settings());
    this.options.onStatus?.();
    const elapsed = this.options.now() - started;
    this.schedule("nied", Math.max(NIED_MIN_GAP_MS, NIED_POLL_MS - elapsed), () => this.pollNied());
  }

  private async readYahoo(): Promise<void> {
    const read = await this.yahoo.read();
    if (!read) return;
    const changed: StationFeature[] = [];
    for (const feature of read.changed) {
      let kept = this.table.get(feature.id);
      if (!kept) {
        kept = feature;
        this.table.set(feature.id, kept);
      } else if (kept !== feature) {
        Object.assign(kept.properties, feature.properties);
      }
      changed.push(kept);
    }
    const at = parseTime(read.frameTime);
    this.recordFrame("nied", at);
    this.emit(changed);
  }

  private async readNiedImages(): Promise<void> {
    const settings = this.options.settings();
    const server = (settings.niedSource === "yahoo" ? "auto" : settings.niedSource) as NiedServer | "auto";
    const layers: [NiedImageLayer, NiedMetric][] = [
      ["surface", "intensity"],
      ["underground", "intensity"],
      ["surface", "pga"],
      ["underground", "pga"],
    ];
    const results = await Promise.allSettled(layers.map(([layer, metric]) => this.readOneImage(layer, metric, server)));
    const surface = results[0]!;
    if (surface.status === "rejected") throw surface.reason;
  }

  private async readOneImage(layer: NiedImageLayer, metric: NiedMetric, server: NiedServer | "auto"): Promise<void> {
    const key = `${metric}:${layer}`;
    const previous = this.imageTags.get(key);
    const image = await fetchNiedImage({ origins: this.options.endpoints.nied, latency: this.latency, now: this.options.now }, layer, server, previous?.tag ?? null, metric, {
      previousFrameAt: previous?.frameAt ?? null,
      minimum: this.options.nied.minimumImageSize,
      signal: this.aborter.signal,
    });
    if (layer === "surface" && metric === "intensity") this.chooser.observe(image?.frameAt ?? previous?.frameAt ?? null);
    if (!image) return;
    if (previous && previous.server !== image.server) this.misses.reset(`${key}:`);
    this.imageTags.set(key, { tag: image.cacheTag, frameAt: image.frameAt, server: image.server });
    const samples = sampleNiedImage(image.pixels, this.options.nied.features, layer, metric);
    const frameTime = new Date(image.frameAt).toISOString();
    const niedLayer = metric === "pga" ? (layer === "surface" ? "pga-surface" : "pga-underground") : layer;
    const changed: StationFeature[] = [];
    for (const [id, sample] of samples) {
      const feature = this.table.get(id);
      if (!feature) continue;
      const p = feature.properties;
      const had = metric === "pga" ? typeof p[layer === "surface" ? "surfacePgaGal" : "undergroundPgaGal"] === "number" : (p[layer === "surface" ? "surfaceIntensity" : "undergroundIntensity"] ?? "---") !== "---";
      const has = metric === "pga" ? sample.pgaGal !== null : sample.intensity !== null;
      if (!this.misses.shouldApply(`${key}:${id}`, has, had)) continue;
      applyNiedValue(p, { layer: niedLayer, intensity: sample.intensity, color: sample.color, pgaGal: sample.pgaGal, frameTime });
      finishNiedStation(p, image.server);
      changed.push(feature);
    }
    if (layer === "surface" && metric === "intensity") this.recordFrame("nied", Math.max(this.latest.get("nied") ?? 0, image.frameAt));
    this.layerFrames.set(niedLayer, image.frameAt);
    this.emit(changed);
  }

  // ---------------------------------------------------------------- Web Preview pollers

  private async pollKma(): Promise<void> {
    try {
      const previous = this.latest.get("kma");
      const frame = await fetchKmaFrame(this.options.endpoints.apiBase, previous === undefined ? null : new Date(previous).toISOString(), this.aborter.signal);
      if (frame) this.onKma(frame);
      this.failed.delete("kma");
    } catch (error) {
      if (this.aborter.signal.aborted) return;
      this.failed.add("kma");
      console.warn("KMA", error instanceof Error ? error.message : error);
    }
    this.options.onStatus?.();
    this.schedule("kma", POLL_GAP_MS.kma, () => this.pollKma());
  }

  private async pollPalert(): Promise<void> {
    try {
      const frame = await fetchPalertFrame(this.options.endpoints.palert, this.options.now, this.aborter.signal);
      if (frame.stale) this.failed.add("palert");
      else this.failed.delete("palert");
      this.onTaiwan("palert", { frameTime: frame.frameTime, payload: frame.payload });
    } catch (error) {
      if (this.aborter.signal.aborted) return;
      this.failed.add("palert");
      console.warn("P-Alert", error instanceof Error ? error.message : error);
    }
    this.options.onStatus?.();
    this.schedule("palert", POLL_GAP_MS.palert, () => this.pollPalert());
  }

  private async pollSnet(): Promise<void> {
    try {
      const frame = await fetchSnetFrame(this.options.endpoints.apiBase, this.snetSamples(), this.aborter.signal);
      this.onSnet(frame);
      this.failed.delete("snet");
    } catch (error) {
      if (this.aborter.signal.aborted) return;
      this.failed.add("snet");
      console.warn("S-net", error instanceof Error ? error.message : error);
    }
    this.options.onStatus?.();
    this.schedule("snet", POLL_GAP_MS.snet, () => this.pollSnet());
  }

  private startTrem(): void {
    this.stopTrem = subscribeTremFrames({
      endpoints: this.options.endpoints.trem,
      resources: this.options.endpoints.tremResources,
      now: this.options.now,
      onFrame: (frame, metadata) => {
        this.failed.delete("trem");
        this.onTaiwan("trem", { frameTime: new Date(frame.ts).toISOString(), payload: frame, stationMetadata: metadata });
        this.options.onStatus?.();
      },
      onError: (message) => {
        this.failed.add("trem");
        console.warn("TREM", message);
        this.options.onStatus?.();
      },
    });
  }

  private snetSamples() {
    return this.options.snet.map((feature) => {
      const [longitude = 0, latitude = 0] = feature.geometry.coordinates;
      return snetSampleFromCoordinates(String(feature.properties.stationCode ?? ""), longitude, latitude);
    });
  }

  // ---------------------------------------------------------------- plumbing

  private schedule(name: string, delayMs: number, run: () => Promise<void>): void {
    this.timers.get(name)?.cancel();
    const timer = createTimer();
    this.timers.set(name, timer);
    timer.start(delayMs, () => {
      this.timers.delete(name);
      if (this.running && this.active) void run();
    });
  }

  private stopPollers(): void {
    for (const timer of this.timers.values()) timer.cancel();
    this.timers.clear();
    this.stopTrem?.();
    this.stopTrem = null;
    this.aborter.abort();
    this.aborter = new AbortController();
  }

  private display(feature: StationFeature): StationFeature {
    const settings = this.options.settings();
    applyStationDisplay(feature.properties, settings.colourMode, settings.showZeroIcons);
    return feature;
  }

  private emit(changed: StationFeature[]): void {
    if (changed.length === 0) return;
    for (const feature of changed) this.display(feature);
    this.options.onChange(changed, []);
  }

  // A source whose whole station set comes with each frame (KMA).
  private replaceSource(source: StationSource, features: StationFeature[]): void {
    const keep = new Set(features.map((feature) => feature.id));
    const removed: string[] = [];
    for (const [id, feature] of this.table) {
      if (SOURCE_OF_NETWORK[feature.properties.stationNetwork ?? ""] === source && !keep.has(id)) {
        this.table.delete(id);
        removed.push(id);
      }
    }
    for (const feature of features) this.table.set(feature.id, feature);
    for (const feature of features) this.display(feature);
    this.options.onChange(features, removed);
  }

  // Taiwan frames carry the stations that reported; the others keep their values.
  private mergeSource(features: StationFeature[]): void {
    for (const feature of features) this.table.set(feature.id, feature);
    this.emit(features);
  }
}


// The configured addresses of the station sources.
export function defaultStationFeedEndpoints(apiBase: string): StationFeedEndpoints {
  return {
    apiBase,
    nied: { lmoni: serviceAddresses.niedLmoni, kmoni: serviceAddresses.niedKmoni },
    yahoo: serviceAddresses.yahooKyoshin,
    trem: [serviceAddresses.tremSse, serviceAddresses.tremSseBackup],
    tremResources: [serviceAddresses.tremResource, serviceAddresses.tremResourceBackup],
    palert: serviceAddresses.palert,
  };
}
