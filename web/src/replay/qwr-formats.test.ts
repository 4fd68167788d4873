import { describe, expect, it } from "vitest";
import { openQwrPackage } from "./qwr-package";
import { loadQwrReplay, unsupportedQwrFormats, type DecodedReplay, type ReplayDecodeOptions, type ReplayFrame } from "./qwr-replay";
import { qwrFile } from "./testing/qwr-builder";
import { T0, T_END, base64Of, bytePixels, isoAt, oneResourcePackage, pixelStations, type OneResource } from "./testing/replay-fixtures";

const options: ReplayDecodeOptions = { decodeImage: bytePixels, niedStations: pixelStations(), snetStations: [] };

async function play(resource: OneResource, extra: ReplayDecodeOptions = {}): Promise<DecodedReplay> {
  const pkg = await openQwrPackage(qwrFile(await oneResourcePackage(resource)));
  return loadQwrReplay(pkg, undefined, undefined, undefined, { ...options, ...extra });
}

const stationFrames = (replay: DecodedReplay) => replay.frames.filter((f): f is Extract<ReplayFrame, { kind: "stations" }> => f.kind === "stations");
const warningOf = (replay: DecodedReplay, index = 0) => {
  const frame = replay.frames[index];
  return frame?.kind === "warning" ? frame.warning : null;
};

const wolfx = (extra: Record<string, unknown> = {}) => ({
  type: "jma_eew",
  EventID: "20260101090000",
  Serial: 2,
  AnnouncedTime: "2026/01/01 09:00:05",
  OriginTime: "2026/01/01 08:59:58",
  Hypocenter: "合成震源",
  Latitude: 35.1,
  Longitude: 139.2,
  Depth: 20,
  Magunitude: 5.4,
  MaxIntensity: "5弱",
  isWarn: false,
  ...extra,
});

const niedEew = (extra: Record<string, unknown> = {}) => ({
  report_id: "20260101085958",
  report_num: "3",
  report_time: "2026/01/01 09:00:06",
  origin_time: "20260101085958",
  region_name: "合成震源",
  latitude: "35.1",
  longitude: "139.2",
  depth: "20km",
  magunitude: "5.6",
  calcintensity: "5+",
  alertflg: "警報",
  is_training: false,
  is_cancel: false,
  is_final: false,
  ...extra,
});

const seis = (extra: Record<string, unknown> = {}) => ({
  type: "SYN01",
  region: " 合成台站 ",
  latitude: 35,
  longitude: 139,
  PGA: 12.34567,
  Max_PGA: 20.1,
  CalcShindo: 2.46,
  Shindo: " 2 ",
  update_at: isoAt(T0 + 1_000),
  High_Precision: true,
  ...extra,
});

describe("early-warning formats", () => {
  it("reads a Wolfx message with the item time as receive time", async () => {
    const replay = await play({ kind: "eew", format: "wolfx-eew/1", data: [wolfx()], items: [[T0 + 10_000, 0]] });
    const warning = warningOf(replay)!;
    expect([warning.sourceEventId, warning.revision, warning.messageType, warning.issuedAt, warning.receivedAt, warning.maximumIntensity]).toEqual([
      "20260101090000",
      2,
      "update",
      "2026-01-01T00:00:05Z",
      "2026-01-01T00:00:10Z",
      "5-",
    ]);
  });

  it("converts a NIED history record into a JMA warning of its own source", async () => {
    const replay = await play({ kind: "eew", format: "nied-eew/1", data: [niedEew()], items: [[T0 + 10_000, 0]] });
    const warning = warningOf(replay)!;
    expect(JSON.stringify([warning.source, warning.rawSourceLabel, warning.severity, warning.depthKm, warning.magnitude, warning.originAt])).toBe(
      '[{"id":"nied-eew-history","name":"NIED / JMA","kind":"nied","homepageUrl":"https://www.kyoshin.bosai.go.jp/","attributionRequired":true},"JMA / NIED","severe",20,5.6,"2025-12-31T23:59:58Z"]',
    );
  });

  it.each<[string, OneResource, string]>([
    ["a Wolfx message without its issue time", { kind: "eew", format: "wolfx-eew/1", data: [wolfx({ AnnouncedTime: "" })], items: [[T0, 0]] }, ".qwr 回放资料无效：EEW 缺少原始发报时间"],
    ["a Wolfx message of no known type", { kind: "eew", format: "wolfx-eew/1", data: [wolfx({ type: "other" })], items: [[T0 + 10_000, 0]] }, ".qwr 回放资料无效：无法解码 EEW：wolfx-eew/1"],
    ["only a NIED training record", { kind: "eew", format: "nied-eew/1", data: [niedEew({ is_training: true })], items: [[T0 + 10_000, 0]] }, ".qwr 回放资料无效：无法解码 EEW：nied-eew/1"],
    ["a NIED report after its item", { kind: "eew", format: "nied-eew/1", data: [niedEew()], items: [[T0 + 1_000, 0]] }, ".qwr 回放资料无效：EEW 字段或发报时间错误"],
    ["a NIED origin after its report", { kind: "eew", format: "nied-eew/1", data: [niedEew({ origin_time: "20260101090010" })], items: [[T0 + 10_000, 0]] }, ".qwr 回放资料无效：EEW 字段或发报时间错误"],
  ])("refuses %s", async (_name, resource, text) => {
    await expect(play(resource)).rejects.toThrow(text);
  });

  it("lets a NIED cancellation carry no origin time", async () => {
    const replay = await play({ kind: "eew", format: "nied-eew/1", data: [niedEew({ is_cancel: true, origin_time: "" })], items: [[T0 + 10_000, 0]] });
    expect(warningOf(replay)?.messageType).toBe("cancel");
  });
});

describe("station formats", () => {
  it("converts a Wolfx Seis-NET message as the live station does", async () => {
    const replay = await play({ kind: "stations", format: "wolfx-seis/1", data: [seis(), { type: "heartbeat" }, seis({ High_Precision: false, type: "LOW01" })], items: [[T0 + 2_000]] });
    const frames = stationFrames(replay);
    expect(frames).toHaveLength(2);
    const p = frames[0]!.features[0]!.properties;
    expect(JSON.stringify([p.id, p.title, p.summary, p.pgaGal, p.maxPgaGal, p.acceleration, p.surfaceIntensity, p.intensity, p.updatedAt, p.measurementTimeVerified])).toBe(
      '["wolfx-seis-SYN01","合成台站","Wolfx Seis-NET 实时观测点 · PGA 12.34567 gal · 计测震度 2.5",12.346,20.1,"12.346 gal","2.5","2","2026-01-01T00:00:01.000Z",true]',
    );
    expect(frames[1]!.removedStationIds).toEqual(["wolfx-seis-LOW01"]);
  });

  it("converts KMA, TREM and P-Alert frames through the live conversions", async () => {
    const kma = await play({
      kind: "stations",
      format: "kma/1",
      data: [{ frameTime: isoAt(T0), readings: [{ index: 7, latitude: 37.5, longitude: 127, rawCode: 5, color: "#fff", status: "normal", intensity: null, label: "V" }] }],
      items: [[T0 + 1_000, 0]],
    });
    const kmaStation = stationFrames(kma)[0]!.features[0]!;
    expect([kmaStation.id, kmaStation.properties.pgaGal, kmaStation.properties.updatedAt]).toEqual(["kma-pews-007", 25.088, isoAt(T0)]);

    const tremMetadata = JSON.stringify({ "11": { net: "SE", info: [{ lat: 24, lon: 121, name: "合成站" }] } });
    const trem = await play({ kind: "stations", format: "trem/1", data: [{ frameTime: T0, payload: { stations: { "11": { pga: 3.5, i: 1.2 } } }, stationMetadata: tremMetadata }], items: [[T0, 0]] });
    const tremStation = stationFrames(trem)[0]!.features[0]!;
    expect([tremStation.id, tremStation.properties.title, tremStation.properties.pgaGal, tremStation.properties.intensity]).toEqual(["trem-11", "合成站", 3.5, "1.2"]);

    const palertStations = new Map([["P1", { code: "P1", name: "合成 P", latitude: 23, longitude: 120 }]]);
    const palert = await play(
      { kind: "stations", format: "palert/1", data: [{ frameTime: isoAt(T0), payload: { data: { realtimePGA: { dataVals: { P1: "10", P2: "4" } } } } }], items: [[T0, 0]] },
      { palertStations },
    );
    expect(stationFrames(palert)[0]!.features.map((f) => [f.id, f.properties.pgaGal])).toEqual([["palert-P1", 10]]);
  });

  it("emits every S-net station, valued or shown without data", async () => {
    const snetStations = pixelStations(2).map((f, i) => ({ ...f, id: `snet-station-S${i}`, properties: { ...f.properties, id: `snet-station-S${i}`, kind: "snet-station", stationCode: `S${i}` } }));
    const replay = await play({ kind: "stations", format: "snet/1", data: [{ frameTime: isoAt(T0), readings: [{ code: "S1", intensity: 3.26 }] }], items: [[T0, 0]] }, { snetStations });
    const [s0, s1] = stationFrames(replay)[0]!.features;
    expect([s0!.properties.hasData, s0!.properties.stationColor, s0!.properties.intensity]).toEqual([false, "#b7bdc5", "---"]);
    expect([s1!.properties.hasData, s1!.properties.intensity, s1!.properties.updatedAt]).toEqual([true, "3.3", isoAt(T0)]);
  });

  it("samples NIED images into the stations and resets them on a frame without images", async () => {
    const frame = (bytes: number[]) => ({ at: T0, images: [{ layer: "surface", metric: "intensity", base64: base64Of(bytes) }] });
    const replay = await play({ kind: "stations", format: "nied/1", data: [frame([60, 255]), { at: T0, images: [] }], items: [[T0, 0], [T0 + 1_000, 1]] });
    const [first, reset] = stationFrames(replay);
    expect(first!.features.map((f) => [f.id, f.properties.surfaceIntensity, f.properties.hasData])).toEqual([
      ["intensity-station-T0", "3.0", true],
      ["intensity-station-T1", "---", false],
    ]);
    expect(reset!.features.map((f) => f.properties.hasData)).toEqual([false, false]);
  });

  it.each<[string, OneResource, string]>([
    ["a KMA frame without a time", { kind: "stations", format: "kma/1", data: [{ frameTime: "soon", readings: [] }], items: [[T0, 0]] }, ".qwr 回放资料无效：KMA 帧无效"],
    ["a KMA reading that is no record", { kind: "stations", format: "kma/1", data: [{ frameTime: isoAt(T0), readings: [null] }], items: [[T0, 0]] }, ".qwr 回放资料无效：KMA 帧无效"],
    ["a Wolfx station without a time", { kind: "stations", format: "wolfx-seis/1", data: [seis({ update_at: "" })], items: [[T0, 0]] }, ".qwr 回放资料无效：Wolfx 台站缺少观测时间"],
    ["a Wolfx station outside the globe", { kind: "stations", format: "wolfx-seis/1", data: [seis({ latitude: 95 })], items: [[T0 + 2_000, 0]] }, ".qwr 回放资料无效：Wolfx 台站记录无效"],
    ["a Taiwan frame without a time", { kind: "stations", format: "trem/1", data: [{ payload: {} }], items: [[T0, 0]] }, ".qwr 回放资料无效：台湾台站缺少观测时间"],
    ["an S-net frame without readings", { kind: "stations", format: "snet/1", data: [{ frameTime: isoAt(T0) }], items: [[T0, 0]] }, ".qwr 回放资料无效：S-net 帧无效"],
    ["an S-net intensity in text", { kind: "stations", format: "snet/1", data: [{ frameTime: isoAt(T0), readings: [{ code: "S1", intensity: "3" }] }], items: [[T0, 0]] }, ".qwr 回放资料无效：S-net 震度无效"],
    ["five NIED images", { kind: "stations", format: "nied/1", data: [{ images: Array(5).fill({ layer: "surface", metric: "pga", base64: "AA==" }) }], items: [[T0, 0]] }, ".qwr 回放资料无效：NIED 帧无效"],
    ["a NIED image of another layer", { kind: "stations", format: "nied/1", data: [{ images: [{ layer: "sky", metric: "pga", base64: "AA==" }] }], items: [[T0, 0]] }, ".qwr 回放资料无效：NIED 帧无效"],
    ["a NIED image that does not decode", { kind: "stations", format: "nied/1", data: [{ images: [{ layer: "surface", metric: "pga", base64: base64Of([255, 255]) }] }], items: [[T0, 0]] }, ".qwr 回放资料无效：NIED 图像解码失败"],
  ])("refuses %s", async (_name, resource, text) => {
    await expect(play(resource)).rejects.toThrow(text);
  });
});

describe("Kumamoto images in a timeline", () => {
  const image = async (bytes: number[], name = "a.gif", hash?: string) => {
    const { replaySha256 } = await import("./qwr-package");
    return { name, base64: base64Of(bytes), sha256: hash ?? (await replaySha256(new Uint8Array(bytes))) };
  };

  it("needs a record, checks each image's hash and clears the stations a second after the last", async () => {
    const images = [await image([60, 40]), await image([70, 50])];
    const replay = await play({ kind: "stations", format: "kumamoto-nied-images/1", data: images, items: [[T0, 0], [T0 + 1_000, 1]] });
    const frames = stationFrames(replay);
    expect(frames.map((f) => [f.at - T0, f.features.map((x) => x.properties.hasData)])).toEqual([
      [0, [true, true]],
      [1_000, [true, true]],
      [2_000, [false, false]],
    ]);
    expect(frames[0]!.features[0]!.properties.sourceName).toBe("NIED 地表震度 · 用户提供历史图像");

    await expect(play({ kind: "stations", format: "kumamoto-nied-images/1", data: images, items: [[T0]] })).rejects.toThrow(".qwr 回放资料无效：NIED 图像需要记录索引");
    const wrong = [await image([60, 40], "20260728162715.jma_s.gif", "0".repeat(64))];
    await expect(play({ kind: "stations", format: "kumamoto-nied-images/1", data: wrong, items: [[T0, 0]] })).rejects.toThrow(".qwr 回放资料无效：熊本图像校验失败：20260728162715.jma_s.gif");
  });
});

describe("Ogasawara scenes in a timeline", () => {
  const scene = (series: unknown[]) => ({
    version: 1,
    eventId: "ogasawara-20150530",
    startAt: T0,
    endAt: T0 + 10_000,
    stations: [{ code: "OGS001", network: "k_NET", latitude: 27, longitude: 142 }],
    series,
  });

  it("plays the scene once from its scene file", async () => {
    const resource: OneResource = { kind: "stations", format: "ogasawara-pga/1", data: scene([{ code: "OGS001", layer: "surface", startAt: T0, pga: [100, 1] }]), paths: ["ogs/scene.json"], items: [[T0]] };
    const replay = await play(resource);
    expect(stationFrames(replay).map((f) => [f.at - T0, f.features[0]!.properties.intensity])).toEqual([
      [1_000, "4.94"],
      [2_000, "0.94"],
      [3_000, "---"],
    ]);
    await expect(play({ ...resource, items: [[T0], [T0 + 1_000]] })).rejects.toThrow(".qwr 回放资料无效：连续波形只能有一个时间轴入口");
    await expect(play({ ...resource, paths: ["ogs/waves.json"] })).rejects.toThrow(".qwr 回放资料无效：连续波形缺少场景文件");
  });
});

describe("formats still unsupported", () => {
  it("names only the formats this build cannot play", async () => {
    const pkg = await openQwrPackage(qwrFile(await oneResourcePackage({ kind: "earthquakes", format: "quakeml/1", data: [], items: [] })));
    expect(unsupportedQwrFormats(pkg)).toEqual(["quakeml/1"]);
    const ok = await openQwrPackage(qwrFile(await oneResourcePackage({ kind: "stations", format: "kma/1", data: [], items: [], endAt: T_END })));
    expect(unsupportedQwrFormats(ok)).toEqual([]);
  });
});
