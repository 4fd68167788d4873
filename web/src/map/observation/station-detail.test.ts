import { describe, expect, it } from "vitest";
import type { StationFeature } from "../station-lists";
import { detailStaysOpen, detailUpdateTime, stationDetail } from "./station-detail";
import { ownStationQuarantineId, StationQuarantine } from "./station-quarantine";
import { ownStationSample } from "./station-samples";

function station(id: string, properties: Record<string, unknown>): StationFeature {
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [139, 35] }, properties: { id, hazard: "station", ...properties } };
}

// A fixed instant and zone-free format so the table reads the same everywhere.
const UPDATED = "2026-03-11T05:46:30Z";
const updatedText = detailUpdateTime(UPDATED, "zh-CN");

const card = (feature: StationFeature) => {
  const detail = stationDetail(feature, "zh-CN");
  return [detail.hazard, detail.title, detail.summary, detail.fields.map((field) => `${field.label}=${field.value}`).join("|")].join("\n");
};

describe("the station detail card", () => {
  it.each([
    [
      "a KiK-net station with its Yahoo label and borehole value",
      station("intensity-station-IBRH10", {
        title: "筑西",
        stationNetwork: "kiK_net",
        stationCode: "IBRH10",
        stationRegion: "茨城県",
        stationSubRegion: "筑西市",
        acceleration: "12.345 gal",
        surfaceIntensity: "2.4",
        rawIntensityLabel: "2",
        undergroundIntensity: "1.1",
        sourceName: "NIED Yahoo",
        updatedAt: UPDATED,
      }),
      `观测台站\n筑西\n茨城県 筑西市 · NIED 强震观测台站实时震度。\n编号=IBRH10|区域=茨城県 筑西市|网络=KiK-net|加速度=12.345 gal|地表=2|地下=1.1|来源=NIED Yahoo|更新=${updatedText}`,
    ],
    [
      "a K-NET station without readings",
      station("intensity-station-TKY007", { title: "新宿", stationNetwork: "k_NET", stationCode: "TKY007", stationRegion: "東京都", stationSubRegion: "", sourceName: "NIED" }),
      "观测台站\n新宿\n東京都 · NIED 强震观测台站实时震度。\n编号=TKY007|区域=東京都|网络=K-NET|加速度=---|地表=---|来源=NIED|更新=---",
    ],
    [
      "an S-net station",
      station("snet-station-N.S1N01", {
        title: "N.S1N01",
        stationNetwork: "S_net",
        stationCode: "N.S1N01",
        waterDepth: "1234",
        acceleration: "3.200 gal",
        surfaceIntensity: "1.5",
        surfaceColor: "#3f9cff",
        sourceName: "S-net",
      }),
      "观测台站\nN.S1N01\nS-Net 海底强震观测点 · 水深 1234 m\n加速度=3.200 gal|观测点代码=N.S1N01|观测网=S-Net|水深=1234 m|图像解析震度=1.5|MSIL 像素色=#3f9cff|来源=S-net|更新=---",
    ],
    [
      "a KMA PEWS station without an MMI label",
      station("kma-pews-12", {
        title: "KMA-12",
        stationNetwork: "KMA_PEWS",
        stationCode: "KMA-012",
        intensity: "3",
        surfaceIntensity: "2.95",
        acceleration: "9.600 gal (估算)",
        rawIntensityCode: 4,
        sourceName: "KMA PEWS",
      }),
      "观测台站\nKMA-12\nKMA PEWS 实时观测点 · PGA 9.600 gal (估算) · 计测震度 2.95（震度 3 · MMI --- · 4）\n观测点=KMA-012|映射震度=3|原始编码=4|换算 PGA=9.600 gal (估算)|原始 MMI=无 MMI|来源=KMA PEWS|更新=---",
    ],
    [
      "a TREM station",
      station("trem-11339620", {
        title: "花蓮",
        stationNetwork: "TREM",
        stationCode: "11339620",
        acceleration: "1.234 gal",
        intensity: "1",
        instrumentalIntensity: 0.87,
        sourceName: "TREM",
        summary: "TREM · 花蓮",
      }),
      "观测台站\n花蓮\nTREM · 花蓮\n台站 UUID=11339620|地区=---|加速度=1.234 gal|JMA 震度=1|计测震度=0.87|来源=TREM|更新=---",
    ],
    [
      "a replay station",
      station("wolfx-seis-a", { kind: "wolfx-seis-station", title: "甲", stationNetwork: "WOLFX_SEIS_NET", acceleration: "5.000 gal", surfaceIntensity: "2.10", sourceName: "Wolfx" }),
      "观测台站\n甲\nWolfx Seis-NET 实时观测点 · PGA 5.000 gal · 计测震度 2.10\n台站 UUID=---|地区=---|加速度=5.000 gal|JMA 震度=2|计测震度=2.10|来源=Wolfx|更新=---",
    ],
  ])("shows %s", (_name, feature, text) => {
    expect(card(feature)).toBe(text);
  });

  it("formats the update time with month, day and a 24-hour time", () => {
    expect(detailUpdateTime(Date.UTC(2026, 2, 11, 17, 5, 9), "en-GB").replace(/\D+/g, " ").trim().split(" ")).toHaveLength(5);
    expect(detailUpdateTime("not a time", "zh-CN")).toBe("---");
  });

  const sources = new Set(["nied", "trem"] as const);
  const kik = station("a", { stationNetwork: "kiK_net" });
  it.each([
    ["stays on a shown station", kik, [], [], sources, true],
    ["closes when the station is gone", undefined, [], [], sources, false],
    ["closes when the user hid it", kik, ["a"], [], sources, false],
    ["closes when it is quarantined", kik, [], ["a"], sources, false],
    ["closes when its network is switched off", kik, [], [], new Set(["trem"] as const), false],
    ["stays on a replay station no switch governs", station("w", { stationNetwork: "WOLFX_SEIS_NET" }), [], [], new Set([]), true],
  ] as const)("%s", (_name, feature, hidden, quarantined, on, open) => {
    expect(detailStaysOpen({ feature, hidden: new Set(hidden), quarantined: new Set(quarantined), sources: new Set(on) })).toBe(open);
  });
});

describe("the station quarantine", () => {
  const a = station("a", {});
  const b = station("b", {});
  const c = station("c", {});

  it("answers the stations whose membership changed, and counts revisions only on change", () => {
    const quarantine = new StationQuarantine();
    expect(quarantine.update(["a", "b"], [a, b, c]).map((f) => f.id)).toEqual(["a", "b"]);
    expect(quarantine.revision).toBe(1);
    expect(quarantine.update(["b", "a"], [a, b, c])).toEqual([]);
    expect(quarantine.revision).toBe(1);
    expect(quarantine.update(["b", "c"], [a, b, c]).map((f) => f.id)).toEqual(["a", "c"]);
    expect(quarantine.revision).toBe(2);
    expect(quarantine.visible([a, b, c]).map((f) => f.id)).toEqual(["a"]);
  });

  it("sends a quarantined station without geometry and others as they are", () => {
    const quarantine = new StationQuarantine();
    quarantine.update(["a"], []);
    expect(quarantine.apply(a).geometry).toBeNull();
    expect(quarantine.apply(b)).toBe(b);
  });

  it("names the own station by network and station code", () => {
    expect(ownStationQuarantineId("QW", "HOME1")).toBe("own:QW.HOME1");
  });
});

describe("the own station's detection sample", () => {
  const metadata = { networkCode: "QW", stationCode: "HOME1", latitude: 35.1, longitude: 139.2 };
  const reading = { connectionState: "online", pgaGal: 3.5, intensity: 1.2, lastSeenAtMs: 1_000 };

  it("carries the live reading under the quarantine id", () => {
    expect(JSON.stringify(ownStationSample(reading, metadata, "我的台站", 2_000))).toBe(
      '{"id":"own:QW.HOME1","label":"我的台站","region":null,"intensity":1.2,"continuousIntensity":1.2,"observedAt":1000,"longitude":139.2,"latitude":35.1,"network":"OWN","pgaGal":3.5,"pgaAt":1000}',
    );
  });

  it.each([
    ["offline", { ...reading, connectionState: "offline" }, metadata],
    ["without an intensity", { ...reading, intensity: null }, metadata],
    ["without a position", reading, { ...metadata, latitude: null }],
    ["without metadata", reading, null],
  ])("is left out %s", (_name, given, placed) => {
    expect(ownStationSample(given, placed, "x", 2_000)).toBeNull();
  });
});
