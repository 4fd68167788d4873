import { describe, expect, it } from "vitest";
import { buildNativeHypInput, type HypRequest, type HypRequestStation } from "./native-input";

const F = 1_800_000_100_000;

// A station `eastKm` east of 140° E, 36° N (≈ 0.0111° of longitude per km there).
function at(id: string, eastKm: number, onsetAt: number | null, network = "nied", extra: Partial<HypRequestStation> = {}): HypRequestStation {
  return { id, network, longitude: 140 + eastKm / 90.06, latitude: 36, time: F - 500, onsetAt, weight: 1, ...extra };
}

const request = (stations: HypRequestStation[], extra: Partial<HypRequest> = {}): HypRequest => ({
  stations,
  frameAt: F,
  previous: null,
  longitudeOffset: 0,
  ...extra,
});

const onsets = (n: number, network: string, spanMs: number, spacingKm = 20) =>
  Array.from({ length: n }, (_, k) => at(`${network}${k}`, k * spacingKm, F - 10_000 + (k * spanMs) / Math.max(1, n - 1), network));

describe("estimator input", () => {
  it.each([
    ["three NIED onsets", onsets(3, "nied", 2_000), null],
    ["four NIED onsets", onsets(4, "nied", 2_000), 4],
    ["three Wolfx onsets over 2 s", onsets(3, "wolfx", 2_000), 3],
    ["three Wolfx onsets over 900 ms", onsets(3, "wolfx", 900), null],
    ["three Wolfx onsets over exactly 1 s", onsets(3, "wolfx", 1_000), 3],
    ["onsets within 4 km", onsets(4, "nied", 2_000, 1.3), null],
    ["a first onset 120 s old", onsets(4, "nied", 2_000).map((s, k) => ({ ...s, onsetAt: F - 120_000 + k * 500 })), null],
    ["an onset after the reading", onsets(4, "nied", 2_000).map((s, k) => (k === 3 ? { ...s, onsetAt: s.time + 1 } : s)), null],
    ["a reading 10.001 s old", onsets(4, "nied", 2_000).map((s, k) => (k === 0 ? { ...s, time: F - 10_001 } : s)), null],
    ["a station west of 115° E", onsets(4, "nied", 2_000).map((s, k) => (k === 0 ? { ...s, longitude: 114.9 } : s)), null],
    ["a station north of 55° N", onsets(4, "nied", 2_000).map((s, k) => (k === 0 ? { ...s, latitude: 55.1 } : s)), null],
    // The last usable entry of an id counts; an unusable one after it does not cancel it.
    ["an id whose later entry is unusable", [...onsets(4, "nied", 2_000), { ...onsets(4, "nied", 2_000)[0]!, time: F - 10_001 }], 4],
    ["an id whose earlier entry is unusable", [{ ...onsets(4, "nied", 2_000)[0]!, time: F - 10_001 }, ...onsets(4, "nied", 2_000)], 4],
  ])("%s", (_name, stations, detectedCount) => {
    const input = buildNativeHypInput(request(stations));
    expect(input === null ? null : input.detectedCount).toBe(detectedCount);
  });

  it("orders onsets by time then id, keeps the last reading of an id and lists quiet stations nearest first", () => {
    const stations = [
      at("d", 30, F - 9_000),
      at("c", 20, F - 9_000),
      at("b", 10, F - 10_000),
      at("a", 0, F - 8_000),
      at("a", 0, F - 7_000),
      at("far", 1_600, null),
      at("q2", 50, null),
      at("q1", 50, null),
      at("q0", 40, null),
    ];
    const input = buildNativeHypInput(request(stations))!;
    const text = input.stations.map((s) => `${s.longitude.toFixed(4)}/${s.onsetAt === null ? "-" : F - s.onsetAt}`).join(" ");
    expect(text).toBe("140.1110/10000 140.2221/9000 140.3331/9000 140.0000/7000 140.4441/- 140.5552/- 140.5552/-");
    expect(input.detectedCount).toBe(4);
    // From the first onset (b, 10 km) to the farthest (d, 30 km).
    expect(input.extent.toFixed(1)).toBe("20.0");
    expect(input.frameAt).toBe(F);
  });

  it("shifts a replay further west into the estimator's region, previous estimate included", () => {
    const west = onsets(4, "historical-strong-motion", 3_000).map((s) => ({ ...s, longitude: s.longitude - 36.6 }));
    expect(west[0]!.longitude.toFixed(1)).toBe("103.4");
    expect(buildNativeHypInput(request(west))).toBeNull();
    const previous = { method: "srev-hyp", longitude: 103.4, latitude: 31, depthKm: 14, originAt: F - 20_000, calculatedAt: F - 1_000, firstOnsetAt: F - 10_000, stationCount: 4, quietStationCount: 0, score: 1, bestScore: 1, sLikeStationCount: 0 } as const;
    const input = buildNativeHypInput(request(west, { longitudeOffset: 30, previous }))!;
    expect(input.stations[0]!.longitude.toFixed(1)).toBe("133.4");
    expect(input.previous!.longitude.toFixed(1)).toBe("133.4");
    expect(previous.longitude).toBe(103.4);
  });

  it("keeps at most 2,000 stations, quiet ones after the detected", () => {
    const quiet = Array.from({ length: 2_100 }, (_, k) => at(`q${String(k).padStart(4, "0")}`, 5 + k * 0.5, null));
    const input = buildNativeHypInput(request([...onsets(4, "nied", 2_000), ...quiet]))!;
    expect(input.stations).toHaveLength(2_000);
    expect(input.stations.slice(4).every((s) => s.onsetAt === null)).toBe(true);
    const tooMany = Array.from({ length: 2_001 }, (_, k) => at(`d${k}`, (k % 100) * 2, F - 10_000 + k, "nied"));
    expect(buildNativeHypInput(request(tooMany))).toBeNull();
  });
});
