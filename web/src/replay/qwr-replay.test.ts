import { describe, expect, it } from "vitest";
import { openQwrPackage } from "./qwr-package";
import { loadQwrReplay, qwrUnsupportedListText, unsupportedQwrFormats, type ReplayFrame } from "./qwr-replay";
import { buildQwr, qwrFile, type BuilderOptions } from "./testing/qwr-builder";

const START = Date.UTC(2026, 0, 1, 0, 0, 0);
const END = START + 60_000;
const iso = (ms: number) => new Date(ms).toISOString();

const warning = (revision: number, at = START) => ({
  source: { id: "test", name: "Test", kind: "test", attributionRequired: false },
  sourceEventId: "ev-1",
  revision,
  messageType: revision === 1 ? "new" : "update",
  issuedAt: iso(at),
  receivedAt: iso(at),
  processedAt: iso(at),
  originAt: iso(at - 5_000),
  isTest: true,
  rawSourceLabel: "synthetic",
  epicenter: "测试",
  severity: "minor",
  maximumIntensity: "4",
  intensityScale: "jma",
  latitude: 35,
  longitude: 139,
  depthKm: 10,
  magnitude: 5.1,
});

const station = (id: string, at: number, extra: Record<string, unknown> = {}) => ({
  type: "Feature",
  id,
  geometry: { type: "Point", coordinates: [139, 35] },
  properties: { hazard: "station", kind: "test", title: id, sourceName: "test", hasData: true, updatedAt: iso(at), pgaGal: 1.5, ...extra },
});

const quake = { id: "q1", occurredAt: iso(START), latitude: 35, longitude: 139, place: "测试", sourceLabel: "test", source: "jma", status: "reviewed", intensityScale: "jma", magnitude: 5, depthKm: 10, intensity: "4", tsunamiInfo: null };

interface Scene {
  warnings?: unknown;
  stations?: unknown;
  quakes?: unknown;
  events: unknown[];
  extraFormats?: { id: string; format: string }[];
}

function sceneOptions(scene: Scene): BuilderOptions {
  const extra = scene.extraFormats ?? [];
  return {
    entries: [
      { path: "eew/warnings.json", data: scene.warnings ?? [warning(1)], encoding: "gzip" },
      { path: "stations/frames.json", data: scene.stations ?? [[station("s1", START)]], encoding: "gzip" },
      { path: "quakes/list.json", data: scene.quakes ?? [quake] },
      ...extra.map((item) => ({ path: `extra/${item.id}.json`, data: [] })),
      { path: "timeline.json", data: { version: 1, startAt: START, endAt: END, events: scene.events } },
    ],
    contents: {
      eew: [{ id: "warnings", format: "quorvel-warning/1", paths: ["eew/warnings.json"] }],
      stations: [
        { id: "frames", format: "quorvel-stations/1", paths: ["stations/frames.json"] },
        ...extra.map((item) => ({ id: item.id, format: item.format, paths: [`extra/${item.id}.json`] })),
      ],
      earthquakes: [{ id: "quakes", format: "quorvel-catalogue/1", paths: ["quakes/list.json"] }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  };
}

const eewItem = (at: number, record?: number) => ({ kind: "eew", at, resource: "warnings", path: "eew/warnings.json", ...(record === undefined ? {} : { record }) });
const stationItem = (at: number, record: number) => ({ kind: "stations", at, resource: "frames", path: "stations/frames.json", record });
const quakeItem = (at: number) => ({ kind: "earthquakes", at, resource: "quakes", path: "quakes/list.json" });

const load = async (scene: Scene, sink?: (frames: ReplayFrame[]) => void) =>
  loadQwrReplay(await openQwrPackage(qwrFile(await buildQwr(sceneOptions(scene)))), undefined, undefined, sink);

describe("decoding a timeline", () => {
  it("decodes warnings, station frames and earthquake lists in time order", async () => {
    const replay = await load({
      warnings: [warning(1, START + 1_000), warning(2, START + 2_000)],
      stations: [[station("s1", START + 1_000)], { type: "FeatureCollection", features: [station("s2", START + 3_000)], removedStationIds: ["s1"] }],
      events: [eewItem(START + 1_000, 0), stationItem(START + 1_000, 0), eewItem(START + 2_000, 1), stationItem(START + 3_000, 1), quakeItem(START + 4_000)],
    });
    expect(replay.start).toBe(START);
    expect(replay.end).toBe(END);
    expect(replay.frames.map((f) => [f.kind, f.at - START])).toEqual([
      ["warning", 1_000],
      ["stations", 1_000],
      ["warning", 2_000],
      ["stations", 3_000],
    ]);
    const last = replay.frames[3];
    expect(last?.kind === "stations" && last.removedStationIds).toEqual(["s1"]);
    expect(replay.catalogue).toEqual([{ at: START + 4_000, events: [quake] }]);
  });

  it("enters identical warnings once", async () => {
    const replay = await load({ events: [eewItem(START + 1_000, 0), eewItem(START + 2_000, 0)] });
    expect(replay.frames).toHaveLength(1);
  });

  it("hands frames to the sink instead of keeping them", async () => {
    const handed: ReplayFrame[] = [];
    const replay = await load({ events: [eewItem(START, 0), stationItem(START + 1, 0)] }, (batch) => void handed.push(...batch));
    expect(handed.map((f) => f.kind)).toEqual(["warning", "stations"]);
    expect(replay.frames).toEqual([]);
  });

  it.each<[string, Scene, string]>([
    ["a record index past the end", { events: [eewItem(START, 5)] }, ".qwr 回放资料无效：时间轴记录索引越界"],
    ["a warning issued after its item", { warnings: [warning(1, START + 5_000)], events: [eewItem(START, 0)] }, ".qwr 回放资料无效：EEW 字段或发报时间错误"],
    ["a latitude out of range", { warnings: [{ ...warning(1), latitude: 91 }], events: [eewItem(START, 0)] }, ".qwr 回放资料无效：EEW latitude"],
    ["a station seen after its item", { stations: [[station("s1", START + 1)]], events: [stationItem(START, 0)] }, ".qwr 回放资料无效：台站位置、标识或观测时间错误"],
    ["two stations with one id", { stations: [[station("s1", START), station("s1", START)]], events: [stationItem(START, 0)] }, ".qwr 回放资料无效：台站位置、标识或观测时间错误"],
    ["a textual PGA", { stations: [[station("s1", START, { pgaGal: "1.5" })]], events: [stationItem(START, 0)] }, ".qwr 回放资料无效：台站 pgaGal"],
    ["an empty removed id", { stations: [{ type: "FeatureCollection", features: [], removedStationIds: [""] }], events: [stationItem(START, 0)] }, ".qwr 回放资料无效：台站移除记录无效"],
    ["an unknown earthquake source", { quakes: [{ ...quake, source: "other" }], events: [quakeItem(START)] }, ".qwr 回放资料无效：地震列表字段无效"],
    ["no playable item", { events: [] }, ".qwr 回放资料无效：时间轴没有可播放资料"],
  ])("refuses %s", async (_name, scene, text) => {
    await expect(load(scene)).rejects.toThrow(text);
  });

  it("refuses more than 200,000 timeline items", async () => {
    const events = Array.from({ length: 200_001 }, () => quakeItem(START));
    await expect(load({ events })).rejects.toThrow(".qwr 回放资料无效：时间轴过长，请分段导出");
  }, 60_000);

  it("refuses an array of more than 100,000 records", async () => {
    const many = Array.from({ length: 100_001 }, () => 0);
    await expect(load({ warnings: many, events: [eewItem(START, 0)] })).rejects.toThrow(".qwr 回放资料无效：记录过多，请分段导出");
  });

  it("names the formats it cannot play and keeps version 1 packages to their own entry", async () => {
    const scene: Scene = { events: [], extraFormats: [{ id: "later", format: "maker-special/9" }] };
    const pkg = await openQwrPackage(qwrFile(await buildQwr(sceneOptions(scene))));
    expect(qwrUnsupportedListText(unsupportedQwrFormats(pkg))).toBe("暂不支持播放：maker-special/9。原文件已保留。");
    await expect(loadQwrReplay(pkg)).rejects.toThrow("尚不支持播放这些格式：maker-special/9。原文件已保留。");
    const v1 = await openQwrPackage(qwrFile(await buildQwr({ version: 1, scenario: "kumamoto-20260728", entries: [{ path: "scene.json", data: {} }] })));
    await expect(loadQwrReplay(v1)).rejects.toThrow(".qwr 回放资料无效：此旧版文件请使用原场景入口");
  });
});
