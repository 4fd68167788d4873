import { describe, expect, it } from "vitest";
import type { ReplayFrame } from "./qwr-replay";
import {
  KUMAMOTO_END,
  KUMAMOTO_IMAGE_END,
  KUMAMOTO_START,
  checkOgasawaraScene,
  decodeKumamotoArchive,
  decodeOgasawaraArchive,
  japanStamp,
  kumamotoWarnings,
  ogasawaraIntensityProxy,
} from "./qwr-scenarios";
import { base64Of, bytePixels, kumamotoScene, pixelStations, reportRow } from "./testing/replay-fixtures";

describe("the Kumamoto scenario", () => {
  it("turns the report rows into JMA warnings at their receive times", async () => {
    const frames = kumamotoWarnings(await kumamotoScene());
    expect(frames).toHaveLength(30);
    const last = frames[29]!;
    expect(last.at).toBe(KUMAMOTO_START + 35_000);
    expect(JSON.stringify([last.warning.source, last.warning.rawSourceLabel, last.warning.isFinal, last.warning.maximumIntensity, last.warning.severity])).toBe(
      '[{"id":"kumamoto-jma-history","name":"JMA / dmdata","kind":"official","homepageUrl":"https://example.invalid/eew","attributionRequired":true},"JMA / dmdata 历史记录",true,"7","severe"]',
    );
    expect(frames[0]!.warning.maximumIntensity).toBe("6+");
  });

  it.each<[string, (scene: { reports: string[][] }) => void, string]>([
    ["a wrong serial", (scene) => (scene.reports[3] = reportRow(4)), "熊本 EEW 报次无效"],
    ["a short row", (scene) => (scene.reports[0] = reportRow(0).slice(0, 13)), "熊本 EEW 报次无效"],
    ["a report after its receipt", (scene) => (scene.reports[2] = reportRow(2, { 1: "2026/07/28 16:29:00" })), "熊本 EEW 时间无效"],
    ["a receipt after the end", (scene) => (scene.reports[2] = reportRow(2, { 2: "16:30:00" })), "熊本 EEW 时间无效"],
    ["no intensity class", (scene) => (scene.reports[2] = reportRow(2, { 10: "不明" })), "熊本 EEW 解析失败"],
  ])("refuses %s", async (_name, edit, text) => {
    const scene = await kumamotoScene(edit);
    expect(() => kumamotoWarnings(scene)).toThrow(text);
  });

  it("decodes the images, then clears the last frame's stations", async () => {
    const handed: ReplayFrame[] = [];
    const progress: number[] = [];
    await decodeKumamotoArchive(await kumamotoScene(), undefined, (done) => progress.push(done), bytePixels, (batch) => void handed.push(...batch), pixelStations());
    const stations = handed.filter((f) => f.kind === "stations");
    expect(handed.filter((f) => f.kind === "warning")).toHaveLength(30);
    expect(stations).toHaveLength(121);
    expect(progress.at(-1)).toBe(120);
    const last = stations.at(-1)!;
    expect(last.at).toBe(KUMAMOTO_IMAGE_END);
    expect(last.kind === "stations" && last.features.map((f) => [f.properties.hasData, f.properties.surfaceIntensity, "surfaceColor" in f.properties])).toEqual([
      [false, "---", false],
      [false, "---", false],
    ]);
    expect(KUMAMOTO_END - KUMAMOTO_START).toBe(140_000);
  });

  it.each<[string, (scene: { images: Record<string, string>[]; reports: string[][] }) => void, string]>([
    ["one image hash wrong", (scene) => (scene.images[7]!.sha256 = "0".repeat(64)), `熊本图像校验失败：${japanStamp(KUMAMOTO_START + 7_000)}.jma_s.gif`],
    ["an image out of order", (scene) => ([scene.images[3], scene.images[4]] = [scene.images[4]!, scene.images[3]!]), "熊本图像时间不连续"],
    ["an image that does not decode", (scene) => (scene.images[5]!.base64 = base64Of([255, 255])), "熊本图像校验失败"],
    ["119 images", (scene) => scene.images.pop(), "熊本离线素材不完整"],
  ])("refuses %s", async (_name, edit, text) => {
    await expect(decodeKumamotoArchive(await kumamotoScene(edit), undefined, undefined, bytePixels, undefined, pixelStations())).rejects.toThrow(text);
  });
});

describe("the Ogasawara scenario", () => {
  const START = Date.UTC(2015, 4, 30, 11, 23, 0);
  const scene = (series: unknown[], stations: unknown[] = [{ code: "A", network: "k_NET", latitude: 27, longitude: 142 }, { code: "B", network: "kiK_net", latitude: 28, longitude: 141, publication: "supplemental" }]) => ({
    version: 1,
    eventId: "ogasawara-20150530",
    startAt: START,
    endAt: START + 5_000,
    stations,
    series,
  });

  it("reads 100 gal as intensity 4.94", () => {
    expect(ogasawaraIntensityProxy(100).toFixed(2)).toBe("4.94");
    expect(ogasawaraIntensityProxy(0).toFixed(2)).toBe("-5.06");
  });

  it("makes one frame per second with the surface value first and an empty entry after each series", async () => {
    const frames = await decodeOgasawaraArchive(
      scene([
        { code: "A", layer: "underground", startAt: START, pga: [1, 1, 1] },
        { code: "A", layer: "surface", startAt: START + 1_000, pga: [100] },
        { code: "B", layer: "underground", startAt: START + 2_000, pga: [0.5] },
      ]),
    );
    const rows = frames.map((frame) => [frame.at - START, ...(frame.kind === "stations" ? frame.features.map((f) => `${f.id}:${f.properties.pgaGal ?? "-"}:${f.properties.surfaceIntensity}/${f.properties.undergroundIntensity}`) : [])]);
    expect(rows).toEqual([
      [1_000, "intensity-station-A:1:---/0.94"],
      [2_000, "intensity-station-A:100:4.94/0.94"],
      [3_000, "intensity-station-A:1:---/0.94", "intensity-station-B:0.5:---/0.34"],
      [4_000, "intensity-station-A:-:---/---", "intensity-station-B:-:---/---"],
    ]);
    const b = frames[2]!.kind === "stations" ? frames[2]!.features[1]!.properties : null;
    expect(b?.summary).toBe("NIED 原始三分量波形 · KiK0 补充（未正式发布） · 过去 1 秒合成 PGA · 震度为 PGA 换算估计，非官方计测震度");
    expect([b?.acceleration, b?.pgaSource, b?.updatedAt, b?.pgaUpdatedAt]).toEqual(["0.500 gal", "waveform", new Date(START + 3_000).toISOString(), new Date(START + 3_000).toISOString()]);
  });

  it("gives a series off the scene's whole seconds its own seconds, in time order among the others", async () => {
    const frames = await decodeOgasawaraArchive(
      scene([
        { code: "A", layer: "surface", startAt: START, pga: [1, 2] },
        { code: "B", layer: "surface", startAt: START + 500, pga: [3, 4] },
      ]),
    );
    const rows = frames.map((frame) => `${frame.at - START} ${frame.kind === "stations" ? frame.features.map((f) => `${f.id.slice(-1)}:${f.properties.pgaGal ?? "-"}`).join(" ") : ""}`);
    expect(rows).toEqual(["1000 A:1", "1500 B:3", "2000 A:2", "2500 B:4", "3000 A:-", "3500 B:-"]);
    expect(frames.every((frame) => frame.kind !== "stations" || frame.features.every((f) => f.properties.updatedAt === new Date(frame.at).toISOString()))).toBe(true);
  });

  it.each<[string, unknown, string]>([
    ["overlapping series of one station and layer", scene([{ code: "A", layer: "surface", startAt: START, pga: [1, 2] }, { code: "A", layer: "surface", startAt: START + 1_000, pga: [3] }]), "小笠原波形值无效或记录重叠"],
    ["a negative value", scene([{ code: "A", layer: "surface", startAt: START, pga: [-1] }]), "小笠原波形值无效或记录重叠"],
    ["a series past the scene end", scene([{ code: "A", layer: "surface", startAt: START + 1_000, pga: [1, 1, 1, 1, 1] }]), "小笠原波形时间范围无效"],
    ["a series before the scene start", scene([{ code: "A", layer: "surface", startAt: START - 1_000, pga: [1] }]), "小笠原波形时间范围无效"],
    ["a repeated station", scene([], [{ code: "A", network: "k_NET", latitude: 27, longitude: 142 }, { code: "A", network: "k_NET", latitude: 27, longitude: 142 }]), "重复台站"],
    ["an unknown network", scene([], [{ code: "A", network: "S_net", latitude: 27, longitude: 142 }]), "小笠原台站坐标无效"],
    ["a scene longer than an hour", { ...scene([]), endAt: START + 3_600_001 }, "小笠原波形资料格式无效"],
    ["another event", { ...scene([]), eventId: "other" }, "小笠原波形资料格式无效"],
  ])("refuses %s", (_name, value, text) => {
    expect(() => checkOgasawaraScene(value)).toThrow(text);
  });
});
