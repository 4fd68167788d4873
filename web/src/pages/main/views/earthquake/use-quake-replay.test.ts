import { describe, expect, it } from "vitest";
import { warningRevision } from "@/eew/testing/warning-fixtures";
import type { OfflineReplay, OfflineReplayRunner, OfflineReplayView } from "@/replay/offline-replay";
import type { ReplayBuffer, ReplayWindow } from "@/replay/qwr-buffer";
import type { OfflineReplayRequest } from "@/replay/qwr-requests";
import { catalogueAt, stationsAt, useQuakeReplay, warningsAt } from "./use-quake-replay";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const START = Date.parse("2024-12-15T00:00:00Z");

function bufferOf(window: ReplayWindow): ReplayBuffer {
  return { name: "test", catalogue: [], focusCoordinates: null, frameCount: window.frames.length, readWindow: async () => window, dispose: async () => {} };
}

function replayOf(scenario: string, view: OfflineReplayView, window: ReplayWindow = { frames: [], end: START + 30_000 }): OfflineReplay {
  return { scenario, title: scenario, start: START, end: START + 600_000, buffer: bufferOf(window), view };
}

// A runner whose loads the test finishes, in any order.
function scriptedRunner() {
  const loads: { request: OfflineReplayRequest; done: Deferred<OfflineReplay | null> }[] = [];
  const runner = {
    start(request: OfflineReplayRequest) {
      const done = deferred<OfflineReplay | null>();
      loads.push({ request, done });
      return done.promise;
    },
    stop: async () => {},
    close: async () => {},
  } as unknown as OfflineReplayRunner;
  return { runner, loads };
}

const OGASAWARA_VIEW: OfflineReplayView = { center: [137, 34], zoom: 4.5 };
const KUMAMOTO_VIEW: OfflineReplayView = { center: [130.7, 32.6], zoom: 6 };

describe("the page's replays", () => {
  it("lets a pending Ogasawara start cancel an older start still loading", async () => {
    const { runner, loads } = scriptedRunner();
    const views: OfflineReplayView[] = [];
    let cleared = 0;
    const replay = useQuakeReplay({ beforeStart: () => (cleared += 1), showView: (view) => views.push(view), runner });
    const older = replay.start({ kind: "kumamoto" });
    const newer = replay.start({ kind: "ogasawara" });
    expect(cleared).toBe(2);
    loads[1]!.done.resolve(replayOf("ogasawara", OGASAWARA_VIEW));
    await newer;
    loads[0]!.done.resolve(replayOf("kumamoto", KUMAMOTO_VIEW));
    await older;
    expect(replay.title.value).toBe("ogasawara");
    expect(views).toEqual([OGASAWARA_VIEW]);
    expect(replay.loading.value).toBe(false);
  });

  it("shows one error line for a failed load, its own text or the fallback", async () => {
    const table: [unknown, string][] = [
      [new Error("旧版文件请在对应场景中开始回放。"), "旧版文件请在对应场景中开始回放。"],
      [new Error(""), "回放读取失败"],
      [{ code: 1 }, "回放读取失败"],
    ];
    for (const [reason, text] of table) {
      const { runner, loads } = scriptedRunner();
      const replay = useQuakeReplay({ beforeStart: () => {}, showView: () => {}, runner });
      const started = replay.start({ kind: "package", scenario: "x" });
      loads[0]!.done.reject(reason);
      await started;
      expect([replay.active.value, replay.error.value]).toEqual([false, text]);
    }
  });

  it("drops a failure of a start that restore live overtook", async () => {
    const { runner, loads } = scriptedRunner();
    const replay = useQuakeReplay({ beforeStart: () => {}, showView: () => {}, runner });
    const started = replay.start({ kind: "kumamoto" });
    await replay.restoreLive();
    loads[0]!.done.reject(new Error("late"));
    await started;
    expect([replay.active.value, replay.error.value]).toEqual([false, null]);
  });

  it("shows the newest warning of each event issued by the replay time", () => {
    const first = warningRevision({ sourceEventId: "a", revision: 1 });
    const second = warningRevision({ sourceEventId: "a", revision: 2 });
    const later = warningRevision({ sourceEventId: "a", revision: 3 });
    const other = warningRevision({ sourceEventId: "b", revision: 1 });
    const window: ReplayWindow = {
      end: START + 30_000,
      frames: [
        { kind: "warning", at: START + 1_000, warning: first as never },
        { kind: "warning", at: START + 2_000, warning: other as never },
        { kind: "warning", at: START + 3_000, warning: second as never },
        { kind: "stations", at: START + 3_500, features: [] },
        { kind: "warning", at: START + 9_000, warning: later as never },
      ],
    };
    expect(warningsAt(window, START + 500)).toEqual([]);
    expect(warningsAt(window, START + 5_000).map((record) => `${record.sourceEventId}#${record.revision}`)).toEqual(["a#2", "b#1"]);
    expect(warningsAt(window, START + 9_000).map((record) => `${record.sourceEventId}#${record.revision}`)).toEqual(["a#3", "b#1"]);
  });
});

describe("the replay's catalogue", () => {
  const report = (source: string, id: string, occurredAt: string) => ({ id, source, occurredAt, place: id, sourceLabel: source.toUpperCase() });

  it("keeps each agency's newest list received by the replay time, newest event first", () => {
    const entries = [
      { at: START + 1_000, events: [report("cenc", "c1", "2024-12-14T23:00:00Z")] },
      { at: START + 2_000, events: [report("jma", "j1", "2024-12-14T23:30:00Z")] },
      { at: START + 3_000, events: [report("cenc", "c2", "2024-12-14T23:50:00Z"), report("cenc", "c1", "2024-12-14T23:00:00Z")] },
      { at: START + 9_000, events: [report("jma", "j2", "2024-12-15T00:00:05Z")] },
    ];
    const ids = (at: number) => catalogueAt(entries, at).map((event) => event.id);
    expect(ids(START)).toEqual([]);
    expect(ids(START + 2_500)).toEqual(["jma:j1", "cenc:c1"]);
    expect(ids(START + 5_000)).toEqual(["cenc:c2", "jma:j1", "cenc:c1"]);
    expect(ids(START + 9_000)).toEqual(["jma:j2", "cenc:c2", "cenc:c1"]);
    expect(catalogueAt(entries, START + 9_000)[0]!.reports).toHaveLength(1);
  });
});

describe("the replay's stations", () => {
  const feature = (id: string, intensity: number) => ({ type: "Feature" as const, id, geometry: { type: "Point" as const, coordinates: [139, 35] }, properties: { id, intensity } });

  it("keeps each station's newest reading by the replay time and drops removed ones", () => {
    const window: ReplayWindow = {
      end: START + 30_000,
      frames: [
        { kind: "stations", at: START + 1_000, features: [feature("a", 1), feature("b", 2)] as never },
        { kind: "stations", at: START + 2_000, features: [feature("a", 3)] as never, removedStationIds: ["b"] },
        { kind: "stations", at: START + 5_000, features: [feature("b", 4)] as never },
      ],
    };
    const read = (at: number) => stationsAt(window, at).map((station) => `${station.properties.id}=${String(station.properties.intensity)}`);
    expect(read(START + 1_500)).toEqual(["a=1", "b=2"]);
    expect(read(START + 2_000)).toEqual(["a=3"]);
    expect(read(START + 5_000)).toEqual(["a=3", "b=4"]);
  });
});
