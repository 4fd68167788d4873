import { describe, expect, it } from "vitest";
import {
  loadNiedStationList,
  loadSnetStationList,
  niedImageSizeError,
  STATION_LIST_TOO_LARGE,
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
});
