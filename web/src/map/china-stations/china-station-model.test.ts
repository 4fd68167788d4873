import { describe, expect, it } from "vitest";
import {
  chinaBlue,
  chinaStationLabel,
  fillPointPga,
  fnv1a,
  historicalColor,
  HotspotIndex,
  loadChinaStationList,
  mix,
  readChinaStationMode,
  simulatedPga,
  smoothNoise,
} from "./china-station-model";
import { metricColor } from "@/seismic/intensity-colors";

// SYNTHETIC records of the list's form; the real list is not part of this repository.
const station = (extra: Record<string, unknown> = {}) => ({
  id: "BJ.SYN01@116.4,39.9",
  network: "BJ",
  code: "SYN01",
  name: "合成台",
  longitude: 116.4,
  latitude: 39.9,
  maxPgaGal: 12.345,
  ...extra,
});

describe("hashing and mixing", () => {
  it("hashes with FNV-1a in unsigned 32-bit arithmetic", () => {
    expect(fnv1a("a")).toBe(0xe40c292c);
    expect(fnv1a("")).toBe(2166136261);
    expect(fnv1a("foobar")).toBe(0xbf9cf968);
  });
  it("mixes into [0, 1] with unsigned results for every input", () => {
    for (const [h, k] of [[0, 0], [0xffffffff, 42], [0x80000000, 1], [123456789, 0xdeadbeef]] as const) {
      const value = mix(h, k);
      expect(value).toBeGreaterThanOrEqual(0);
      expect(value).toBeLessThanOrEqual(1);
    }
    expect(mix(0, 0)).toBe(0);
    expect(mix(1, 0)).toBe(mix(0, 1));
  });
  it("interpolates smooth noise between the period's corners", () => {
    const h = fnv1a("x");
    expect(smoothNoise(h, 140, 70)).toBeCloseTo(mix(h, 2), 12);
    expect(smoothNoise(h, 175, 70)).toBeCloseTo((mix(h, 2) + mix(h, 3)) / 2, 12);
  });
});

describe("colours and values", () => {
  it("reads an unknown mode as gray", () => {
    expect(readChinaStationMode("purple")).toBe("gray");
    expect(readChinaStationMode("simulated")).toBe("simulated");
  });
  it("colours fill points from their id's hash, the same on every run", () => {
    const fill = { ...station({ id: "VIRTUAL.plan-1@110,30", network: "VIRTUAL", code: "plan-1", maxPgaGal: null }), synthetic: true } as const;
    const pga = fillPointPga(fill.id);
    expect(pga).toBeCloseTo(10 ** (0.35 * mix(fnv1a(fill.id), 42) * 5 - 2), 12);
    expect(historicalColor(fill)).toBe(metricColor("pga", pga, "#b7bdc5"));
    expect(historicalColor(fill)).toBe(historicalColor({ ...fill }));
    expect(historicalColor(station())).toBe(metricColor("pga", 12.345, "#b7bdc5"));
    expect(chinaBlue()).toBe(metricColor("pga", 0, "#b7bdc5"));
  });
  it("caps the simulated PGA and raises it near a hotspot", () => {
    const h = fnv1a(station().id);
    const far = simulatedPga(h, 0, 1_000_000);
    const near = simulatedPga(h, new HotspotIndex([[116.4, 39.9, 5]]).weight(station()), 1_000_000);
    expect(near).toBeGreaterThan(far);
    expect(simulatedPga(h, 10, 0)).toBe(Math.round(10 ** -0.08 * 1e5) / 1e5);
    expect(new HotspotIndex([[118.5, 39.9, 5]]).weight(station())).toBe(0);
  });
  it("labels by mode", () => {
    const texts = { historical: (v: string) => `H ${v}`, simulated: (v: string) => `S ${v}`, blue: "B", gray: "G" };
    const s = loadChinaStationList([station()])[0]!;
    expect(chinaStationLabel(s, "historical-pga", texts, null)).toBe("合成台 · BJ.SYN01\nH 12.35");
    expect(chinaStationLabel({ ...s, maxPgaGal: null, name: "" }, "historical-pga", texts, null)).toBe("SYN01 · BJ.SYN01\nH —");
    expect(chinaStationLabel(s, "simulated", texts, 0.0123)).toBe("合成台 · BJ.SYN01\nS 0.012");
  });
  it("skips malformed records", () => {
    expect(loadChinaStationList([station(), station({ latitude: 95 }), station({ maxPgaGal: -1 }), null]).length).toBe(1);
    expect(() => loadChinaStationList({})).toThrow("China station list is not a list");
  });
});
