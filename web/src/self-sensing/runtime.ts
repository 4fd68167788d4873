// Live self-sensing in the main window: station readings from the feed hub's
// networks and from the user's own station go, coalesced, to the hypocentre
// worker; its location requests go to the back end's estimator (through the
// worker client); its frame results become the live events (after the page's
// official matching), the live station table and the diagnostics, and are
// handed to the reports layer through `publishEngineEvents`.
//
// Contract:
// - One worker per runtime, created on the first start and terminated on
//   stop. Every message carries the mode's generation; replies of another
//   generation, or from a worker that was replaced, are dropped.
// - Only one live ingest is in flight; the next goes when its reply arrives.
//   Every second a send is forced so the engine advances, and the live events
//   are published again.
// - Engine errors set `issue` and do not stop live operation; a worker error
//   marks the runtime interrupted.
// Single page thread.
import type { HypEvent, HypMode, MotionObservation } from "@/seismic/hypocentre/records";
import type { DirectPsGrid } from "@/seismic/estimate/travel-time-tables";
import { OfficialPresenter } from "@/seismic/hypocentre/official-presenter";
import { stationKey, type StationEntry } from "@/seismic/hypocentre/station-table";
import type { HypocentreWorkerHandle, HypWorkerReply } from "@/workers/hypocentre-worker-client";
import type { HypWorkerMessage } from "@/workers/hypocentre-worker-service";
import type { WarningRevision } from "@/eew/warning-types";
import type { MapFeedEnvelope } from "@/platform/contracts";
import type { NiedStationList } from "@/map/station-lists";
import type { TaiwanLists } from "@/map/station-feeds/taiwan-frames";
import { translateText } from "@/i18n/text-tables";
import { IngestQueue } from "./ingest-queue";
import { NetworkFeeds, type LiveNetwork, type OpenFeeds } from "./network-feeds";
import { OfficialReferenceBook } from "./official-references";
import { startOwnStationFeed, type OwnStationFeedOptions } from "./own-station-feed";
import { hypState, publishEngineEvents, type EngineEventsContext } from "./state";
import { featureObservation } from "./observations";
import { ReplayClock } from "./replay-clock";
import type { WenchuanObservation, WenchuanScene, WenchuanSite } from "@/replay/qwr-wenchuan";
import type { ReplayFrame } from "@/replay/qwr-replay";
import type { StationFeature } from "@/map/station-lists";
import { createPoller } from "@/platform/poller";

const REPUBLISH_MS = 1_000;
const REPLAY_STEP_MS = 100;
const WENCHUAN_SCENARIO = "wenchuan-2008";
// Set by a frame that failed because the estimator is unavailable; cleared by
// the estimator's next success.
export const ESTIMATOR_UNAVAILABLE = "雀维自感测原生定位暂不可用。";

export interface NetworkSettings {
  networks: LiveNetwork[];
  apiBaseUrl: string;
  niedSource: string;
}

export interface HypRuntimeDeps {
  // Starts the worker; `onReply` gets frame results and errors, `onError` the
  // worker's own failure, `onEstimate` each settled location request.
  startWorker(onReply: (reply: HypWorkerReply) => void, onError: (message: string) => void, onEstimate: (ok: boolean) => void): HypocentreWorkerHandle;
  now(): number;
  desktop: boolean;
  smartSelection(): boolean;
  directPs(): DirectPsGrid | null;
  ownStation?: Pick<OwnStationFeedOptions, "readStation" | "readMetadata" | "monotonic">;
  // A monotonic clock for the replay's play position (ms).
  wall?: () => number;
  // Silences the report cue that is playing (pausing or stopping the Wenchuan scene).
  stopSound?: () => void;
  // The networks an archive replay feeds, whatever the live switches say.
  archiveNetworks?: () => ReadonlySet<LiveNetwork>;
  networks?: {
    open: OpenFeeds;
    settings(): NetworkSettings;
    stations(): Promise<{ nied: NiedStationList; lists: TaiwanLists }>;
  };
}

export class HypRuntime {
  private worker: HypocentreWorkerHandle | null = null;
  private workerSerial = 0;
  private readonly generations: Record<HypMode, number> = { live: 0, replay: 0 };
  private running = false;
  private requestSerial = 0;
  private inFlightRequest: number | null = null;
  private readonly queue: IngestQueue;
  private readonly references = new OfficialReferenceBook();
  private readonly presenter: OfficialPresenter;
  private readonly liveTable = new Map<string, StationEntry>();
  private rawLiveEvents: HypEvent[] = [];
  private stops: Array<() => void> = [];
  private startSerial = 0;
  // Replay: a Wenchuan scene on its clock, or an archive fed by the player.
  private scene: WenchuanScene | null = null;
  private clock: ReplayClock | null = null;
  private readonly replayTimer = createPoller(() => this.step(), { intervalMs: REPLAY_STEP_MS, pauseWhenHidden: false, startAtOnce: false });
  private stepInFlight: number | null = null;
  private firstStep = true;
  // Called once when the playing scene ends: its package may then go.
  private sceneReleased: (() => void) | null = null;
  private archive: { renderTime: () => number; audio: () => boolean; start: number } | null = null;
  private readonly archiveReferences = new OfficialReferenceBook();
  private readonly archivePresenter: OfficialPresenter;
  private readonly replayTable = new Map<string, StationEntry>();

  constructor(private readonly deps: HypRuntimeDeps) {
    this.presenter = new OfficialPresenter(() => deps.directPs());
    this.archivePresenter = new OfficialPresenter(() => deps.directPs());
    this.queue = new IngestQueue((motion) => this.sendIngest(motion));
  }

  get isRunning(): boolean {
    return this.running;
  }

  get liveGeneration(): number {
    return this.generations.live;
  }

  // ---------------------------------------------------------------- live

  startLive(): void {
    if (this.running) return;
    this.ensureWorker();
    this.running = true;
    this.queue.open();
    this.generations.live += 1;
    this.post({ type: "reset", mode: "live", now: this.deps.now() });
    const diagnostics = hypState.diagnostics;
    diagnostics.running = true;
    diagnostics.globalStatus = "connecting";
    diagnostics.issue = "";

    const serial = ++this.startSerial;
    if (this.deps.desktop && this.deps.networks) void this.startNetworks(serial);
    if (this.deps.ownStation) {
      this.stops.push(
        startOwnStationFeed({
          ...this.deps.ownStation,
          now: () => this.deps.now(),
          onObservation: (observation) => this.observe(observation),
        }),
      );
    }
    const republisher = createPoller(() => this.tick(), { intervalMs: REPUBLISH_MS, pauseWhenHidden: false, startAtOnce: false });
    republisher.start();
    this.stops.push(() => republisher.stop());
  }

  stopLive(): void {
    if (!this.running) return;
    this.running = false;
    this.startSerial += 1;
    for (const stop of this.stops.splice(0)) stop();
    this.queue.close();
    this.inFlightRequest = null;
    this.references.clear();
    this.presenter.reset();
    this.generations.live += 1;
    this.rawLiveEvents = [];
    this.liveTable.clear();
    hypState.liveEvents.value = [];
    hypState.liveStations.value = [];
    hypState.diagnostics.running = false;
    hypState.diagnostics.globalStatus = "stopped";
    publishEngineEvents("live", [], this.context(this.deps.now(), true));
    this.post({ type: "reset", mode: "live", now: this.deps.now() });
    if (!this.replayActive) this.endWorker();
  }

  // Live self-sensing afresh (a network was switched): a new live engine and
  // feeds; a replay, its clock and an archive playback go on untouched.
  restartLive(): void {
    if (!this.running) return;
    this.stopLive();
    this.startLive();
  }

  // Ends everything (the page unloads or the feature is switched off).
  shutdown(): void {
    this.stopLive();
    this.stopReplay();
    this.endWorker();
  }

  get replayScenario(): string {
    return this.clock ? WENCHUAN_SCENARIO : "";
  }

  get replayActive(): boolean {
    return this.clock !== null || this.archive !== null;
  }

  // One observation from any live road.
  observe(observation: MotionObservation): void {
    if (!this.running) return;
    this.queue.push(observation);
  }

  // A record of the warning pipeline (the current EEW section's data).
  takeWarning(record: WarningRevision | null): void {
    if (!this.running || !record) return;
    const now = this.deps.now();
    const change = this.references.take(record, now);
    if (change.cancelledId) this.presenter.cancel(change.cancelledId);
    if (!change.changed) return;
    this.present(now);
    this.post({ type: "official", mode: "live", now, reports: this.references.list(), ...(change.cancelledId ? { cancelledId: change.cancelledId } : {}) });
  }

  get referenceIds(): string[] {
    return this.references.list().map((reference) => reference.id);
  }

  // ---------------------------------------------------------------- worker

  private ensureWorker(): void {
    if (this.worker) return;
    const serial = ++this.workerSerial;
    this.worker = this.deps.startWorker(
      (reply) => {
        if (serial === this.workerSerial) this.onReply(reply);
      },
      (message) => {
        if (serial === this.workerSerial) this.onWorkerError(message);
      },
      (ok) => {
        if (serial === this.workerSerial && ok && hypState.diagnostics.issue === ESTIMATOR_UNAVAILABLE) hypState.diagnostics.issue = "";
      },
    );
  }

  private endWorker(): void {
    if (!this.worker) return;
    this.workerSerial += 1;
    this.worker.stop();
    this.worker = null;
  }

  private post(message: Omit<HypWorkerMessage, "generation" | "stationDeltas" | "nativeHyp" | "smartSelection">): void {
    this.worker?.send({
      ...message,
      generation: this.generations[message.mode],
      stationDeltas: true,
      nativeHyp: this.deps.desktop,
      smartSelection: this.deps.smartSelection(),
    });
  }

  private sendIngest(motion: MotionObservation[]): void {
    if (!this.running || !this.worker) {
      this.queue.settled();
      return;
    }
    const requestId = ++this.requestSerial;
    this.inFlightRequest = requestId;
    this.post({ type: "ingest", mode: "live", now: this.deps.now(), waveforms: [], motion, requestId });
  }

  private onWorkerError(message: string): void {
    this.running = false;
    for (const stop of this.stops.splice(0)) stop();
    this.queue.close();
    hypState.diagnostics.running = false;
    hypState.diagnostics.globalStatus = "interrupted";
    hypState.diagnostics.issue = message || translateText("hypRuntime.workerFailed");
    this.endWorker();
  }

  private onReply(reply: HypWorkerReply): void {
    if (reply.mode === "replay") {
      this.onReplayReply(reply);
      return;
    }
    if (reply.mode !== "live" || reply.generation !== this.generations.live) return;
    if (reply.requestId !== null && reply.requestId === this.inFlightRequest) {
      this.inFlightRequest = null;
      this.queue.settled();
    }
    if ("error" in reply) {
      hypState.diagnostics.issue = reply.error;
      return;
    }
    const now = reply.now ?? this.deps.now();
    if (reply.events.length > 0 || this.rawLiveEvents.length > 0) this.rawLiveEvents = reply.events;
    if (reply.stations) {
      this.liveTable.clear();
      for (const entry of reply.stations) this.liveTable.set(stationKey(entry.station), entry);
    }
    if (reply.stationDelta) {
      for (const key of reply.stationDelta.removed) this.liveTable.delete(key);
      for (const entry of reply.stationDelta.updated) this.liveTable.set(stationKey(entry.station), entry);
    }
    if (reply.stations || reply.stationDelta) hypState.liveStations.value = [...this.liveTable.values()];
    if (this.running) hypState.diagnostics.globalStatus = [...this.liveTable.values()].some((entry) => entry.status === "fresh") ? "streaming" : "stale";
    this.present(now);
  }

  // Matches the live events against the references and hands them on.
  private present(now: number): void {
    this.references.prune(now);
    const events = this.presenter.present(this.rawLiveEvents, this.references.list(), now);
    if (events.length > 0 || hypState.liveEvents.value.length > 0) hypState.liveEvents.value = events;
    if (!this.replayActive) publishEngineEvents("live", hypState.liveEvents.value, this.context(now, false));
  }

  private context(now: number, reset: boolean): EngineEventsContext {
    return { now, reset, audio: true, audioAfter: null };
  }

  private tick(): void {
    if (!this.running) return;
    if (!this.replayActive) publishEngineEvents("live", hypState.liveEvents.value, this.context(this.deps.now(), false));
    this.queue.force();
  }

  // ---------------------------------------------------------------- Wenchuan replay

  // Plays a checked Wenchuan scene through the replay engine; `released` is
  // called when the scene ends (stopped, replaced or shut down).
  startWenchuan(scene: WenchuanScene, released?: () => void): void {
    this.stopReplay();
    this.ensureWorker();
    this.sceneReleased = released ?? null;
    const wall = this.deps.wall ?? (() => performance.now());
    this.scene = scene;
    this.clock = new ReplayClock(scene.start, scene.end, wall);
    this.firstStep = true;
    hypState.wenchuanScene.value = scene;
    Object.assign(hypState.replay, { scenario: WENCHUAN_SCENARIO, enabled: true, playing: true, paused: false, time: scene.start });
    hypState.diagnostics.issue = "";
    this.post({ type: "reset", mode: "replay", now: scene.start });
    this.replayTable.clear();
    this.seedSceneStations();
    hypState.replayStations.value = [...this.replayTable.values()];
    this.replayTimer.start();
  }

  setReplayPaused(paused: boolean): void {
    if (!this.clock) return;
    if (paused) this.deps.stopSound?.();
    this.clock.setPaused(paused);
    hypState.replay.paused = paused;
    hypState.replay.playing = !paused && !this.clock.stopped;
  }

  // The time the map draws: the archive's, the Wenchuan replay's, else the corrected clock.
  renderTime(): number {
    if (this.archive) return this.archive.renderTime();
    if (this.clock) return this.clock.renderTime();
    return this.deps.now();
  }

  stopReplay(): void {
    this.replayTimer.stop();
    const wasActive = this.replayActive;
    if (this.scene) this.deps.stopSound?.();
    const released = this.sceneReleased;
    this.sceneReleased = null;
    this.generations.replay += 1;
    this.clock?.stop();
    this.clock = null;
    this.scene = null;
    this.archive = null;
    this.stepInFlight = null;
    this.archiveReferences.clear();
    this.archivePresenter.reset();
    this.replayTable.clear();
    hypState.wenchuanScene.value = null;
    Object.assign(hypState.replay, { scenario: "", enabled: false, playing: false, paused: false, archiveEnabled: false, time: null });
    hypState.replayEvents.value = [];
    hypState.replayStations.value = [];
    released?.();
    if (!wasActive) return;
    publishEngineEvents("replay", [], this.context(this.deps.now(), true));
    this.post({ type: "reset", mode: "replay", now: this.deps.now() });
    if (!this.running) this.endWorker();
  }

  // Every scene site the engine has not reported yet stays a waiting entry
  // (the engine's full lists, its reset's among them, name only what it saw).
  private seedSceneStations(): void {
    for (const site of this.scene?.sites ?? []) {
      const station = this.sceneStation(site, site.station.latitude, site.station.longitude);
      const key = stationKey(station);
      if (this.replayTable.has(key)) continue;
      this.replayTable.set(key, { station, mode: "replay", observedAt: null, waveformAt: null, intensity: null, pgaGal: null, status: "waiting", measurement: "unavailable" });
    }
  }

  private sceneStation(site: WenchuanSite, latitude: number, longitude: number) {
    return { id: site.id, physicalId: site.physicalId, label: site.label, source: "historical-strong-motion" as const, latitude, longitude, elevationM: 0 };
  }

  private sceneMotion(observations: WenchuanObservation[]): MotionObservation[] {
    const sites = new Map(this.scene!.sites.map((site) => [site.id, site]));
    return observations.flatMap((observation) => {
      const site = sites.get(observation.siteId);
      if (!site) return [];
      return [
        {
          station: this.sceneStation(site, observation.latitude, observation.longitude),
          observedAt: observation.at,
          receivedAt: observation.receivedAt,
          intensity: observation.intensity,
          pgaGal: observation.pgaGal,
          mode: "replay" as const,
          amplitudeKind: "instrument" as const,
          reconstruction: observation.reconstruction as MotionObservation["reconstruction"],
        },
      ];
    });
  }

  private step(): void {
    const clock = this.clock;
    const scene = this.scene;
    if (!clock || !scene) return;
    hypState.replay.time = clock.renderTime();
    if (this.stepInFlight !== null) return;
    const second = clock.due();
    if (second === null) return;
    const requestId = ++this.requestSerial;
    this.stepInFlight = requestId;
    const stations = this.firstStep
      ? scene.sites
          .filter((site) => site.station.allowedForHypReplay)
          .map((site) => this.sceneStation(site, site.station.calculationLatitude ?? site.station.latitude, site.station.calculationLongitude ?? site.station.longitude))
      : [];
    this.firstStep = false;
    this.post({
      type: "ingest",
      mode: "replay",
      now: second,
      requestId,
      waveforms: [],
      motion: this.sceneMotion(scene.hypMotion(second)),
      displayMotion: this.sceneMotion(scene.motion(second)),
      stations,
      complete: second >= scene.end,
    });
  }

  private reconstruction(event: HypEvent): HypEvent {
    const scene = this.scene!;
    const absolute = event.evidence.length > 0 && event.evidence.every((item) => item.motion.reconstruction?.timingBasis === "absolute_observed");
    const manifest = typeof scene.data.manifestSha256 === "string" ? scene.data.manifestSha256 : null;
    return {
      ...event,
      reconstruction: {
        scenario: WENCHUAN_SCENARIO,
        timingBasis: absolute ? "absolute_observed" : "model_aligned",
        eligibleForIndependentHyp: false,
        manifestSha256: manifest,
      },
    };
  }

  private onReplayReply(reply: HypWorkerReply): void {
    if (reply.generation !== this.generations.replay || !this.replayActive) return;
    const ownStep = reply.requestId !== null && reply.requestId === this.stepInFlight;
    if (ownStep) this.stepInFlight = null;
    if ("error" in reply) {
      hypState.diagnostics.issue = reply.error;
      if (this.clock) {
        this.clock.stop();
        hypState.replay.playing = false;
      }
      return;
    }
    if (reply.stations) {
      this.replayTable.clear();
      for (const entry of reply.stations) this.replayTable.set(stationKey(entry.station), entry);
    }
    if (reply.stationDelta) {
      for (const key of reply.stationDelta.removed) this.replayTable.delete(key);
      for (const entry of reply.stationDelta.updated) this.replayTable.set(stationKey(entry.station), entry);
    }
    if (reply.stations || reply.stationDelta) {
      this.seedSceneStations();
      hypState.replayStations.value = [...this.replayTable.values()];
    }
    const now = reply.now ?? this.renderTime();
    if (this.archive) {
      const archive = this.archive;
      const events = this.archivePresenter.present(
        reply.events.map((event) => ({ ...event, mode: "live" as const })),
        this.archiveReferences.list(),
        now,
      );
      hypState.replayEvents.value = events;
      publishEngineEvents("replay", events, { now, reset: false, audio: archive.audio(), audioAfter: archive.start });
      return;
    }
    if (!this.clock || !this.scene) return;
    const events = reply.events.map((event) => this.reconstruction(event));
    hypState.replayEvents.value = events;
    publishEngineEvents("replay", events, this.context(now, false));
    if (!ownStep || reply.now === null) return;
    if (reply.complete) {
      this.clock.stopAt(reply.now);
      hypState.replay.playing = false;
      hypState.replay.time = this.clock.renderTime();
    } else this.clock.processed(reply.now);
  }

  // ---------------------------------------------------------------- archive playback

  startArchive(renderTime: () => number, audio: () => boolean): void {
    this.stopReplay();
    this.ensureWorker();
    const start = renderTime();
    this.archive = { renderTime, audio, start };
    hypState.replay.archiveEnabled = true;
    this.post({ type: "reset", mode: "replay", now: start, archivedSource: true });
  }

  // A seek: a fresh engine, no event survives.
  resetArchive(start: number): void {
    if (!this.archive) return;
    this.generations.replay += 1;
    this.archive.start = start;
    this.archiveReferences.clear();
    this.archivePresenter.reset();
    this.replayTable.clear();
    hypState.replayEvents.value = [];
    hypState.replayStations.value = [];
    publishEngineEvents("replay", [], { now: start, reset: true, audio: false, audioAfter: start });
    this.post({ type: "reset", mode: "replay", now: start, archivedSource: true });
  }

  ingestArchive(frame: ReplayFrame, includeNied: boolean): void {
    if (!this.archive) return;
    if (frame.kind === "warning") {
      const change = this.archiveReferences.take(frame.warning as unknown as WarningRevision, frame.at);
      if (change.cancelledId) this.archivePresenter.cancel(change.cancelledId);
      if (!change.changed) return;
      this.post({ type: "official", mode: "replay", now: frame.at, reports: this.archiveReferences.list(), ...(change.cancelledId ? { cancelledId: change.cancelledId } : {}) });
      return;
    }
    const enabled = new Set<string>(this.deps.archiveNetworks?.() ?? []);
    if (includeNied) enabled.add("nied");
    enabled.add("wolfx");
    const motion: MotionObservation[] = [];
    const removed = (frame.removedStationIds ?? []).filter((id) => id.startsWith("wolfx-seis-")).map((id) => `wolfx:${id.slice("wolfx-seis-".length)}`);
    for (const feature of frame.features) {
      const observation = featureObservation(feature as StationFeature, "live", frame.at);
      if (feature.properties.stationNetwork === "WOLFX_SEIS_NET" && feature.properties.participatesInReaction === false && typeof feature.properties.stationCode === "string") {
        removed.push(`wolfx:${feature.properties.stationCode}`);
        continue;
      }
      if (!observation || !enabled.has(observation.station.source)) continue;
      motion.push({ ...observation, mode: "replay" });
    }
    this.post({ type: "ingest", mode: "replay", now: frame.at, waveforms: [], motion, removedStationIds: removed, requestId: ++this.requestSerial });
  }

  tickArchive(now: number): void {
    if (!this.archive) return;
    this.post({ type: "tick", mode: "replay", now });
  }

  // ---------------------------------------------------------------- networks

  private async startNetworks(serial: number): Promise<void> {
    const networks = this.deps.networks!;
    let stations: Awaited<ReturnType<typeof networks.stations>>;
    try {
      stations = await networks.stations();
    } catch (error) {
      console.warn("Self-sensing station lists not loaded:", error instanceof Error ? error.message : error);
      return;
    }
    if (serial !== this.startSerial || !this.running) return;
    const settings = networks.settings();
    if (settings.networks.length === 0) return;
    const feeds = new NetworkFeeds({ ...stations, now: () => this.deps.now(), onObservation: (observation) => this.observe(observation) });
    const { sources, options } = feeds.subscription(settings.networks, settings.apiBaseUrl, settings.niedSource);
    this.stops.push(networks.open(sources, (envelope: MapFeedEnvelope) => feeds.onEnvelope(envelope), options));
  }
}
