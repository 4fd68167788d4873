// The earthquake page's replay player, wired to this window: the live
// recorder, the EEW history archive, the remote NIED archive, offline packages,
// the cue player and the automatic hypocentre engine. It takes the replays
// handed over by the EEW history archive and stops when the package it plays
// is unloaded.

import { computed, getCurrentInstance, onMounted, toRaw, toRef, type ComputedRef, type Ref } from "vue";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { EewDisplayContext } from "@/eew/eew-display";
import { playEewCue, stopEewCues } from "@/eew/eew-cue-player";
import { findEewHistoryFrames } from "@/eew/history/eew-history-replay";
import { setEewHistoryReplayStarter, takePendingEewHistoryReplay } from "@/eew/history/eew-history-replay-request";
import type { WarningRevision } from "@/eew/warning-types";
import type { StationFeature } from "@/map/station-lists";
import { decodeGif } from "@/map/station-feeds/nied-images";
import { networkNow } from "@/platform/network-clock";
import { makerApiBaseUrl } from "@/platform/service-config";
import { getSoundPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { ingestHypArchive, resetHypArchive, startHypArchive, stopHypReplay, tickHypArchive } from "@/self-sensing/self-sensing";
import { setEarthquakeReplayRunning } from "@/stores/earthquake-warning";
import { catalogueAt } from "../../../../replay/replay-catalogue";
import { liveReplayRecorder } from "../../../../replay/live-recorder-install";
import { OfflineReplayRunner, requestScenarioId, type OfflineReplayView } from "../../../../replay/offline-replay";
import { NiedReplayTable } from "../../../../replay/qwr-formats";
import type { ReplayFrame } from "../../../../replay/qwr-replay";
import type { OfflineReplayRequest } from "../../../../replay/qwr-requests";
import { builtInNiedStations } from "../../../../replay/qwr-scenarios";
import { registerQwrUnloadHook } from "../../../../replay/qwr-unload";
import { downloadRemoteReplay } from "../../../../replay/remote-replay";
import { remoteFrames } from "../../../../replay/remote-replay-frames";
import { EarthquakeReplayPlayer, type RemoteReplayFrames } from "../../../../replay/replay-player";

interface ReplayPlayerOptions {
  // Runs first on every start: stop simulations, clear test events, unpause.
  beforeStart(): void;
  // Where the map looks once an offline replay is loaded.
  showView(view: OfflineReplayView): void;
  displayContext?: () => EewDisplayContext | null;
}

interface PageReplay {
  player: EarthquakeReplayPlayer;
  active: ComputedRef<boolean>;
  title: ComputedRef<string | null>;
  error: Ref<string | null>;
  loading: Ref<boolean>;
  warnings: ComputedRef<WarningRevision[]>;
  stations: ComputedRef<StationFeature[]>;
  catalogue: ComputedRef<CatalogueEvent[]>;
  now(): number | null;
  setPaused(paused: boolean): void;
  start(request: OfflineReplayRequest): Promise<void>;
  startHistory(event: CatalogueEvent, frames?: readonly ReplayFrame[]): Promise<void>;
  // The player ticks on its own; kept for the page's slower clock.
  tick(): Promise<void>;
  restoreLive(): Promise<void>;
  dispose(): Promise<void>;
}

async function remoteArchiveFrames(window: { start: number; end: number }, signal: AbortSignal, progress: (done: number, total: number) => void): Promise<RemoteReplayFrames> {
  const download = await downloadRemoteReplay({ baseUrl: makerApiBaseUrl(), start: window.start, end: window.end, signal, onProgress: progress });
  const table = new NiedReplayTable(await builtInNiedStations(), decodeGif);
  const decoded = await remoteFrames(download.packets, table, signal);
  return { frames: decoded.frames, incomplete: download.incomplete || decoded.undecoded > 0 };
}

export function useReplayPlayer(options: ReplayPlayerOptions): PageReplay {
  const { preferences } = useUiPreferences();
  const runner = new OfflineReplayRunner();
  const player: EarthquakeReplayPlayer = new EarthquakeReplayPlayer({
    now: networkNow,
    readLocal: (from, to, signal) => liveReplayRecorder().read(from, to, signal),
    recorderIssue: () => liveReplayRecorder().issue,
    historyFrames: (event, signal) => findEewHistoryFrames(event, signal),
    remote: remoteArchiveFrames,
    displayContext: options.displayContext,
    playCue: (cue) => void playEewCue(cue),
    stopCue: stopEewCues,
    soundAllowed: () => {
      const sound = getSoundPreferences();
      return sound.enabled && sound.volume > 0;
    },
    setRunning: setEarthquakeReplayRunning,
    archive: {
      enabled: () => preferences.srevHypEnabled === true,
      start: startHypArchive,
      reset: resetHypArchive,
      ingest: (frame) => ingestHypArchive(frame, player.state.remote || player.state.offline),
      tick: tickHypArchive,
      stop: stopHypReplay,
    },
  });
  const state = player.state;
  // How many catalogue snapshots are due: the list is rebuilt only when it grows.
  const catalogueShown = computed(() => state.catalogue.filter((entry) => entry.at <= state.now).length);

  async function start(request: OfflineReplayRequest): Promise<void> {
    options.beforeStart();
    await player.startOffline(null, { start: 0, end: 0 }, async (signal, progress) => {
      const replay = await runner.start(request, progress);
      if (!replay) return null;
      if (signal.aborted) {
        await runner.stop();
        return null;
      }
      if (replay.view) options.showView(replay.view);
      return { buffer: replay.buffer, start: replay.start, end: replay.end, title: replay.title, dispose: () => runner.stop() };
    }, requestScenarioId(request));
  }

  async function startHistory(event: CatalogueEvent, frames?: readonly ReplayFrame[]): Promise<void> {
    options.beforeStart();
    await runner.stop();
    await player.start(event, frames);
  }

  const takeHistory = () => {
    const replay = takePendingEewHistoryReplay();
    if (replay) void startHistory(replay.event, replay.frames);
  };
  setEewHistoryReplayStarter(takeHistory);
  // A replay handed over before the page was there starts once the page is set up.
  if (getCurrentInstance()) onMounted(takeHistory);
  else queueMicrotask(takeHistory);
  const stopUnloadHook = registerQwrUnloadHook((scenario) => {
    if (state.packageId === scenario) player.stop();
  });

  return {
    player,
    active: computed(() => state.active),
    title: computed(() => state.title),
    error: toRef(state, "error"),
    loading: toRef(state, "loading"),
    warnings: computed(() => state.warnings),
    stations: computed(() => state.stations),
    catalogue: computed(() => {
      void catalogueShown.value;
      return catalogueAt(state.catalogue, toRaw(state).now);
    }),
    now: () => (state.active ? state.now : null),
    setPaused: (paused) => player.setPaused(paused),
    start,
    startHistory,
    tick: async () => {},
    async restoreLive() {
      player.stop();
      await runner.stop();
    },
    async dispose() {
      setEewHistoryReplayStarter(null);
      stopUnloadHook();
      player.stop();
      await runner.close();
    },
  };
}
