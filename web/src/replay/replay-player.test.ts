import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { EewDisplayContext } from "@/eew/eew-display";
import type { StationFeature } from "@/map/station-lists";
import { DEFAULT_ARRIVAL_THRESHOLDS } from "@/seismic/eew-intensity-estimate";
import type { ReplayBuffer } from "./qwr-buffer";
import type { ReplayFrame } from "./qwr-replay";
import { EarthquakeReplayPlayer, type ReplayPlayerDeps } from "./replay-player";

const ORIGIN = Date.UTC(2026, 11, 15, 8, 0, 0);
const WALL = ORIGIN + 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();
const CONTEXT: EewDisplayContext = { location: null, scale: "jma", thresholds: DEFAULT_ARRIVAL_THRESHOLDS };

function quake(extra: Partial<CatalogueEvent> = {}): CatalogueEvent {
  return {
    id: "q1",
    source: "jma",
    occurredAt: iso(ORIGIN),
    latitude: 35,
    longitude: 140,
    place: "千叶县东方冲",
    magnitude: 7,
    depthKm: 10,
    reports: [],
    ...extra,
  } as unknown as CatalogueEvent;
}

function warningFrame(at: number, revision: number, extra: Record<string, unknown> = {}): ReplayFrame {
  return {
    kind: "warning",
    at,
    warning: {
      source: { id: "wolfx-jma-eew" },
      rawSourceLabel: "JMA",
      sourceEventId: "E1",
      revision,
      messageType: "update",
      isFinal: false,
      isTest: false,
      // The second report turns into an alert.
      severity: revision >= 2 ? "severe" : "moderate",
      originAt: iso(ORIGIN),
      issuedAt: iso(at),
      receivedAt: iso(at),
      latitude: 35,
      longitude: 140,
      magnitude: 6,
      depthKm: 10,
      intensityScale: "jma",
      maximumIntensity: "5-",
      ...extra,
    },
  };
}

function stationFrame(at: number, id: string, values: Record<string, unknown>): ReplayFrame {
  const feature: StationFeature = {
    type: "Feature",
    id,
    geometry: { type: "Point", coordinates: [140, 35] },
    properties: { id, hazard: "station", kind: "intensity-station", stationNetwork: "K-NET", updatedAt: iso(at), ...values },
  };
  return { kind: "stations", at, features: [feature] };
}

// A hand-moved monotonic clock and a ticker the test drives.
function harness(overrides: Partial<ReplayPlayerDeps> = {}) {
  let monotonic = 0;
  const cues: string[] = [];
  const running: boolean[] = [];
  const deps: ReplayPlayerDeps = {
    now: () => WALL,
    monotonic: () => monotonic,
    timers: { setInterval: () => 1, clearInterval: () => {} },
    readLocal: vi.fn(async () => [] as ReplayFrame[]),
    displayContext: () => CONTEXT,
    playCue: (cue) => cues.push(cue),
    setRunning: (check) => running.push(check()),
    ...overrides,
  };
  const player = new EarthquakeReplayPlayer(deps);
  const advance = (ms: number) => {
    monotonic += ms;
    player.tick();
  };
  return { player, deps, cues, running, advance };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("history replays", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("plays an M 7.0 event without frames from origin − 5 s to origin + 300 s, reading the recording from 180 s before", async () => {
    const { player, deps } = harness();
    await player.start(quake({ longitude: 100, latitude: 30 }));
    expect([player.state.start, player.state.end]).toEqual([ORIGIN - 5_000, ORIGIN + 300_000]);
    expect(deps.readLocal).toHaveBeenCalledWith(ORIGIN - 185_000, ORIGIN + 300_000, expect.any(AbortSignal));
    expect([player.state.hasData, player.state.paused]).toEqual([false, true]);
    expect(player.state.notice).toBe("这一区域尚无已接入的远程 EEW / 台站档案，当前使用本机记录。");
  });

  it("refuses a future origin", async () => {
    const { player } = harness();
    await player.start(quake({ occurredAt: iso(WALL + 60_000) }));
    expect([player.state.active, player.state.error]).toEqual([false, "这条地震记录的发震时间无效"]);
  });

  it("marks the dashboard while a replay is active and clears every field on stop", async () => {
    const local = [warningFrame(ORIGIN + 2_000, 1), stationFrame(ORIGIN + 3_000, "K1", { intensity: 2.5 })];
    const { player, running } = harness({ readLocal: async () => local });
    await player.start(quake({ longitude: 100 }));
    expect([player.state.active, player.state.hasData, player.state.paused, running.at(-1)]).toEqual([true, true, false, true]);
    player.stop();
    expect([player.state.active, player.state.frames.length, player.state.warnings.length, player.state.timeline, running.at(-1)]).toEqual([false, 0, 0, null, false]);
  });

  it("drops a late local read of an older generation", async () => {
    const first = deferred<ReplayFrame[]>();
    const reads = [first.promise, Promise.resolve([stationFrame(ORIGIN + 1_000, "B", { intensity: 1 })])];
    const { player } = harness({ readLocal: () => reads.shift()! });
    const older = player.start(quake({ place: "A", longitude: 100 }));
    await player.start(quake({ place: "B", longitude: 100 }));
    first.resolve([stationFrame(ORIGIN + 1_000, "A", { intensity: 5 })]);
    await older;
    expect(player.state.title).toBe("B");
    expect(player.state.frames.map((frame) => (frame.kind === "stations" ? frame.features[0]!.id : ""))).toEqual(["B"]);
  });

  it("shows the read failure, then clears it when the archive has frames", async () => {
    const { player } = harness({
      readLocal: async () => Promise.reject(new Error("broken")),
      historyFrames: async () => [warningFrame(ORIGIN + 4_000, 1)],
    });
    await player.start(quake({ longitude: 100 }));
    expect([player.state.notice, player.state.timeline?.hasWarnings]).toEqual([null, true]);
    const failing = harness({ readLocal: async () => Promise.reject(new Error("broken")) });
    await failing.player.start(quake({ longitude: 100 }));
    expect(failing.player.state.notice).toBe("本地历史读取失败，正在尝试远程记录");
  });

  it("shows the remote frame only where a remote and a local frame carry one station at one time", async () => {
    const local = [stationFrame(ORIGIN + 10_000, "N.SITH01", { intensity: 2 })];
    const remote = [stationFrame(ORIGIN + 10_000, "N.SITH01", { intensity: 2 })];
    (remote[0] as Extract<ReplayFrame, { kind: "stations" }>).features[0]!.properties.stationNetwork = "NIED";
    const { player, advance } = harness({ readLocal: async () => local, remote: async () => ({ frames: remote, incomplete: false }) });
    await player.start(quake());
    player.seek(ORIGIN + 11_000);
    advance(0);
    expect(player.state.stations.map((feature) => feature.properties.stationNetwork)).toEqual(["NIED"]);
    expect([player.state.remote, player.state.notice]).toEqual([true, null]);
  });

  it.each([
    ["fails", async () => Promise.reject(new Error("REMOTE_REPLAY_UNAVAILABLE")), "历史档案暂不可用，当前仅显示本机已记录的数据。"],
    ["is incomplete", async () => ({ frames: [] as ReplayFrame[], incomplete: true }), "部分历史帧读取失败，对应时段可能有缺测。"],
  ])("keeps the local frames when the remote archive %s", async (_name, remote, notice) => {
    const local = [stationFrame(ORIGIN + 10_000, "K1", { intensity: 2 })];
    const { player } = harness({ readLocal: async () => local, remote });
    await player.start(quake());
    expect([player.state.notice, player.state.frames.length, player.state.progress]).toEqual([notice, 1, null]);
  });

  it("grows the end to the remote frames and starts playing when they bring the first data", async () => {
    const remote = [stationFrame(ORIGIN + 400_000, "N1", { intensity: 3 })];
    const { player } = harness({ remote: async () => ({ frames: remote, incomplete: false }) });
    await player.start(quake());
    expect([player.state.end, player.state.hasData, player.state.paused]).toEqual([ORIGIN + 430_000, true, false]);
  });

  it("drops a remote answer that arrives after a stop", async () => {
    const answer = deferred<{ frames: ReplayFrame[]; incomplete: boolean }>();
    const { player } = harness({ remote: () => answer.promise });
    const started = player.start(quake());
    await vi.waitFor(() => expect(player.state.progress).toBe("正在下载历史档案 0%"));
    player.stop();
    answer.resolve({ frames: [stationFrame(ORIGIN, "N1", { intensity: 3 })], incomplete: false });
    await started;
    expect([player.state.active, player.state.frames.length, player.state.progress]).toEqual([false, 0, null]);
  });
});

describe("the replay controls", () => {
  const frames = () => [warningFrame(ORIGIN + 2_000, 1), warningFrame(ORIGIN + 4_000, 2), stationFrame(ORIGIN + 3_000, "K1", { intensity: 2.5 })];

  it("ignores speed 3", async () => {
    const { player, advance } = harness({ readLocal: async () => frames() });
    await player.start(quake({ longitude: 100 }));
    expect(player.setSpeed(2)).toBe(true);
    expect(player.setSpeed(3)).toBe(false);
    advance(1_000);
    expect([player.state.speed, player.state.now]).toEqual([2, ORIGIN - 3_000]);
  });

  it("pauses at the end and restarts from the start when resumed there", async () => {
    const { player, advance } = harness({ readLocal: async () => frames() });
    await player.start(quake({ longitude: 100 }));
    advance(10_000_000);
    expect([player.state.paused, player.state.now]).toEqual([true, player.state.end]);
    player.setPaused(false);
    expect([player.state.paused, player.state.now]).toEqual([false, player.state.start]);
  });

  it("sounds the first cue of an advance, an alert over it, and nothing on a seek or with sound off", async () => {
    const { player, cues, advance } = harness({ readLocal: async () => frames() });
    await player.start(quake({ longitude: 100 }));
    advance(7_000);
    expect(cues).toEqual(["eew-new"]);
    advance(2_000);
    expect(cues).toEqual(["eew-new", "eew-alert"]);
    // Both reports in one advance: the alert wins over the first cue.
    player.seek(ORIGIN);
    advance(10_000);
    expect(cues).toEqual(["eew-new", "eew-alert", "eew-alert"]);
    cues.length = 2;
    player.seek(ORIGIN);
    player.seek(ORIGIN + 10_000);
    advance(0);
    player.setSoundEnabled(false);
    player.seek(ORIGIN);
    advance(10_000);
    expect(cues).toEqual(["eew-new", "eew-alert"]);
  });
});

describe("offline replays", () => {
  // A buffer of 30-second windows whose reads the test answers.
  function windows(start: number) {
    const reads: { t: number; done: ReturnType<typeof deferred<{ frames: ReplayFrame[]; end: number }>> }[] = [];
    const buffer: ReplayBuffer = {
      name: "b",
      catalogue: [],
      focusCoordinates: [140, 35],
      frameCount: 10,
      readWindow: (t) => {
        const done = deferred<{ frames: ReplayFrame[]; end: number }>();
        reads.push({ t, done });
        return done.promise;
      },
      dispose: async () => {},
    };
    const answer = (index: number) => {
      const { t, done } = reads[index]!;
      const from = start + Math.floor((t - start) / 30_000) * 30_000;
      done.resolve({ frames: [stationFrame(from + 1_000, `S${from}`, { intensity: 3 })], end: from + 30_000 });
    };
    return { buffer, reads, answer };
  }

  it("loads the window at a seek, showing loading, and plays on once it is in", async () => {
    const { buffer, reads, answer } = windows(ORIGIN);
    const disposed = vi.fn();
    const { player, advance } = harness();
    const started = player.startOffline(null, { start: ORIGIN, end: ORIGIN + 120_000 }, async (_signal, progress) => {
      progress(1, 2);
      return { buffer, title: "熊本", dispose: disposed };
    }, "kumamoto");
    await vi.waitFor(() => expect(reads).toHaveLength(1));
    answer(0);
    await started;
    expect([player.state.title, player.state.paused, player.state.loading, player.state.focusCoordinates]).toEqual(["熊本", false, false, [140, 35]]);
    player.seek(ORIGIN + 65_000);
    expect([player.state.loading, reads.at(-1)!.t]).toEqual([true, ORIGIN + 65_000]);
    advance(5_000);
    expect(player.state.now).toBe(ORIGIN + 65_000);
    answer(reads.length - 1);
    await vi.waitFor(() => expect(player.state.loading).toBe(false));
    expect(player.state.paused).toBe(false);
    advance(1_000);
    expect(player.state.now).toBe(ORIGIN + 66_000);
    expect(player.state.stations.map((feature) => feature.id)).toEqual([`S${ORIGIN + 60_000}`]);
    player.stop();
    await vi.waitFor(() => expect(disposed).toHaveBeenCalledOnce());
  });

  it("prefetches the next window within 5 s of the window end", async () => {
    const { buffer, reads, answer } = windows(ORIGIN);
    const { player, advance } = harness();
    const started = player.startOffline(null, { start: ORIGIN, end: ORIGIN + 120_000 }, async () => ({ buffer }));
    await vi.waitFor(() => expect(reads).toHaveLength(1));
    answer(0);
    await started;
    advance(24_000);
    expect(reads).toHaveLength(1);
    advance(2_000);
    expect(reads.map((read) => read.t)).toEqual([ORIGIN, ORIGIN + 30_000]);
    answer(1);
    advance(5_000);
    await vi.waitFor(() => expect(player.state.stations.map((feature) => feature.id)).toEqual([`S${ORIGIN + 30_000}`]));
    expect(reads).toHaveLength(2);
  });

  it("shows the loader's failure and pauses", async () => {
    const { player } = harness();
    await player.startOffline(null, { start: ORIGIN, end: ORIGIN + 1_000 }, async () => Promise.reject(new Error("")));
    expect([player.state.error, player.state.paused, player.state.loading]).toEqual(["离线回放读取失败", true, false]);
  });

  it("goes back to live with the reason when a load that alone knew the window fails or gives up", async () => {
    const { player } = harness();
    await player.startOffline(null, { start: 0, end: 0 }, async () => Promise.reject(new Error("请先导入此场景")));
    expect([player.state.active, player.state.error, player.state.loading]).toEqual([false, "请先导入此场景", false]);
    await player.startOffline(null, { start: 0, end: 0 }, async () => null);
    expect([player.state.active, player.state.error, player.state.loading]).toEqual([false, null, false]);
  });
});

describe("the automatic hypocentre feed", () => {
  it("feeds every frame up to now in order once the engine runs, again from the beginning after a seek, and stops with the replay", async () => {
    const log: string[] = [];
    const frames = [stationFrame(ORIGIN + 1_000, "K1", { intensity: 1 }), warningFrame(ORIGIN + 2_000, 1), stationFrame(ORIGIN + 3_000, "K2", { intensity: 2 })];
    const { player, advance } = harness({
      readLocal: async () => frames,
      archive: {
        enabled: () => true,
        start: async () => void log.push("start"),
        reset: (at) => void log.push(`reset ${at - ORIGIN}`),
        ingest: (frame) => void log.push(`frame ${frame.at - ORIGIN}`),
        tick: (at) => void log.push(`tick ${Math.floor((at - ORIGIN) / 1000)}`),
        stop: () => void log.push("stop"),
      },
    });
    await player.start(quake({ longitude: 100 }));
    await vi.waitFor(() => expect(log).toContain("reset -5000"));
    advance(7_500);
    expect(log).toEqual(["start", "reset -5000", "frame 1000", "frame 2000"]);
    advance(2_000);
    expect(log.slice(4)).toEqual(["frame 3000", "tick 4"]);
    player.seek(ORIGIN + 2_500);
    expect(log.slice(6)).toEqual(["reset 2500", "frame 1000", "frame 2000"]);
    player.stop();
    expect(log.at(-1)).toBe("stop");
  });

  // The engine's side of the feed, recording what reaches it.
  function engine(log: string[], start: (at: number) => Promise<void> = async () => undefined) {
    return {
      enabled: () => true,
      start: (renderTime: () => number) => {
        log.push("start");
        return start(renderTime());
      },
      reset: (at: number) => void log.push(`reset ${at - ORIGIN}`),
      ingest: (frame: ReplayFrame) => void log.push(`frame ${frame.at - ORIGIN}`),
      tick: (at: number) => void log.push(`tick ${Math.floor((at - ORIGIN) / 1000)}`),
      stop: () => void log.push("stop"),
    };
  }

  // One replay of each kind the player runs, its first station frame 1 s after the origin.
  const FIRST = stationFrame(ORIGIN + 1_000, "K1", { intensity: 1 });
  const modes: { name: string; run: (player: EarthquakeReplayPlayer) => Promise<void>; deps?: Partial<ReplayPlayerDeps> }[] = [
    { name: "this window's recording", deps: { readLocal: async () => [FIRST] }, run: (player) => player.start(quake({ longitude: 100 })) },
    { name: "the EEW history archive", deps: { historyFrames: async () => [FIRST] }, run: (player) => player.start(quake({ longitude: 100 })) },
    { name: "frames handed over with the event", run: (player) => player.start(quake({ longitude: 100 }), [FIRST, warningFrame(ORIGIN + 2_000, 1)]) },
    { name: "the remote archive", deps: { remote: async () => ({ frames: [FIRST], incomplete: false }) }, run: (player) => player.start(quake()) },
    {
      name: "a package's frames",
      run: (player) => player.startOffline(null, { start: ORIGIN - 5_000, end: ORIGIN + 60_000 }, async () => ({ frames: [FIRST] }), "kumamoto"),
    },
    {
      name: "a package's buffer",
      run: (player) =>
        player.startOffline(null, { start: ORIGIN - 5_000, end: ORIGIN + 60_000 }, async () => ({
          buffer: { name: "b", catalogue: [], focusCoordinates: null, frameCount: 1, readWindow: async (t) => ({ frames: [FIRST], end: t + 30_000 }), dispose: async () => {} },
        })),
    },
  ];

  it.each(modes)("hands a frame from $name to the engine once it runs", async ({ run, deps }) => {
    const log: string[] = [];
    const { player, advance } = harness({ ...deps, archive: engine(log) });
    await run(player);
    await vi.waitFor(() => expect(log).toContain("reset -5000"));
    advance(6_500);
    await vi.waitFor(() => expect(log.filter((line) => line === "frame 1000")).toHaveLength(1));
    expect(log.slice(0, 2)).toEqual(["start", "reset -5000"]);
  });

  it("keeps the engine across the windows of a buffered package and hands each frame over once", async () => {
    const log: string[] = [];
    const frames = [stationFrame(ORIGIN + 1_000, "K1", { intensity: 1 }), stationFrame(ORIGIN + 29_000, "K2", { intensity: 2 }), stationFrame(ORIGIN + 31_000, "K3", { intensity: 3 })];
    // Each window repeats the frames from its checkpoint, 10 s before it, as the buffer does.
    const readWindow = vi.fn(async (t: number) => ({ frames: frames.filter((frame) => frame.at >= t - 10_000 && frame.at <= t + 30_000), end: t + 30_000 }));
    const { player, advance } = harness({ archive: engine(log) });
    await player.startOffline(null, { start: ORIGIN, end: ORIGIN + 90_000 }, async () => ({
      buffer: { name: "b", catalogue: [], focusCoordinates: null, frameCount: 3, readWindow, dispose: async () => {} },
    }));
    await vi.waitFor(() => expect(log).toContain("reset 0"));
    for (let step = 0; step < 35; step += 1) {
      advance(1_000);
      await vi.waitFor(() => expect(player.state.loading).toBe(false));
    }
    expect(readWindow.mock.calls.map(([t]) => t - ORIGIN)).toEqual([0, 30_000]);
    const handed = log.filter((line) => !line.startsWith("tick"));
    expect(handed.slice(handed.indexOf("frame 1000"))).toEqual(["frame 1000", "frame 29000", "frame 31000"]);
    // A seek still starts the engine afresh.
    player.seek(ORIGIN + 30_500);
    await vi.waitFor(() => expect(log).toContain("reset 30500"));
  });

  it("an engine start that an older replay began does not stop the newer replay's feed", async () => {
    const log: string[] = [];
    const starts: ReturnType<typeof deferred<void>>[] = [];
    const { player, advance } = harness({
      readLocal: async () => [stationFrame(ORIGIN + 1_000, "K1", { intensity: 1 })],
      archive: engine(log, () => {
        const started = deferred<void>();
        starts.push(started);
        return started.promise;
      }),
    });
    await player.start(quake({ id: "old", longitude: 100 }));
    await player.start(quake({ id: "new", longitude: 100 }));
    expect(starts).toHaveLength(2);
    starts[0]!.resolve();
    starts[1]!.resolve();
    await vi.waitFor(() => expect(log).toContain("reset -5000"));
    advance(6_500);
    expect(log).toEqual(["start", "start", "reset -5000", "frame 1000", "tick 1"]);
  });
});
