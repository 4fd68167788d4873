import { describe, expect, it } from "vitest";
import { openQwrPackage, replaySha256 } from "./qwr-package";
import { loadQwrReplay, type DecodedReplay, type ReplayFrame } from "./qwr-replay";
import { WENCHUAN_TEXTS, checkWenchuanScene, wenchuanCatalogue } from "./qwr-wenchuan";
import { runScenarioChecks } from "./qwr-import";
import { buildQwr, qwrFile } from "./testing/qwr-builder";
import { T0, T_END, oneResourcePackage, type OneResource } from "./testing/replay-fixtures";

// A made-up two-station scene: station 99 has one absolutely timed channel of
// 20 bins starting 1 s after the scene start; station 7 has a model-aligned
// channel of 10 bins starting 2 s after it and is barred from HYP replay.
// Bin k of a channel holds (−k, k + 0.5).
type Scene = Record<string, unknown> & { stations: Record<string, unknown>[]; scenario: Record<string, unknown> };

function channel(startAt: number, binCount: number, byteOffset: number, extra: Record<string, unknown> = {}) {
  return {
    component: "UD",
    file: `r${byteOffset}.txt`,
    recordId: `rec-${byteOffset}`,
    dt: 0.01,
    samples: binCount * 10,
    binCount,
    byteOffset,
    startAt: new Date(startAt).toISOString(),
    actualStartAt: new Date(startAt).toISOString(),
    timingBasis: "absolute_observed",
    eligibleForIndependentHyp: true,
    pickQuality: "A",
    pickReviewStatus: "accepted",
    syncStatus: "confirmed",
    ...extra,
  };
}

function envelopesOf(channels: number[]): Uint8Array<ArrayBuffer> {
  const values: number[] = [];
  for (const count of channels) for (let k = 0; k < count; k += 1) values.push(-k, k + 0.5);
  return new Uint8Array(new Float32Array(values).buffer);
}

function wenchuan(edit?: (scene: Scene) => void): { scene: Scene; envelopes: Uint8Array<ArrayBuffer> } {
  const envelopes = envelopesOf([20, 10]);
  const scene: Scene = {
    version: 2,
    binSeconds: 0.1,
    startAt: new Date(T0).toISOString(),
    originAt: new Date(T0 + 3_000).toISOString(),
    scenario: { missing_data: "no_data", transport_delay_s: 0 },
    reconstructionLabel: "合成重建 · 测试",
    envelopeSha256: "",
    manifestSha256: "m1",
    catalogue: [
      { id: "a", occurredAt: new Date(T0 - 86_400_000).toISOString(), place: "合成甲", latitude: 31, longitude: 103.4, magnitude: 5, magnitudeType: "Ms", depthKm: 10, originalSource: "原始甲", locationSource: "定位甲", magnitudeSource: "震级甲" },
      { id: "b", occurredAt: new Date(T0 - 3_600_000).toISOString(), place: "合成乙", latitude: 31, longitude: 103.4, magnitude: 4.2, magnitudeType: "Ms", depthKm: 90, originalSource: "原始乙", locationSource: "定位乙", magnitudeSource: "震级乙" },
      { id: "later", occurredAt: new Date(T0 + 10_000).toISOString(), place: "之后", latitude: 31, longitude: 103.4, magnitude: 8, depthKm: 14 },
    ],
    stations: [
      {
        ordinal: 99,
        stationInstanceId: "phys-99",
        name: "合成站",
        code: "S99",
        recordCodes: ["R1", "R2"],
        latitude: 31.5,
        longitude: 103.5,
        coordinateQuality: "coarse",
        allowedForTimingAlignment: true,
        allowedForHypReplay: true,
        channels: [channel(T0 + 1_000, 20, 0)],
      },
      {
        ordinal: 7,
        stationInstanceId: "phys-7",
        name: "模型站",
        code: "S7",
        recordCodes: [],
        latitude: 32,
        longitude: 104,
        calculationLatitude: 32.2,
        calculationLongitude: 104.2,
        coordinateQuality: "coarse",
        allowedForTimingAlignment: true,
        allowedForHypReplay: false,
        channels: [channel(T0 + 2_000, 10, 160, { timingBasis: "model_aligned", actualStartAt: null, eligibleForIndependentHyp: false })],
      },
    ],
  };
  edit?.(scene);
  return { scene, envelopes };
}

const firstChannel = (scene: Scene) => (scene.stations[0]!.channels as Record<string, unknown>[])[0]!;

describe("Wenchuan scene checks", () => {
  it.each<[string, (scene: Scene) => void, string]>([
    ["a version 1 scene", (s) => (s.version = 1), WENCHUAN_TEXTS.version],
    ["a start not 3 s before the origin", (s) => (s.startAt = new Date(T0 - 1).toISOString()), WENCHUAN_TEXTS.version],
    ["missing data filled in", (s) => (s.scenario.missing_data = "zero"), WENCHUAN_TEXTS.version],
    ["a negative transport delay", (s) => (s.scenario.transport_delay_s = -1), WENCHUAN_TEXTS.version],
    ["two components not confirmed in sync", (s) => (s.stations[0]!.channels = [channel(T0, 5, 0), channel(T0, 5, 40, { syncStatus: "pending" })]), WENCHUAN_TEXTS.sync],
    ["a channel past the envelope bytes", (s) => (firstChannel(s).binCount = 31), WENCHUAN_TEXTS.range],
    ["fewer samples than its bins need", (s) => (firstChannel(s).samples = 199), WENCHUAN_TEXTS.range],
    ["a station with conflicting coordinates", (s) => (s.stations[0]!.coordinateQuality = "conflict"), WENCHUAN_TEXTS.range],
    ["a model-aligned channel on a station barred from alignment", (s) => (s.stations[1]!.allowedForTimingAlignment = false), WENCHUAN_TEXTS.range],
    ["a model-aligned channel with a real start", (s) => ((s.stations[1]!.channels as Record<string, unknown>[])[0]!.actualStartAt = new Date(T0).toISOString()), WENCHUAN_TEXTS.modelAligned],
    ["a model-aligned pick not yet accepted", (s) => ((s.stations[1]!.channels as Record<string, unknown>[])[0]!.pickReviewStatus = "pending"), WENCHUAN_TEXTS.modelAligned],
    ["a real start moved", (s) => (firstChannel(s).actualStartAt = new Date(T0).toISOString()), WENCHUAN_TEXTS.absolute],
    ["an unknown timing basis", (s) => (firstChannel(s).timingBasis = "guessed"), WENCHUAN_TEXTS.unknownBasis],
  ])("refuses %s", (_name, edit, text) => {
    const { scene, envelopes } = wenchuan(edit);
    expect(() => checkWenchuanScene(scene, envelopes)).toThrow(text);
  });

  it.each([
    ["not a number", Number.NaN, 1],
    ["low above high", 5, 1],
  ])("refuses a bin that is %s", (_name, low, high) => {
    const { scene, envelopes } = wenchuan();
    new DataView(envelopes.buffer).setFloat32(8 * 3, low, true);
    new DataView(envelopes.buffer).setFloat32(8 * 3 + 4, high, true);
    expect(() => checkWenchuanScene(scene, envelopes)).toThrow(WENCHUAN_TEXTS.nonFinite);
  });
});

describe("Wenchuan motion", () => {
  it("takes the bins of the last second, none before a channel's first bin ends", () => {
    const scene = checkWenchuanScene(wenchuan().scene, wenchuan().envelopes);
    // Both channels end 3 s after the start; then 31 s more.
    expect([scene.start - T0, scene.end - T0]).toEqual([0, 34_000]);
    expect(scene.motion(T0 - 1)).toEqual([]);
    expect(scene.motion(T0 + 1_050)).toEqual([]);
    // 1.55 s after its start channel 99 has ended bins 0…14; the last second is bins 5…14.
    const [s99] = scene.motion(T0 + 2_550);
    expect([s99!.siteId, s99!.pgaGal, s99!.at - T0, s99!.receivedAt - T0, s99!.intensity.toFixed(3)]).toEqual(["wenchuan:99", 14.5, 2_500, 2_550, (2 * Math.log10(14.5) + 0.94).toFixed(3)]);
    // A channel counts up to the end of its last bin, not after it.
    expect(scene.motion(T0 + 3_050).map((o) => o.siteId)).toEqual(["wenchuan:99", "wenchuan:7"]);
    expect(scene.motion(T0 + 3_150)).toEqual([]);
  });

  it("leaves barred stations out of the hypocentre motion and uses calculation coordinates", () => {
    const { scene: data, envelopes } = wenchuan((s) => (s.stations[0]!.allowedForHypReplay = true));
    const scene = checkWenchuanScene(data, envelopes);
    expect(scene.motion(T0 + 2_500).map((o) => [o.siteId, o.latitude])).toEqual([
      ["wenchuan:99", 31.5],
      ["wenchuan:7", 32],
    ]);
    expect(scene.hypMotion(T0 + 2_500).map((o) => o.siteId)).toEqual(["wenchuan:99"]);
    const withCalc = checkWenchuanScene(wenchuan((s) => (s.stations[1]!.allowedForHypReplay = true)).scene, envelopes);
    expect(withCalc.hypMotion(T0 + 2_500).map((o) => [o.siteId, o.latitude, o.longitude])).toEqual([
      ["wenchuan:99", 31.5, 103.5],
      ["wenchuan:7", 32.2, 104.2],
    ]);
  });

  it("shifts everything by the transport delay", () => {
    const { scene: data, envelopes } = wenchuan((s) => (s.scenario.transport_delay_s = 2));
    const scene = checkWenchuanScene(data, envelopes);
    expect(scene.motion(T0 + 2_550).map((o) => o.siteId)).toEqual([]);
    expect(scene.motion(T0 + 4_550)[0]!.at - T0).toBe(2_500);
  });
});

describe("Wenchuan catalogue", () => {
  it("lists earlier quakes newest first, estimating intensity only for a known shallow depth", () => {
    const reports = wenchuanCatalogue(wenchuan().scene);
    expect(reports.map((r) => [r.id, r.source, r.sourceLabel, r.status, r.intensity, r.intensityEstimated])).toEqual([
      ["wenchuan-history-b", "cenc", "CENC · 架空重现场景", "reviewed", null, false],
      ["wenchuan-history-a", "cenc", "CENC · 架空重现场景", "reviewed", "6", true],
    ]);
    expect([reports[1]!.provider, reports[1]!.narrative]).toEqual([
      "用户历史目录 · 原始来源 原始甲",
      "CENC 为架空场景标签。原始目录：原始甲；定位来源：定位甲；震级来源：震级甲。最大烈度采用现有中国衰减模型的震中估算；震级按 Ms 等效，深度缺失或超过 70 km 时不估算。",
    ]);
  });
});

// ---------------------------------------------------------------- in a timeline

const stationFrames = (replay: DecodedReplay) => replay.frames.filter((f): f is Extract<ReplayFrame, { kind: "stations" }> => f.kind === "stations");

async function play(resource: OneResource): Promise<DecodedReplay> {
  return loadQwrReplay(await openQwrPackage(qwrFile(await oneResourcePackage(resource))));
}

async function reviewedResource(edit?: (scene: Scene) => void, paths = ["w/scene.json", "w/envelopes.bin"]): Promise<OneResource> {
  const { scene, envelopes } = wenchuan(edit);
  scene.envelopeSha256 ||= await replaySha256(envelopes);
  return {
    kind: "stations",
    format: "wenchuan-reviewed/2",
    data: scene,
    paths,
    extraEntries: paths.length > 1 ? [{ path: paths[1]!, data: envelopes }] : [],
    items: [[T0 + 2_000]],
  };
}

describe("Wenchuan scenes in a timeline", () => {
  it("samples the sites once a second from the item and shows a finished site once without data", async () => {
    const replay = await play(await reviewedResource());
    const frames = stationFrames(replay);
    expect(frames.map((f) => [f.at - T0, f.features.map((x) => `${x.id}:${x.properties.hasData ? x.properties.pgaGal : "-"}`).join(" ")])).toEqual([
      [2_000, "wenchuan:99:9.5"],
      [3_000, "wenchuan:99:19.5 wenchuan:7:9.5"],
      [4_000, "wenchuan:99:- wenchuan:7:-"],
    ]);
    const p = frames[0]!.features[0]!.properties;
    expect([p.kind, p.title, p.summary, p.sourceName, p.status, p.updatedAt]).toEqual([
      "historical-waveform",
      "合成站 · R1/R2",
      "合成重建 · 测试",
      "合成重建 · 测试",
      "test",
      new Date(T0 + 2_000).toISOString(),
    ]);
  });

  it.each<[string, () => Promise<OneResource>, string]>([
    ["without its envelopes", () => reviewedResource(undefined, ["w/scene.json"]), "缺少审核包络"],
    ["with envelopes of another hash", () => reviewedResource((s) => (s.envelopeSha256 = "0".repeat(64))), "审核包络校验失败"],
    ["that fails its own checks", () => reviewedResource((s) => (s.version = 3)), WENCHUAN_TEXTS.version],
  ])("refuses a scene %s", async (_name, resource, text) => {
    await expect(play(await resource())).rejects.toThrow(`.qwr 回放资料无效：${text}`);
  });

  it("plays the scene's catalogue at its item", async () => {
    const replay = await play({ kind: "earthquakes", format: "wenchuan-catalogue/2", data: wenchuan().scene, paths: ["w/scene.json"], items: [[T0 + 1_000]] });
    expect(replay.catalogue.map((entry) => [entry.at - T0, entry.events.map((e) => e.id)])).toEqual([[1_000, ["wenchuan-history-b", "wenchuan-history-a"]]]);
  });
});

describe("CENC and JMA list messages in a timeline", () => {
  const cenc = {
    type: "cenc_eqlist",
    No1: { type: "reviewed", time: "2025-12-31 20:00:00", location: "合成县", magnitude: "4.5", depth: "10", latitude: "30.1", longitude: "103.2", intensity: "5", md5: "abc" },
    No2: { type: "automatic", time: "2025-12-31 19:00:00", location: "合成镇", magnitude: "3.1", depth: "8", latitude: "30.2", longitude: "103.3", md5: "def" },
  };
  const jma = {
    type: "jma_eqlist",
    No1: { time: "2026/01/01 08:30:00", location: "合成地方", magnitude: "5.0", depth: "ごく浅い", latitude: "35.0", longitude: "139.0", shindo: "4", info: "この地震による津波の心配はありません。" },
  };

  it("reads them as the live catalogue does", async () => {
    const china = await play({ kind: "earthquakes", format: "cenc/1", data: [cenc], items: [[T0, 0]] });
    expect(china.catalogue[0]!.events.map((e) => [e.id, e.source, e.status, e.occurredAt, e.intensity, e.tsunamiInfo])).toEqual([
      ["cenc-abc", "cenc", "reviewed", "2025-12-31T12:00:00.000Z", "5", null],
      ["cenc-def", "cenc", "automatic", "2025-12-31T11:00:00.000Z", null, null],
    ]);
    const japan = await play({ kind: "earthquakes", format: "jma/1", data: jma, items: [[T0]] });
    expect(japan.catalogue[0]!.events.map((e) => [e.source, e.intensityScale, e.depthKm, e.intensity, e.tsunamiInfo])).toEqual([
      ["jma", "jma", 0, "4", "この地震による津波の心配はありません。"],
    ]);
  });

  it.each<[string, OneResource]>([
    ["a list entry after its item", { kind: "earthquakes", format: "jma/1", data: jma, items: [[T0 - 60 * 60_000]] }],
    ["a record that is no message", { kind: "earthquakes", format: "cenc/1", data: ["list"], items: [[T0, 0]] }],
  ])("refuses %s", async (_name, resource) => {
    await expect(play({ ...resource, startAt: T0 - 2 * 60 * 60_000, endAt: T_END })).rejects.toThrow(".qwr 回放资料无效：地震列表字段无效");
  });
});

describe("importing a Wenchuan package", () => {
  async function check(edit?: (scene: Scene) => void, hash?: string) {
    const { scene, envelopes } = wenchuan(edit);
    scene.envelopeSha256 = hash ?? (await replaySha256(envelopes));
    const bytes = await buildQwr({ version: 1, scenario: "wenchuan-2008", entries: [{ path: "scene.json", data: scene, encoding: "gzip" }, { path: "envelopes.bin", data: envelopes }] });
    return runScenarioChecks(await openQwrPackage(qwrFile(bytes)));
  }

  it.each<[string, (() => Promise<void>), string | null]>([
    ["a scene that agrees with its envelopes", () => check(), null],
    ["envelopes of another hash", () => check(undefined, "f".repeat(64)), "汶川回放包络与审核资料不一致。"],
    ["a scene that does not load", () => check((s) => (firstChannel(s).timingBasis = "guessed")), WENCHUAN_TEXTS.unknownBasis],
  ])("checks %s", async (_name, run, text) => {
    if (text === null) await expect(run()).resolves.toBeUndefined();
    else await expect(run()).rejects.toThrow(text);
  });
});
