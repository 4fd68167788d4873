// @vitest-environment node
// (the Node environment: its Blob survives IndexedDB's structured clone)
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { REPLAY_BUFFER_DATABASE_PREFIX } from "@/platform/storage-inventory";
import { OfflineReplayRunner } from "./offline-replay";
import { importQwrFile } from "./qwr-import";
import { closeReplayLibrary, findReplayPackage } from "./qwr-library";
import { replaySha256 } from "./qwr-package";
import { unloadImportedReplay } from "./qwr-unload";
import { offlineReplayRequests, startQwrReplay, takeOfflineReplayRequest } from "./qwr-requests";
import { wenchuanFixture, wenchuanFixturePackage } from "@/pages/main/views/earthquake/wenchuan/wenchuan-fixture";
import { buildQwr, qwrFile, type BuilderOptions } from "./testing/qwr-builder";

const START = Date.UTC(2026, 0, 1, 0, 0, 0);
const END = START + 120_000;
const iso = (ms: number) => new Date(ms).toISOString();

const station = (id: string, at: number, coordinates: [number, number]) => ({
  type: "Feature",
  id,
  geometry: { type: "Point", coordinates },
  properties: { hazard: "station", kind: "test", title: id, sourceName: "test", hasData: true, updatedAt: iso(at), pgaGal: 1.5 },
});

const quake = { id: "q1", occurredAt: iso(START), latitude: 36.5, longitude: 140.25, place: "测试", sourceLabel: "test", source: "jma", status: "reviewed", intensityScale: "jma", magnitude: 5, depthKm: 10, intensity: "4", tsunamiInfo: null };

// A package of station frames once a second for 40 s, with or without an earthquake list.
function stationPackage(scenario: string, options: { quakes?: boolean; extraFormat?: string } = {}): BuilderOptions {
  const frames = Array.from({ length: 40 }, (_, s) => [station("s1", START + s * 1_000, [141.5, 38.25]), station("s2", START + s * 1_000, [142, 39])]);
  const events: Record<string, unknown>[] = frames.map((_, s) => ({ kind: "stations", at: START + s * 1_000, resource: "frames", path: "stations/frames.json", record: s }));
  if (options.quakes) events.unshift({ kind: "earthquakes", at: START, resource: "quakes", path: "quakes/list.json" });
  return {
    scenario,
    label: `合成回放 ${scenario}`,
    entries: [
      { path: "stations/frames.json", data: frames, encoding: "gzip" },
      { path: "quakes/list.json", data: [quake] },
      ...(options.extraFormat ? [{ path: "extra/data.json", data: [] }] : []),
      { path: "timeline.json", data: { version: 1, startAt: START, endAt: END, events } },
    ],
    contents: {
      stations: [
        { id: "frames", format: "quorvel-stations/1", paths: ["stations/frames.json"] },
        ...(options.extraFormat ? [{ id: "extra", format: options.extraFormat, paths: ["extra/data.json"] }] : []),
      ],
      earthquakes: [{ id: "quakes", format: "quorvel-catalogue/1", paths: ["quakes/list.json"] }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  };
}

async function ogasawaraPackage(): Promise<BuilderOptions> {
  const startAt = Date.UTC(2015, 4, 30, 11, 23, 0);
  const scene = {
    version: 1,
    eventId: "ogasawara-20150530",
    startAt,
    endAt: startAt + 120_000,
    stations: [{ code: "A", network: "k_NET", latitude: 27, longitude: 142 }],
    series: [{ code: "A", layer: "surface", startAt, pga: [1, 2, 3] }],
  };
  const sceneText = JSON.stringify(scene);
  const manifest = { version: 1, sha256: await replaySha256(new TextEncoder().encode(sceneText)), startAt: scene.startAt, endAt: scene.endAt, stations: 1 };
  return {
    version: 1,
    scenario: "ogasawara-20150530",
    label: "小笠原",
    entries: [
      { path: "manifest.json", data: manifest },
      { path: "scene.json", data: sceneText },
    ],
  };
}

const store = async (options: BuilderOptions) => importQwrFile(qwrFile(await buildQwr(options)));

async function bufferNames(): Promise<string[]> {
  return (await indexedDB.databases()).map((info) => info.name!).filter((name) => name.startsWith(REPLAY_BUFFER_DATABASE_PREFIX));
}

async function deleteAll(): Promise<void> {
  await closeReplayLibrary();
  for (const info of await indexedDB.databases()) {
    await new Promise<void>((resolve, reject) => {
      const request = indexedDB.deleteDatabase(info.name!);
      request.onsuccess = () => resolve();
      request.onerror = () => reject(request.error);
    });
  }
}

let runner: OfflineReplayRunner;
beforeEach(async () => {
  await deleteAll();
  runner = new OfflineReplayRunner();
});
afterEach(async () => {
  await runner.close();
  await deleteAll();
});

// The frame times and station ids of a window, as text.
const windowText = (frames: { at: number; kind: string; features?: { id?: unknown }[] }[]) =>
  frames.map((frame) => `${(frame.at - START) / 1_000}:${frame.kind}:${(frame.features ?? []).map((feature) => feature.id).join(",")}`).join(" ");

describe("starting an offline replay", () => {
  it("buffers a stored package's timeline, titled by its label and centred on its first earthquake", async () => {
    await store(stationPackage("synthetic-a", { quakes: true }));
    const replay = await runner.start({ kind: "package", scenario: "synthetic-a" });
    expect(replay).not.toBeNull();
    expect([replay!.scenario, replay!.title, replay!.start, replay!.end]).toEqual(["synthetic-a", "合成回放 synthetic-a", START, END]);
    expect(JSON.stringify(replay!.view)).toBe('{"center":[140.25,36.5],"zoom":5}');
    expect(replay!.buffer.catalogue.map((entry) => entry.events.map((event) => event.id))).toEqual([["q1"]]);
    const window = await replay!.buffer.readWindow(START);
    expect(window.end).toBe(START + 30_000);
    expect(windowText(window.frames).split(" ").slice(0, 2).join(" ")).toBe("0:stations:s1,s2 1:stations:s1,s2");
    expect(window.frames.at(-1)!.at).toBe(START + 30_000);
    expect(runner.current).toBe(replay);
  });

  it("centres a package without an earthquake list on its first station", async () => {
    await store(stationPackage("synthetic-a"));
    const replay = await runner.start({ kind: "package", scenario: "synthetic-a" });
    expect(JSON.stringify(replay!.view)).toBe('{"center":[141.5,38.25],"zoom":5}');
  });

  it("plays the Ogasawara archive in the window its list names", async () => {
    await store(await ogasawaraPackage());
    const replay = await runner.start({ kind: "ogasawara" });
    const startAt = Date.UTC(2015, 4, 30, 11, 23, 0);
    expect([replay!.scenario, replay!.title, replay!.start, replay!.end]).toEqual(["ogasawara-20150530", "2015 小笠原 M8.1 · 真实波形 HYP 测试", startAt, startAt + 120_000]);
    expect(JSON.stringify(replay!.view)).toBe('{"center":[137,34],"zoom":4.5}');
    const window = await replay!.buffer.readWindow(startAt);
    expect(window.frames.map((frame) => (frame.at - startAt) / 1_000)).toEqual([1, 2, 3, 4]);
  });

  it.each([
    ["a package never imported", async () => undefined, { kind: "package", scenario: "absent" } as const, "请先在开发者选项中导入此场景的 .qwr 文件。"],
    ["a version 1 package asked for as a generic one", async () => store(await ogasawaraPackage()), { kind: "package", scenario: "ogasawara-20150530" } as const, "旧版文件请在对应场景中开始回放。"],
    ["a format this build cannot play", async () => store(stationPackage("synthetic-b", { extraFormat: "quakeml/1" })), { kind: "package", scenario: "synthetic-b" } as const, "尚不支持播放：quakeml/1"],
    ["a Kumamoto request without its package", async () => undefined, { kind: "kumamoto" } as const, "请先在开发者选项中导入此场景的 .qwr 文件。"],
  ])("refuses %s and leaves no buffer", async (_name, prepare, request, text) => {
    await prepare();
    await expect(runner.start(request)).rejects.toThrow(text);
    expect(runner.current).toBeNull();
    expect(await bufferNames()).toEqual([]);
  });
});

describe("starting a stored package from the library", () => {
  it("leaves the request each scenario plays from: the version 1 Wenchuan package as a package request", async () => {
    await importQwrFile(qwrFile(await wenchuanFixturePackage(await wenchuanFixture(), false), "wenchuan.qwr"));
    await store(await ogasawaraPackage());
    await store(stationPackage("synthetic-a"));
    const left: unknown[] = [];
    for (const scenario of ["wenchuan-2008", "ogasawara-20150530", "synthetic-a"]) {
      await startQwrReplay(scenario);
      left.push(takeOfflineReplayRequest());
    }
    expect(left).toEqual([{ kind: "package", scenario: "wenchuan-2008" }, { kind: "ogasawara" }, { kind: "package", scenario: "synthetic-a" }]);
    await expect(startQwrReplay("kumamoto-20260728")).rejects.toThrow("请先在开发者选项中导入此场景的 .qwr 文件。");
    expect(offlineReplayRequests.pending).toBeNull();
  });
});

describe("one offline replay at a time", () => {
  it("cancels an older request still loading: only the newer one plays and keeps a buffer", async () => {
    await store(stationPackage("synthetic-a"));
    await store(stationPackage("synthetic-b", { quakes: true }));
    const olderProgress: number[] = [];
    const older = runner.start({ kind: "package", scenario: "synthetic-a" }, (done) => olderProgress.push(done));
    const newer = runner.start({ kind: "package", scenario: "synthetic-b" });
    expect(await older).toBeNull();
    // Cancelled before it decoded anything, not left to finish.
    expect(olderProgress).toEqual([]);
    const replay = await newer;
    expect(replay!.scenario).toBe("synthetic-b");
    expect(runner.current).toBe(replay);
    expect(await bufferNames()).toEqual([replay!.buffer.name]);
  });

  it("ends the replay playing when a newer one starts", async () => {
    await store(stationPackage("synthetic-a"));
    const first = await runner.start({ kind: "package", scenario: "synthetic-a" });
    const second = await runner.start({ kind: "package", scenario: "synthetic-a" });
    expect(second!.buffer.name).not.toBe(first!.buffer.name);
    expect(await bufferNames()).toEqual([second!.buffer.name]);
    await expect(first!.buffer.readWindow(START)).rejects.toThrow();
  });

  it("stopping a load answers null and leaves no buffer; stopping a replay deletes its buffer", async () => {
    await store(stationPackage("synthetic-a"));
    const loading = runner.start({ kind: "package", scenario: "synthetic-a" });
    await runner.stop();
    expect(await loading).toBeNull();
    expect(await bufferNames()).toEqual([]);
    const replay = await runner.start({ kind: "package", scenario: "synthetic-a" });
    expect(await bufferNames()).toEqual([replay!.buffer.name]);
    await runner.stop();
    expect(runner.current).toBeNull();
    expect(await bufferNames()).toEqual([]);
  });

  it("unloading the playing package ends the replay and deletes its buffer before the package goes", async () => {
    await store(stationPackage("synthetic-a"));
    await store(stationPackage("synthetic-b"));
    const replay = await runner.start({ kind: "package", scenario: "synthetic-a" });
    await unloadImportedReplay("synthetic-b");
    expect(runner.current).toBe(replay);
    await unloadImportedReplay("synthetic-a");
    expect(runner.current).toBeNull();
    expect(await bufferNames()).toEqual([]);
    expect(await findReplayPackage("synthetic-a")).toBeNull();
  });

  it("unloading a package still loading cancels the load and waits for it", async () => {
    await store(stationPackage("synthetic-a"));
    const loading = runner.start({ kind: "package", scenario: "synthetic-a" });
    const unloaded = unloadImportedReplay("synthetic-a");
    expect(await loading).toBeNull();
    await unloaded;
    expect(await bufferNames()).toEqual([]);
    expect(await findReplayPackage("synthetic-a")).toBeNull();
  });
});
