// The earthquake replay player: gathers the frames of the minutes around an
// earthquake (this window's recording, the EEW history archive, the remote NIED
// archive or an offline package), runs the replay clock and answers what the
// page shows at the replay time.
//
// Contract:
// - `start` (history replay) and `startOffline` end whatever played before.
//   Every start and stop raises the generation; a load that answers for an
//   older generation is dropped. While a replay is active the dashboard is told
//   an earthquake replay runs (live self-sensing announcements rest).
// - A history replay reads the local recording from the window start − 180 s,
//   merges the given or archive frames into it, then the remote archive's
//   frames for epicentres around Japan; each source that fails leaves the
//   others and a notice. Missing data is never made up.
// - A 100 ms ticker moves `now`, plays the first cue of each advance ("eew-alert"
//   always wins) when sound is on, pauses at the end and, for buffered offline
//   replays, loads the next window (prefetched within 5,000 ms of the window end).
// - Resuming at the end restarts from the start; seeking replays the cues
//   silently; `stop` aborts every load and clears every field.

import { shallowReactive } from "vue";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { EewChangeCue } from "@/eew/eew-rules";
import type { EewDisplayContext } from "@/eew/eew-display";
import type { WarningRevision } from "@/eew/warning-types";
import { translateText } from "@/i18n/text-tables";
import type { StationFeature } from "@/map/station-lists";
import type { ReplayBuffer } from "./qwr-buffer";
import type { ReplayCatalogueEntry, ReplayFrame } from "./qwr-replay";
import { mergeRemoteFrames } from "./remote-replay-frames";
import { inRemoteArchiveArea } from "./remote-replay";
import { ReplayClock, type MonotonicNow } from "./replay-clock";
import { ReplayCues } from "./replay-cues";
import { buildReplayTimeline, replayDisplayEnd, StationsAtT, timeOf, warningsAt, type ReplayTimeline } from "./replay-timeline";
import { FRAME_TAIL_MS, historyReplayWindow, LOCAL_READ_LEAD_MS, ReplayWindowError } from "./replay-window";
import { failureMessage } from "@/platform/transfer-failure";
import { systemTimers } from "@/platform/timers";

const TICK_MS = 100;
const PREFETCH_MS = 5_000;
// A warning stays on the replay this long past its display end.
const DISPLAY_TAIL_MS = 1_000;

export interface ReplayTimers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface RemoteReplayFrames {
  frames: ReplayFrame[];
  incomplete: boolean;
}

// The automatic hypocentre engine's archive playback.
export interface ReplayArchiveFeed {
  enabled(): boolean;
  start(renderTime: () => number, audioAllowed: () => boolean): void | Promise<void>;
  reset(at: number): void;
  ingest(frame: ReplayFrame): void;
  tick(at: number): void;
  stop(): void;
}

export interface ReplayPlayerDeps {
  // The wall clock replays are capped at.
  now(): number;
  monotonic?: MonotonicNow;
  timers?: ReplayTimers;
  readLocal(from: number, to: number, signal: AbortSignal): Promise<ReplayFrame[]>;
  recorderIssue?(): string | null;
  historyFrames?(event: CatalogueEvent, signal: AbortSignal): Promise<ReplayFrame[] | null>;
  remote?(window: { start: number; end: number }, signal: AbortSignal, progress: (done: number, total: number) => void): Promise<RemoteReplayFrames>;
  displayContext?(): EewDisplayContext | null;
  playCue?(cue: EewChangeCue): void;
  stopCue?(): void;
  // The global sound effects are on and the volume above 0.
  soundAllowed?(): boolean;
  setRunning?(check: () => boolean): void;
  archive?: ReplayArchiveFeed;
}

interface OfflineLoadResult {
  frames?: ReplayFrame[];
  buffer?: ReplayBuffer;
  catalogue?: ReplayCatalogueEntry[];
  // The replay's own window, when only the load knows it.
  start?: number;
  end?: number;
  title?: string;
  // Releases what the load holds (the buffer, the package); called once on stop.
  dispose?(): void | Promise<void>;
}

type OfflineLoader = (signal: AbortSignal, progress: (done: number, total: number) => void) => Promise<OfflineLoadResult | null>;

interface ReplayPlayerState {
  active: boolean;
  event: CatalogueEvent | null;
  title: string | null;
  frames: readonly ReplayFrame[];
  timeline: ReplayTimeline | null;
  start: number;
  end: number;
  now: number;
  speed: number;
  paused: boolean;
  loading: boolean;
  seeking: boolean;
  offline: boolean;
  buffered: boolean;
  remote: boolean;
  simulation: boolean;
  error: string | null;
  notice: string | null;
  progress: string | null;
  packageId: string | null;
  catalogue: readonly ReplayCatalogueEntry[];
  focusCoordinates: [number, number] | null;
  soundEnabled: boolean;
  seekRevision: number;
  generation: number;
  // What is shown at `now`.
  warnings: WarningRevision[];
  reports: WarningRevision[];
  stations: StationFeature[];
  hasData: boolean;
}

const isTestFrame = (frame: ReplayFrame): boolean =>
  frame.kind === "warning"
    ? frame.warning.isTest === true || frame.warning.messageType === "test"
    : frame.features.some((feature) => feature.properties.isTest === true);

const lastFrameAt = (frames: readonly ReplayFrame[]): number | null => frames.reduce<number | null>((last, frame) => (last === null || frame.at > last ? frame.at : last), null);

const sameList = <T>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((item, index) => item === b[index]);

function emptyState(soundEnabled: boolean, speed: number, generation: number): ReplayPlayerState {
  return {
    active: false,
    event: null,
    title: null,
    frames: [],
    timeline: null,
    start: 0,
    end: 0,
    now: 0,
    speed,
    paused: true,
    loading: false,
    seeking: false,
    offline: false,
    buffered: false,
    remote: false,
    simulation: false,
    error: null,
    notice: null,
    progress: null,
    packageId: null,
    catalogue: [],
    focusCoordinates: null,
    soundEnabled,
    seekRevision: 0,
    generation,
    warnings: [],
    reports: [],
    stations: [],
    hasData: false,
  };
}

interface HeldWindow {
  from: number;
  end: number;
}

function offlineFailureText(reason: unknown): string {
  return failureMessage(reason, translateText("earthquakeReplay.offlineFailed"));
}

export class EarthquakeReplayPlayer {
  readonly state: ReplayPlayerState;
  private readonly monotonic: MonotonicNow;
  private readonly timers: ReplayTimers;
  private controller = new AbortController();
  private clock: ReplayClock | null = null;
  private cues: ReplayCues | null = null;
  private stationsAt: StationsAtT | null = null;
  private ticker: unknown = null;
  private buffer: ReplayBuffer | null = null;
  private held: HeldWindow | null = null;
  private prefetch: { at: number; read: Promise<{ frames: ReplayFrame[]; end: number }> } | null = null;
  private windowLoading = false;
  private release: (() => void | Promise<void>) | null = null;
  // The user's own pause, which the clock follows once a window has loaded.
  private userPaused = false;
  private fed = 0;
  private fedSecond: number | null = null;
  // The replay time the engine was last fed up to.
  private fedAt: number | null = null;
  private archiveRunning = false;
  // Engine starts asked for; an older start that answers late stops nothing of a newer one.
  private archiveStarts = 0;

  constructor(private readonly deps: ReplayPlayerDeps) {
    this.monotonic = deps.monotonic ?? (() => performance.now());
    this.timers = deps.timers ?? systemTimers;
    this.state = shallowReactive(emptyState(true, 1, 0));
  }

  get storageIssue(): string | null {
    return this.deps.recorderIssue?.() ?? null;
  }

  // ---------------------------------------------------------------- starts

  private begin(): { generation: number; signal: AbortSignal } {
    this.stop();
    const generation = this.state.generation;
    this.state.active = true;
    this.deps.setRunning?.(() => this.state.active);
    return { generation, signal: this.controller.signal };
  }

  private current(generation: number): boolean {
    return this.state.generation === generation;
  }

  async start(event: CatalogueEvent, frames?: readonly ReplayFrame[]): Promise<void> {
    const { generation, signal } = this.begin();
    const given = [...(frames ?? [])];
    const simulated = given.some(isTestFrame);
    Object.assign(this.state, { event, title: event.place, simulation: simulated, loading: true, progress: null });
    const now = this.deps.now();
    let window: { start: number; end: number };
    try {
      window = historyReplayWindow({
        origin: timeOf(event.occurredAt) ?? Number.NaN,
        magnitude: event.magnitude,
        now,
        simulated,
        frameTimes: given.map((frame) => frame.at),
      });
    } catch (reason) {
      if (!(reason instanceof ReplayWindowError)) throw reason;
      this.stop();
      this.state.error = reason.message;
      return;
    }
    let merged: ReplayFrame[] = given;
    let readFailed = false;
    if (!simulated) {
      try {
        const local = await this.deps.readLocal(window.start - LOCAL_READ_LEAD_MS, window.end, signal);
        merged = mergeRemoteFrames(local, given);
      } catch {
        readFailed = true;
      }
      if (!this.current(generation)) return;
      if (readFailed) this.state.notice = translateText("earthquakeReplay.localReadFailed");
    }
    let archive: ReplayFrame[] = [];
    if (given.length === 0 && !simulated && this.deps.historyFrames) {
      try {
        archive = (await this.deps.historyFrames(event, signal)) ?? [];
      } catch {
        archive = [];
      }
      if (!this.current(generation)) return;
      if (archive.length > 0) merged = mergeRemoteFrames(merged, archive);
    }
    const outside = given.length > 0 ? given : archive;
    if (outside.length > 0) {
      const last = lastFrameAt(outside)!;
      window.end = Math.max(window.end, simulated ? last + FRAME_TAIL_MS : Math.min(now, last + FRAME_TAIL_MS));
      if (readFailed) this.state.notice = null;
    }
    const cap = simulated ? Number.POSITIVE_INFINITY : now;
    this.state.start = window.start;
    this.state.end = Math.max(window.end, this.displayTail(merged, cap));
    this.useFrames(merged);
    this.clock = new ReplayClock(this.state.start, this.state.end, { paused: true, speed: this.state.speed }, this.monotonic);
    this.state.loading = false;
    this.state.now = this.state.start;
    this.startTicker();
    this.refresh(false);
    this.startArchive();
    if (this.state.hasData) this.setPaused(false);
    else this.state.paused = true;

    const event_ = event;
    if (!simulated && this.deps.remote && inRemoteArchiveArea(event_.latitude, event_.longitude)) {
      await this.loadRemote(generation, signal, merged, cap);
    } else if (outside.length === 0 && !inRemoteArchiveArea(event_.latitude, event_.longitude)) {
      this.state.notice ??= translateText("earthquakeReplay.noRemoteArea");
    }
  }

  // The latest display end of any warning + 1,000 ms, capped.
  private displayTail(frames: readonly ReplayFrame[], cap: number): number {
    const context = this.deps.displayContext?.() ?? null;
    let end = Number.NEGATIVE_INFINITY;
    if (!context) return end;
    for (const frame of frames) {
      if (frame.kind !== "warning") continue;
      const until = replayDisplayEnd(frame.warning as unknown as WarningRevision, context);
      if (until !== null && Number.isFinite(until)) end = Math.max(end, Math.min(cap, until + DISPLAY_TAIL_MS));
    }
    return end;
  }

  private async loadRemote(generation: number, signal: AbortSignal, local: ReplayFrame[], cap: number): Promise<void> {
    const progress = (done: number, total: number) => {
      if (this.current(generation)) this.state.progress = translateText("earthquakeReplay.remoteProgress", { percent: total > 0 ? Math.floor((done / total) * 100) : 100 });
    };
    this.state.remote = true;
    progress(0, 1);
    let answer: RemoteReplayFrames;
    try {
      answer = await this.deps.remote!({ start: this.state.start, end: this.state.end }, signal, progress);
    } catch {
      if (!this.current(generation)) return;
      this.state.progress = null;
      this.state.notice = translateText("earthquakeReplay.remoteUnavailable");
      return;
    }
    if (!this.current(generation)) return;
    this.state.progress = null;
    if (answer.incomplete) this.state.notice = translateText("earthquakeReplay.remoteIncomplete");
    if (answer.frames.length === 0) return;
    const merged = mergeRemoteFrames(local, answer.frames);
    const hadData = this.state.hasData;
    const last = lastFrameAt(answer.frames)!;
    const end = Math.max(this.state.end, Math.min(cap, last + FRAME_TAIL_MS), this.displayTail(merged, cap));
    if (end > this.state.end && this.clock) {
      const position = this.clock.now();
      this.clock = new ReplayClock(this.state.start, end, { position, paused: this.clock.paused, speed: this.clock.speed }, this.monotonic);
      this.state.end = end;
    }
    this.useFrames(merged);
    this.cues!.seek(this.clock!.now());
    this.resetArchive();
    this.refresh(false);
    if (!hadData && this.state.hasData) this.setPaused(false);
  }

  async startOffline(event: CatalogueEvent | null, window: { start: number; end: number }, loader: OfflineLoader, packageId?: string, label?: string): Promise<void> {
    const { generation, signal } = this.begin();
    Object.assign(this.state, {
      event,
      offline: true,
      packageId: packageId ?? null,
      title: label ?? event?.place ?? null,
      start: window.start,
      end: Math.max(window.start, window.end),
      now: window.start,
      soundEnabled: true,
      loading: true,
      progress: null,
    });
    const progress = (done: number, total: number) => {
      if (this.current(generation)) this.state.progress = translateText("earthquakeReplay.offlineProgress", { done, total });
    };
    let result: OfflineLoadResult | null;
    try {
      result = await loader(signal, progress);
    } catch (reason) {
      if (!this.current(generation)) return;
      if (window.end > window.start) {
        this.failOffline(reason);
        return;
      }
      // Only the load knew the window: with nothing loaded there is nothing to pause
      // on, so the page goes back to live and keeps the reason.
      this.stop();
      this.state.error = offlineFailureText(reason);
      return;
    }
    if (!result) {
      if (this.current(generation)) this.stop();
      return;
    }
    if (!this.current(generation)) {
      void result.dispose?.();
      return;
    }
    this.release = result.dispose ?? null;
    if (result.title) this.state.title = result.title;
    if (result.start !== undefined && result.end !== undefined && result.start <= result.end) Object.assign(this.state, { start: result.start, end: result.end, now: result.start });
    this.state.catalogue = result.catalogue ?? result.buffer?.catalogue ?? [];
    this.clock = new ReplayClock(this.state.start, this.state.end, { paused: true, speed: this.state.speed }, this.monotonic);
    this.userPaused = false;
    if (result.buffer) {
      this.buffer = result.buffer;
      this.state.buffered = true;
      this.state.focusCoordinates = result.buffer.focusCoordinates;
      this.useFrames([]);
      this.startTicker();
      this.startArchive();
      await this.loadWindow(generation, this.state.start, false);
    } else {
      this.useFrames(result.frames ?? []);
      this.state.loading = false;
      this.state.progress = null;
      this.startTicker();
      this.startArchive();
      this.clock.setPaused(false);
      this.state.paused = false;
      this.refresh(false);
    }
  }

  private failOffline(reason: unknown): void {
    this.state.loading = false;
    this.state.progress = null;
    this.state.error = offlineFailureText(reason);
    this.clock?.setPaused(true);
    this.state.paused = true;
    this.userPaused = true;
  }

  // Reads the buffer window at t. In the foreground the clock waits paused at
  // t and the bar shows loading; the clock then follows the user's pause.
  private async loadWindow(generation: number, t: number, background: boolean): Promise<void> {
    const buffer = this.buffer;
    const clock = this.clock;
    if (!buffer || !clock) return;
    if (!background) {
      clock.setPaused(true);
      clock.seek(t);
      this.deps.stopCue?.();
      this.state.loading = true;
      this.state.now = clock.now();
    }
    this.windowLoading = true;
    // Playing on into the next window keeps the engine: what it was handed
    // from the window before is not handed over again. Anything else (a start,
    // a seek) starts it afresh.
    const previous = this.held;
    const fedThrough = previous && t >= previous.end && this.fedAt !== null ? Math.min(this.fedAt, previous.end) : null;
    try {
      const prefetched = this.prefetch && this.prefetch.at <= t ? this.prefetch.read : null;
      this.prefetch = null;
      let read = prefetched ? await prefetched.catch(() => null) : null;
      if (read && !(t < read.end)) read = null;
      read ??= await buffer.readWindow(t, this.controller.signal);
      if (!this.current(generation)) return;
      // A window that ends at t has nothing further: move on rather than read it again.
      this.held = { from: t, end: Math.max(read.end, t + TICK_MS) };
      const fedSecond = this.fedSecond;
      this.useFrames(read.frames);
      this.cues!.seek(clock.now());
      if (fedThrough !== null && this.archiveRunning) {
        while (this.fed < this.state.frames.length && this.state.frames[this.fed]!.at <= fedThrough) this.fed += 1;
        this.fedSecond = fedSecond;
      } else this.resetArchive();
    } catch (reason) {
      if (!this.current(generation)) return;
      this.failOffline(reason);
      return;
    } finally {
      if (this.current(generation)) {
        this.windowLoading = false;
        this.state.loading = false;
        this.state.progress = null;
      }
    }
    if (!clock.atEnd || this.userPaused) clock.setPaused(this.userPaused);
    this.state.paused = clock.paused;
    this.refresh(false);
  }

  private useFrames(frames: ReplayFrame[]): void {
    const ordered = [...frames].sort((a, b) => a.at - b.at);
    this.state.frames = ordered;
    this.state.timeline = buildReplayTimeline(ordered);
    this.stationsAt = new StationsAtT(this.state.timeline);
    this.cues = new ReplayCues(ordered);
    this.fed = 0;
    this.fedSecond = null;
  }

  // ---------------------------------------------------------------- ticking

  private startTicker(): void {
    if (this.ticker === null) this.ticker = this.timers.setInterval(() => this.tick(), TICK_MS);
  }

  // One step of the replay: move now, sound the cue, pause at the end, load
  // or prefetch buffered windows. Exposed for the page's own ticking clock.
  tick(): void {
    const clock = this.clock;
    if (!clock || !this.state.active) return;
    const generation = this.state.generation;
    if (this.buffer && !this.windowLoading && this.held) {
      const t = clock.now();
      if (t >= this.held.end && this.held.end < this.state.end) {
        void this.loadWindow(generation, t, false);
        return;
      }
      if (!this.prefetch && this.held.end < this.state.end && this.held.end - t <= PREFETCH_MS) {
        const buffer = this.buffer;
        const at = this.held.end;
        const read = buffer.readWindow(at, this.controller.signal);
        read.catch(() => undefined);
        this.prefetch = { at, read };
      }
    }
    this.refresh(!clock.paused && this.state.soundEnabled && (this.deps.soundAllowed?.() ?? true));
    if (!clock.paused && clock.atEnd) {
      clock.setPaused(true);
      this.state.paused = true;
      this.userPaused = true;
    }
  }

  private refresh(withSound: boolean): void {
    const clock = this.clock;
    if (!clock) return;
    const now = clock.now();
    this.state.now = now;
    const cue = this.cues?.advance(now, withSound) ?? null;
    if (cue) this.deps.playCue?.(cue);
    const timeline = this.state.timeline;
    if (timeline) {
      const context = this.deps.displayContext?.() ?? null;
      const warnings = (context ? warningsAt(timeline, now, context) : []) as unknown as WarningRevision[];
      const reports = warningsAt(timeline, now, null) as unknown as WarningRevision[];
      const stations = this.stationsAt?.at(now) ?? [];
      if (!sameList(warnings, this.state.warnings)) this.state.warnings = warnings;
      if (!sameList(reports, this.state.reports)) this.state.reports = reports;
      if (stations !== this.state.stations) this.state.stations = stations;
    }
    this.state.hasData = this.computeHasData();
    this.feedArchive(now);
  }

  private computeHasData(): boolean {
    const timeline = this.state.timeline;
    const catalogue = this.state.catalogue.length > 0;
    if (this.state.buffered) return this.buffer !== null && (this.buffer.frameCount > 0 || catalogue);
    if (!timeline || !(timeline.hasWarnings || timeline.hasStations || catalogue)) return false;
    if (catalogue || (timeline.lastAt !== null && timeline.lastAt >= this.state.start)) return true;
    return warningsAt(timeline, this.state.start, null).length > 0 || new StationsAtT(timeline).at(this.state.start).length > 0;
  }

  // ---------------------------------------------------------------- self-sensing

  // The engine loads on its first use: frames are fed once it runs, from the
  // beginning up to now.
  private startArchive(): void {
    const archive = this.deps.archive;
    if (!archive || !archive.enabled()) return;
    const generation = this.state.generation;
    const mine = ++this.archiveStarts;
    void Promise.resolve(
      archive.start(
        () => this.state.now,
        () => !this.state.paused && !this.state.seeking && this.state.soundEnabled,
      ),
    ).then(
      () => {
        if (!this.current(generation)) {
          if (mine === this.archiveStarts) archive.stop();
          return;
        }
        this.archiveRunning = true;
        this.resetArchive();
        this.feedArchive(this.state.now);
      },
      () => undefined,
    );
  }

  private resetArchive(): void {
    if (!this.archiveRunning) return;
    this.deps.archive!.reset(this.state.now);
    this.fed = 0;
    this.fedSecond = null;
    this.fedAt = null;
  }

  private feedArchive(now: number): void {
    if (!this.archiveRunning) return;
    const archive = this.deps.archive!;
    const frames = this.state.frames;
    while (this.fed < frames.length && frames[this.fed]!.at <= now) archive.ingest(frames[this.fed++]!);
    this.fedAt = now;
    const last = frames.at(-1)?.at ?? this.state.start;
    if (now > last) {
      const second = Math.floor(now / 1000);
      if (this.fedSecond === null || second > this.fedSecond) {
        this.fedSecond = second;
        archive.tick(now);
      }
    }
  }

  // ---------------------------------------------------------------- controls

  setPaused(paused: boolean): void {
    const clock = this.clock;
    if (!clock) return;
    this.userPaused = paused;
    if (paused) this.deps.stopCue?.();
    const restart = !paused && clock.atEnd;
    if (restart && this.buffer) {
      this.seek(this.state.start);
      return;
    }
    if (!this.windowLoading) clock.setPaused(paused);
    this.state.paused = paused;
    if (restart) {
      this.cues?.seek(clock.now());
      this.resetArchive();
    }
    this.refresh(false);
  }

  seek(t: number): void {
    const clock = this.clock;
    if (!clock || !Number.isFinite(t)) return;
    this.state.seeking = true;
    this.deps.stopCue?.();
    clock.seek(t);
    this.state.seekRevision += 1;
    this.state.now = clock.now();
    if (this.buffer) {
      this.held = null;
      this.prefetch = null;
      this.state.seeking = false;
      void this.loadWindow(this.state.generation, clock.now(), false);
      return;
    }
    this.cues?.seek(clock.now());
    this.resetArchive();
    this.state.seeking = false;
    this.refresh(false);
  }

  // Answers whether the speed was taken (0.5, 1, 2, 4 or 8).
  setSpeed(speed: unknown): boolean {
    if (this.clock && !this.clock.setSpeed(speed)) return false;
    if (!this.clock && ![0.5, 1, 2, 4, 8].includes(speed as number)) return false;
    this.state.speed = speed as number;
    return true;
  }

  setSoundEnabled(enabled: boolean): void {
    this.state.soundEnabled = enabled;
    if (!enabled) this.deps.stopCue?.();
  }

  stop(): void {
    const wasActive = this.state.active;
    this.controller.abort();
    this.controller = new AbortController();
    if (this.ticker !== null) this.timers.clearInterval(this.ticker);
    this.ticker = null;
    if (this.archiveRunning) this.deps.archive!.stop();
    this.archiveRunning = false;
    this.fedAt = null;
    if (wasActive) this.deps.stopCue?.();
    const release = this.release;
    this.release = null;
    this.buffer = null;
    this.held = null;
    this.prefetch = null;
    this.windowLoading = false;
    this.clock = null;
    this.cues = null;
    this.stationsAt = null;
    this.userPaused = false;
    Object.assign(this.state, emptyState(this.state.soundEnabled, this.state.speed, this.state.generation + 1));
    this.deps.setRunning?.(() => false);
    if (release) void Promise.resolve(release()).catch(() => undefined);
  }
}
