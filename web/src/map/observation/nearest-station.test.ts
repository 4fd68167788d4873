import { describe, expect, it } from "vitest";
import type { StationFeature } from "../station-lists";
import { nearestStationCard, pgaText } from "./nearest-station";

function station(id: string, network: string, longitude: number, latitude: number, extra: Record<string, unknown> = {}): StationFeature {
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [longitude, latitude] }, properties: { id, stationNetwork: network, title: `T-${id}`, ...extra } };
}

const TOKYO = { latitude: 35.68, longitude: 139.76 };
const stations = [
  station("kma", "KMA_PEWS", 139.76, 35.68, { instrumentalIntensity: 6 }),
  station("hidden", "k_NET", 139.77, 35.68),
  station("quarantined", "k_NET", 139.78, 35.68),
  station("near", "kiK_net", 139.9, 35.7, { instrumentalIntensity: 3.46, pgaGal: 123.45, sourceName: "NIED lmoni" }),
  station("trem", "TREM", 121.5, 25.0, { instrumentalIntensity: 0.2, pgaGal: 1.234, pgaEstimated: true }),
];
const sources = new Set(["nied", "trem", "palert", "snet", "kma"] as const);

describe("the nearest-station card", () => {
  it("takes the closest shown station, never KMA PEWS, hidden or quarantined ones", () => {
    const card = nearestStationCard(stations, { location: TOKYO, sources, hidden: new Set(["hidden"]), quarantined: new Set(["quarantined"]) });
    expect([card.title, card.source, card.pga, card.intensity, card.grade]).toEqual(["T-near", "NIED lmoni", "123.5 gal", "3.5", "3"]);
  });

  it("leaves out stations whose source is switched off", () => {
    const card = nearestStationCard(stations, { location: TOKYO, sources: new Set(["trem"]) });
    expect([card.title, card.pga, card.intensity, card.grade]).toEqual(["T-trem", "1.23 gal 估算", "0.2", "0"]);
  });

  it("asks for a location without one", () => {
    const card = nearestStationCard(stations, { location: null, sources });
    expect([card.title, card.pga, card.intensity, card.grade]).toEqual(["请先设置所在地", "---", "---", "0"]);
  });

  it.each([
    [99.994, false, "99.99 gal"],
    [100, false, "100.0 gal"],
    [null, false, "---"],
    [Number.NaN, true, "---"],
    [3.2, true, "3.20 gal 估算"],
  ])("PGA %s (estimated %s) reads %s", (value, estimated, text) => {
    expect(pgaText(value, estimated)).toBe(text);
  });
});
