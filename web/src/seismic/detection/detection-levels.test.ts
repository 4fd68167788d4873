import { describe, expect, it } from "vitest";
import { syntheticProfileRows } from "../../map/testing/synthetic-profiles";
import {
  DEFAULT_DETECTION_PROFILE,
  DETECTION_LEVELS,
  detectionProfileOf,
  EMPTY_PROFILE_TABLE,
  entersDetection,
  levelIndex,
  levelValue,
  loadDetectionProfiles,
  PROFILE_TABLE_NOT_LIST,
  PROFILE_TABLE_TOO_LARGE,
  profileDigits,
} from "./detection-levels";
import { networkGain, riseThreshold } from "./network-gain";

describe("detection levels", () => {
  it.each([
    [-3, 1],
    [-2.5, 2],
    [-1, 5],
    [0, 8],
    [1.5, 13],
    [4.5, 22],
    [6.4, 29],
    [6.5, 30],
    [-9, 1],
    [9, 30],
    [Number.NaN, 1],
    [-1.5, 4],
    [3, 17],
  ])("intensity %s has level index %s", (intensity, index) => {
    expect(levelIndex(intensity)).toBe(index);
  });

  it("has 30 levels, the index clamped to them", () => {
    expect(DETECTION_LEVELS).toHaveLength(30);
    expect([levelValue(1), levelValue(13), levelValue(30), levelValue(0), levelValue(31)].join(" ")).toBe("-3 1.5 6.5 -3 6.5");
  });
});

describe("network gains", () => {
  it.each([
    ["KMA-PEWS", 1.8],
    ["kma", 1.8],
    ["k_NET", 1],
    ["kiK_net", 1],
    ["nied", 1],
    ["wolfx", 1],
    ["Wolfx-SeisNet", 1],
    ["TREM", 1.25],
    [undefined, 1.25],
  ])("%s has gain %s and rise threshold half of it", (network, gain) => {
    expect(networkGain(network)).toBe(gain);
    expect(riseThreshold(network)).toBe(gain / 2);
  });

  it.each([
    ["S_net", false],
    ["S-net", false],
    ["snet", false],
    ["k_NET", true],
    [undefined, true],
  ])("%s enters detection: %s", (network, enters) => {
    expect(entersDetection(network)).toBe(enters);
  });
});

describe("detection profiles", () => {
  const rows = syntheticProfileRows();
  const table = loadDetectionProfiles(rows);
  const [lon, lat, profile] = rows[100]!;

  it("loads the synthetic table whole", () => {
    expect(table.rows).toBe(1748);
  });

  it.each([
    ["nied", 0.0019, profile],
    ["nied", 0.0021, DEFAULT_DETECTION_PROFILE],
    ["k_NET", 0.0015, profile],
    ["kiK_net", 0, profile],
    ["TREM", 0, DEFAULT_DETECTION_PROFILE],
    ["NIED", 0, DEFAULT_DETECTION_PROFILE],
    [undefined, 0, DEFAULT_DETECTION_PROFILE],
  ])("a %s sample %s° from a row", (network, offset, expected) => {
    expect(detectionProfileOf({ longitude: lon + offset, latitude: lat, network }, table)).toBe(expected);
  });

  it("takes the nearest row across bucket edges", () => {
    const small = loadDetectionProfiles([
      [139.7049, 35.7, "420", "a"],
      [139.7051, 35.7, "220", "b"],
      [139.8, 35.8, "9x0", "bad"],
      ["139", 35.8, "310", "bad"],
    ]);
    expect(small.rows).toBe(2);
    expect(detectionProfileOf({ longitude: 139.7048, latitude: 35.7, network: "nied" }, small)).toBe("420");
    expect(detectionProfileOf({ longitude: 139.7053, latitude: 35.7, network: "nied" }, small)).toBe("220");
    expect(detectionProfileOf({ longitude: 139.7066, latitude: 35.7, network: "nied" }, small)).toBe("220");
  });

  it("prefers a well-formed profile of the sample itself", () => {
    expect(detectionProfileOf({ longitude: lon, latitude: lat, network: "TREM", detectionProfile: "510" }, table)).toBe("510");
    expect(detectionProfileOf({ longitude: lon, latitude: lat, network: "nied", detectionProfile: "580" }, table)).toBe(profile);
    expect(detectionProfileOf({ longitude: lon, latitude: lat, network: "nied", detectionProfile: "580" }, EMPTY_PROFILE_TABLE)).toBe("320");
  });

  it("refuses tables that are not lists or too long", () => {
    expect(() => loadDetectionProfiles({})).toThrow(PROFILE_TABLE_NOT_LIST);
    expect(() => loadDetectionProfiles(new Array(10_001).fill(null))).toThrow(PROFILE_TABLE_TOO_LARGE);
  });

  it.each([
    ["320", "3 2 0"],
    ["917", "9 1 7"],
    ["bad", "3 2 0"],
  ])("profile %s has digits %s", (text, digits) => {
    const { p1, p2, p3 } = profileDigits(text);
    expect(`${p1} ${p2} ${p3}`).toBe(digits);
  });
});
