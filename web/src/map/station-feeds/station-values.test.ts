import { describe, expect, it } from "vitest";
import niedStationData from "../../../data/nied-stations.json";
import { applyStationDisplay } from "../station-display";
import { loadNiedStationList } from "../station-lists";
import { kmaReadingPga, kmaStationFeature, yahooCodeIntensity, yahooCodeLabel } from "./station-values";
import { palertFrameFeatures, tremFrameFeatures, loadTaiwanStationList, type TaiwanLists } from "./taiwan-frames";
import { enabledStationSources, hubKey, hubNiedSource, hubSources, niedStationSamples } from "./feed-sources";

describe("the committed NIED station list", () => {
  it("loads 1,561 stations and needs images of at least 351×394", () => {
    const list = loadNiedStationList(niedStationData);
    expect((niedStationData as unknown[]).length).toBe(1749);
    expect(list.features.length).toBe(1561);
    expect(list.minimumImageSize).toEqual({ width: 351, height: 394 });
    const samples = niedStationSamples(list.features);
    expect(samples.length).toBe(1561);
    expect(samples[0]).toEqual({ id: "intensity-station-ABSH01", network: "kiK_net", sampleX: 289, sampleY: 42 });
  });
});

describe("sources and the hub key", () => {
  const base = { stationConnectionsEnabled: true, showObservationStations: true, showSnetData: true, showKmaPewsData: false };
  it("lists the enabled sources in order; TREM and P-Alert follow the NIED switch when unset", () => {
    expect(enabledStationSources(base)).toEqual(["nied", "trem", "palert", "snet"]);
    expect(enabledStationSources({ ...base, showObservationStations: false, showPalertData: true })).toEqual(["palert", "snet"]);
    expect(enabledStationSources({ ...base, stationConnectionsEnabled: false })).toEqual([]);
  });
  it("leaves NIED to the page while Yahoo is used", () => {
    expect(hubSources(["nied", "kma"], "yahoo")).toEqual(["kma", "catalogue", "eew"]);
    expect(hubSources(["nied", "kma"], "lmoni")).toEqual(["nied", "kma", "catalogue", "eew"]);
    expect(hubNiedSource("yahoo")).toBe("auto");
    expect(hubKey(["nied"], "auto")).not.toBe(hubKey(["nied"], "kmoni"));
  });
});

describe("Yahoo codes", () => {
  it.each([
    ["d", 0, -3, "JMA 0 · Yahoo 0/20"],
    ["e", 1, -2.9, "JMA 0 · Yahoo 1/20"],
    ["u", 17, 5, "JMA 5+ · Yahoo 17/20"],
    ["x", 20, 6.5, "JMA 7 · Yahoo 20/20"],
  ])("character %s is code %i: %f, %s", (character, code, intensity, label) => {
    expect(character.charCodeAt(0) - 100).toBe(code);
    expect(yahooCodeIntensity(code)).toBe(intensity);
    expect(yahooCodeLabel(code)).toBe(label);
  });
});

describe("KMA PEWS readings", () => {
  const reading = (rawCode: number, status: string) => ({ index: 7, latitude: 37.5, longitude: 127, rawCode, color: "#fff", status, intensity: null, label: "II" });
  it("counts an unavailable reading only for codes 12–14", () => {
    expect(kmaReadingPga(reading(13, "unavailable"))).toBe(0.2);
    expect(kmaReadingPga(reading(5, "unavailable"))).toBeNull();
    expect(kmaReadingPga(reading(5, "reserved"))).toBeNull();
    expect(kmaReadingPga(reading(99, "normal"))).toBeNull();
    expect(kmaReadingPga({ ...reading(5, "normal"), pgaGal: 30 })).toBe(30);
  });
  it("makes an estimated feature with the class, two decimals and the raw label", () => {
    const feature = kmaStationFeature(reading(5, "normal"), "2026-01-01T00:00:00.000Z");
    const p = applyStationDisplay(feature.properties, "pga", false);
    expect([feature.id, p.title, p.intensity, p.surfaceIntensity, p.rawIntensityLabel]).toEqual(["kma-pews-007", "KMA-7", "4", "3.74", "II"]);
    expect(p.acceleration).toBe("25.088 gal (估算)");
    expect(p.summary).toBe("KMA PEWS · 原始代码 5 · PGA 为 MMI 分档估算，计测震度与 CSIS 烈度均为换算值。");
    const unvalued = kmaStationFeature(reading(5, "unavailable"), "");
    expect([unvalued.properties.hasData, unvalued.properties.summary]).toEqual([false, "KMA PEWS · 原始代码 5"]);
  });
});

describe("TREM and P-Alert frames", () => {
  const lists = (): TaiwanLists => ({
    tremMetadata: null,
    tremBuiltIn: new Map(),
    // SYNTHETIC: a made-up P-Alert list; the product ships none.
    palertBuiltIn: loadTaiwanStationList([
      { code: "SYN1", name: "合成一", latitude: 24, longitude: 121, time: "2020-01-01" },
      { code: "SYN1", name: "合成一新", latitude: 24.1, longitude: 121.1, time: "2024-01-01" },
    ]),
  });
  it("places TREM stations from the frame's metadata and keeps the last valid metadata", () => {
    const own = lists();
    const metadata = JSON.stringify({ "11": { net: "MS-Net", info: [{ lat: 23.5, lon: 120.5, name: "合成站" }] } });
    const first = tremFrameFeatures({ stations: { "11": { pga: 2.5, i: 1.2 } } }, "t", metadata, own);
    expect(first.map((f) => [f.id, f.properties.summary, f.properties.pgaGal, f.properties.instrumentalIntensity])).toEqual([["trem-11", "TREM · 合成站", 2.5, 1.2]]);
    expect(tremFrameFeatures({ stations: { "11": { pga: 1, i: 0.5 } } }, "t", "not json", own).length).toBe(1);
    // Single-station frames need the built-in list, which is empty.
    expect(tremFrameFeatures({ station: { id: 11, alert: 1, I: 3, i: 1 } }, "t", null, own)).toEqual([]);
  });
  it("reads the station resource as the back end forwards it: comma-separated, with id, lat and lon", () => {
    const own = lists();
    const table = "id,lat,lon,net\r\n4812424,25.03,121.56,SE-Net\r\nbad,95,121,SE-Net\r\n11,,120,MS-Net\r\n";
    const features = tremFrameFeatures({ stations: { "4812424": { pga: 0.5, i: 0.3 }, bad: { pga: 1 }, "11": { pga: 1 } } }, "t", table, own);
    expect(features.map((f) => [f.id, f.properties.title, f.geometry.coordinates])).toEqual([["trem-4812424", "SE-Net 4812424", [121.56, 25.03]]]);
    expect(tremFrameFeatures({ stations: { "4812424": { pga: 1 } } }, "t", "id,name\n4812424,Taipei\n", own)).toHaveLength(1);
  });
  it("estimates P-Alert intensity from PGA and keeps the latest list record", () => {
    const [feature, ...rest] = palertFrameFeatures({ data: { realtimePGA: { dataVals: { SYN1: 10, SYN2: 5 }, timestamp: 1 } } }, "t", lists());
    expect(rest).toEqual([]);
    expect(feature!.properties.title).toBe("合成一新");
    expect(feature!.properties.instrumentalIntensity).toBeCloseTo(2.94, 10);
    expect(feature!.properties.summary).toBe("P Alert · 合成一新 · 震度由 PGA 估算");
    const zero = palertFrameFeatures({ data: { realtimePGA: { dataVals: { SYN1: 0 } } } }, "t", lists());
    expect(zero[0]!.properties.instrumentalIntensity).toBe(-3);
    const negative = palertFrameFeatures({ data: { realtimePGA: { dataVals: { SYN1: -1 } } } }, "t", lists());
    expect(negative[0]!.properties.hasData).toBe(false);
  });
});
