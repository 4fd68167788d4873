// The earthquake page's offline replays: a stored package, the Kumamoto or the
// Ogasawara archive, started from a pending request and played on the replay
// clock. Every start raises the page's run, so a start overtaken by a newer
// one (or by restore live) while its package loads gives up quietly.
//
// Contract: `start` ends whatever played before; a failure leaves live mode and
// one error line (the loader's own text, else the fallback). `tick` reads the
// buffer's window at the replay time and keeps, per event, the newest warning
// issued by then. `restoreLive` stops the replay and clears the error.

import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from "vue";
import { failureText } from "@/composables/use-async-action";
import type { WarningRevision } from "@/eew/warning-types";
import { translateText } from "@/i18n/text-tables";
import { OfflineReplayRunner, type OfflineReplay, type OfflineReplayView } from "@/replay/offline-replay";
import type { ReplayWindow } from "@/replay/qwr-buffer";
import type { ReplayCatalogueEntry } from "@/replay/qwr-replay";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import type { StationFeature } from "@/map/station-lists";
import type { OfflineReplayRequest } from "@/replay/qwr-requests";
import { ReplayClock } from "@/replay/replay-clock";
import { ReplayRuns, replayWarningId } from "./quake-page-model";

export interface QuakeReplayOptions {
  // Runs first on every start: stop simulations, clear test events, unpause.
  beforeStart(): void;
  // Where the map looks once the replay is loaded.
  showView(view: OfflineReplayView): void;
  runner?: OfflineReplayRunner;
}

export interface QuakeReplay {
  active: ComputedRef<boolean>;
  title: ComputedRef<string | null>;
  error: Ref<string | null>;
  loading: Ref<boolean>;
  warnings: ShallowRef<WarningRevision[]>;
  // Every station's newest reading at the replay time.
  stations: ShallowRef<StationFeature[]>;
  // The replay's catalogue at the replay time, each report its own event.
  catalogue: ShallowRef<CatalogueEvent[]>;
  // The replay time, or null outside a replay.
  now(): number | null;
  setPaused(paused: boolean): void;
  start(request: OfflineReplayRequest): Promise<void>;
  tick(): Promise<void>;
  restoreLive(): Promise<void>;
  dispose(): Promise<void>;
}

// The newest warning of each event issued by `at`.
export function warningsAt(window: ReplayWindow, at: number): WarningRevision[] {
  const latest = new Map<string, { at: number; record: WarningRevision }>();
  for (const frame of window.frames) {
    if (frame.kind !== "warning" || frame.at > at) continue;
    const record = frame.warning as unknown as WarningRevision;
    const key = replayWarningId(record);
    const known = latest.get(key);
    if (!known || frame.at >= known.at) latest.set(key, { at: frame.at, record });
  }
  return [...latest.values()].map((entry) => entry.record);
}

// Each station's newest feature by `at`; a station a frame removes is gone
// until a later frame brings it back.
export function stationsAt(window: ReplayWindow, at: number): StationFeature[] {
  const latest = new Map<string, StationFeature>();
  for (const frame of window.frames) {
    if (frame.kind !== "stations" || frame.at > at) continue;
    for (const id of frame.removedStationIds ?? []) latest.delete(id);
    for (const feature of frame.features) latest.set(String(feature.properties.id ?? feature.id), feature);
  }
  return [...latest.values()];
}

// The replay's catalogue at `at`: per agency the newest list received by then
// (each list replaces that agency's earlier one), each report its own event,
// newest first.
export function catalogueAt(entries: readonly ReplayCatalogueEntry[], at: number): CatalogueEvent[] {
  const bySource = new Map<string, { at: number; events: Record<string, unknown>[] }>();
  for (const entry of entries) {
    if (entry.at > at) continue;
    const lists = new Map<string, Record<string, unknown>[]>();
    for (const raw of entry.events) {
      const source = String(raw.source);
      lists.set(source, [...(lists.get(source) ?? []), raw]);
    }
    for (const [source, events] of lists) {
      const known = bySource.get(source);
      if (!known || entry.at >= known.at) bySource.set(source, { at: entry.at, events });
    }
  }
  const events = [...bySource.values()].flatMap((list) =>
    list.events.map((raw) => {
      const report = { ...raw, id: `${String(raw.source)}:${String(raw.id)}`, sourceEventId: String(raw.sourceEventId ?? raw.id) } as unknown as CatalogueReport;
      return { ...report, reports: [report] };
    }),
  );
  return events.sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt));
}

export function useQuakeReplay(options: QuakeReplayOptions): QuakeReplay {
  const runner = options.runner ?? new OfflineReplayRunner();
  const runs = new ReplayRuns();
  const playing = shallowRef<{ replay: OfflineReplay; clock: ReplayClock } | null>(null);
  const error = ref<string | null>(null);
  const loading = ref(false);
  const warnings = shallowRef<WarningRevision[]>([]);
  const catalogue = shallowRef<CatalogueEvent[]>([]);
  const stations = shallowRef<StationFeature[]>([]);
  let held: { from: number; read: ReplayWindow } | null = null;
  let reading: Promise<void> | null = null;

  function clear() {
    playing.value = null;
    warnings.value = [];
    catalogue.value = [];
    stations.value = [];
    held = null;
  }

  async function start(request: OfflineReplayRequest): Promise<void> {
    const run = runs.begin();
    options.beforeStart();
    clear();
    error.value = null;
    loading.value = true;
    try {
      const replay = await runner.start(request);
      if (!replay || !runs.isCurrent(run)) return;
      playing.value = { replay, clock: new ReplayClock(replay.start, replay.end, { paused: false }) };
      if (replay.view) options.showView(replay.view);
      await tick();
    } catch (reason) {
      if (!runs.isCurrent(run)) return;
      clear();
      error.value = failureText(reason) ?? translateText("quakePage.replayFailed");
    } finally {
      if (runs.isCurrent(run)) loading.value = false;
    }
  }

  async function read(current: { replay: OfflineReplay; clock: ReplayClock }, at: number) {
    const fresh = await current.replay.buffer.readWindow(at);
    if (playing.value === current) held = { from: at, read: fresh };
  }

  async function tick(): Promise<void> {
    const current = playing.value;
    if (!current) return;
    if (current.clock.atEnd) {
      await restoreLive();
      return;
    }
    const at = current.clock.now();
    catalogue.value = catalogueAt(current.replay.buffer.catalogue, at);
    if (!held || at < held.from || at >= held.read.end) {
      if (!reading) reading = read(current, at).catch(() => undefined).finally(() => (reading = null));
      await reading;
    }
    if (playing.value !== current || !held) return;
    warnings.value = warningsAt(held.read, at);
    stations.value = stationsAt(held.read, at);
  }

  async function restoreLive(): Promise<void> {
    runs.cancel();
    loading.value = false;
    error.value = null;
    clear();
    await runner.stop();
  }

  return {
    active: computed(() => playing.value !== null),
    title: computed(() => playing.value?.replay.title ?? null),
    error,
    loading,
    warnings,
    catalogue,
    stations,
    now: () => playing.value?.clock.now() ?? null,
    setPaused: (paused) => playing.value?.clock.setPaused(paused),
    start,
    tick,
    restoreLive,
    async dispose() {
      runs.cancel();
      clear();
      await runner.close();
    },
  };
}
