import { describe, expect, it } from "vitest";
import {
  loadDetectionProfiles,
  loadNiedStationList,
  loadSnetStationList,
  niedImageSizeError,
  STATION_LIST_TOO_LARGE,
  stationDetectionProfile,
} from "./station-lists";
import { syntheticNiedStationList, syntheticSeafloorStationList } from "./testing/synthetic-stations";

describe("built-in station lists (synthetic lists of the same shape)", () => {
  it("keeps the NIED stations that are complete and not suspended", () => {
    const raw = syntheticNiedStationList();
    const broken = [{ ...(raw[0] as object), code: 5 }, { ...(raw[1] as object), location: { latitude: "35", longitude: 139 } }, null];
    const list = loadNiedStationList([...raw, ...broken]);
    expect(raw.length).toBe(1749);
    expect(list.features.length).toBe(1749 - 14);
    expect(list.features.some((feature) => feature.properties.stationCode === "SYN0007")).toBe(false);
    const first = list.features[0]!;
    expect([first.id, first.properties.kind, first.properties.stationNetwork, first.properties.hasData]).toEqual(["intensity-station-SYN0000", "intensity-station", "k_NET", false]);
    const { width, height } = list.minimumImageSize;
    expect(niedImageSizeError("jma s", width, height, list.minimumImageSize)).toBeNull();
    expect(niedImageSizeError("jma s", width - 1, height, list.minimumImageSize)).toBe(`NIED jma s frame is ${width - 1}x${height}; expected at least ${width}x${height}`);
  });

  it("keeps only active S-net records", () => {
    const features = loadSnetStationList(syntheticSeafloorStationList());
    expect(features.length).toBe(150);
    expect(features.every((feature) => feature.properties.stationNetwork === "S_net" && feature.id.startsWith("snet-station-"))).toBe(true);
  });

  it("refuses lists that are not lists or too long", () => {
    expect(() => loadSnetStationList({})).toThrow("Station list is not a list");
    expect(() => loadNiedStationList(new Array(10_001).fill(null))).toThrow(STATION_LIST_TOO_LARGE);
  });

  it("finds a NIED station's detection profile within 0.002°, else the default", () => {
    const table = loadDetectionProfiles([[139.7, 35.7, "420", "a"], [139.7015, 35.7, "220", "b"], [139.8, 35.8, "9x0", "bad"]]);
    const nied = { stationNetwork: "k_NET" };
    expect(stationDetectionProfile(nied, [139.7012, 35.7], table)).toBe("220");
    expect(stationDetectionProfile(nied, [139.705, 35.7], table)).toBe("320");
    expect(stationDetectionProfile({ stationNetwork: "TREM" }, [139.7, 35.7], table)).toBe("320");
    expect(stationDetectionProfile({ stationNetwork: "TREM", detectionProfile: "510" }, [0, 0], table)).toBe("510");
    expect(stationDetectionProfile({ stationNetwork: "k_NET", detectionProfile: "580" }, [139.7, 35.7], table)).toBe("420");
  });
});
